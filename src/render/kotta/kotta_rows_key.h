#pragma once

#include "core/kotta/kotta_commands.h"
#include "core/text/line_markup.h"

#include <QtGlobal>
#include <memory>

namespace lumora {

// Everything the rows of a notation line depend on: the font size and width, the display
// parameters that shape them, the state the line starts from and the line's words (their
// colours and decorations aside: those are the caller's). Compared field by field; the hash is
// taken once, when the key is made (kottaRowsKey in kotta_layout).
struct KottaRowsKey {
    // Hundredths of a pixel; sizes that are no numbers share one value.
    qint64 fontSize = 0;
    qint64 width = 0;
    bool hCenter = false;
    quint32 leftIndent = 0;
    bool boldText = false;
    // The gap depends on the notation scale, the words' widths on how chords are shown.
    quint32 kottaArany = 0;
    bool chordsShown = false;
    quint32 akkordArany = 0;
    int akkordNotation = 0;
    bool akkordOptionalSeventh = false;
    bool akkordMinorAsDash = false;
    KottaDrawState start;
    std::shared_ptr<const RenderLine> line;
    size_t hash = 0;

    friend bool operator==(const KottaRowsKey& a, const KottaRowsKey& b);
    friend size_t qHash(const KottaRowsKey& key, size_t seed = 0) noexcept {
        return key.hash ^ seed;
    }
};

} // namespace lumora
