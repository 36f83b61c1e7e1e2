// Any text either is a chord or is not; a chord writes out in every style as a root part followed
// by non-empty parts free of template marks.
#include "core/chords/lumora_chord.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text =
        QString::fromUtf8(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
    const auto chord = lumora::LumoraChord::tryParse(text);
    if (!chord)
        return 0;
    for (const auto notation : {lumora::ChordNotation::symbolic, lumora::ChordNotation::textual,
                                lumora::ChordNotation::numeric}) {
        for (const bool flag : {false, true}) {
            const auto parts = chord->parts(flag, notation, flag);
            if (parts.isEmpty() || parts.front().style != lumora::ChordPartStyle::root)
                std::abort();
            for (const lumora::ChordPart& p : parts) {
                if (p.text.isEmpty() || p.text.contains(u'^') || p.text.contains(u'~'))
                    std::abort();
            }
        }
    }
    return 0;
}
