#pragma once

#include <QString>

namespace lanternix::bench {

// A real antiphon, the Salve Regina in its simple tone as far as "in hac lacrimarum valle": three
// rows at 1920 x 1080 and the projection's size 48 (the benchmarks check that it is three).
inline QString salveRegina() {
    return QStringLiteral(
        "c3 d dh , h ih h. ; h hvGF ghg g h hj h fg. :\n"
        "w: Sal-ve, Re-gí-na, ma-ter mi-se-ri-cór-di-ae:\n"
        "gfe d. , hj jk jih. , h hvGF ghg g. , fe d. ::\n"
        "w: vi-ta, dul-cé-do, et spes no-stra, sal-ve.\n"
        "d dh h ih h. , h hvGF g. , h hj h fe d. ::\n"
        "w: Ad te cla-má-mus, éx-su-les, fí-li-i He-vae.\n"
        "d dh h h ih h. , h hvGF g g ghg g. ; h h h h hj h fe d. ::\n"
        "w: Ad te su-spi-rá-mus, ge-mén-tes et flen-tes in hac la-cri-má-rum val-le.");
}

// The rows an antiphon engraves in at 1920 x 1080 and size 48, for the benchmarks to refuse
// any other.
inline constexpr int kAntiphonRows = 3;

// A long chant of `neumes` groups of one to three notes under syllables, with a quarter bar
// every nine groups.
inline QString longChant(int neumes) {
    static const char* const groups[] = {"f",   "gh", "hg", "h",  "fgh", "hvGF",
                                         "ghg", "j",  "ih", "g.", "fe",  "hi"};
    static const char* const syllables[] = {"lau", "da", "te",   "Dó",  "mi",
                                            "num", "o",  "mnes", "gen", "tes"};
    QString notes = QStringLiteral("c4");
    QString words = QStringLiteral("w:");
    for (int i = 0; i < neumes; ++i) {
        notes += QLatin1Char(' ') + QLatin1String(groups[i % 12]);
        if (i % 9 == 8)
            notes += QStringLiteral(" ,");
        words += (i % 3 == 0 ? QStringLiteral(" ") : QStringLiteral("-")) +
                 QString::fromUtf8(syllables[(i * 7) % 10]);
    }
    return notes + QLatin1Char('\n') + words;
}

} // namespace lanternix::bench
