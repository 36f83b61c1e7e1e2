/*
 * Copies display parameters between the drawing value and the wire record, both ways from one
 * field list.
 */
#include "core/model/projection_globals.h"

#include "core/model/state_fields.h"

namespace lumora {

ProjectionGlobals ProjectionGlobals::fromState(const RecStateRecord& record) const {
    return copyWith([&record](ProjectionGlobals& g) {
// The list expands to one assignment per entry, so a field must carry the same name in both
// structs.
#define LUMORA_TAKE_FIELD(name, kind) g.name = record.name;
        LUMORA_STATE_FIELDS(LUMORA_TAKE_FIELD)
#undef LUMORA_TAKE_FIELD
    });
}

RecStateRecord ProjectionGlobals::toStateRecord() const {
    RecStateRecord record;
#define LUMORA_GIVE_FIELD(name, kind) record.name = name;
    LUMORA_STATE_FIELDS(LUMORA_GIVE_FIELD)
#undef LUMORA_GIVE_FIELD
    return record;
}

} // namespace lumora
