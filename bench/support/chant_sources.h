#pragma once

#include <QString>

namespace lanternix::bench {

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
