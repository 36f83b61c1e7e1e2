#include "render/text/visible_text.h"

#include "render/text/paragraph.h"

#include <QTextBoundaryFinder>
#include <algorithm>
#include <cmath>
#include <limits>

namespace lumora {

namespace {

// The narrowest letters of the projection's typeface (i, l, j, the apostrophe) are a little
// wider than this, and its lines a little taller than their size.
constexpr double kNarrowestLetter = 0.25;
constexpr double kLeastLineHeight = 1.0;

double count(double length, double step) {
    const double n = std::floor(std::max(length, 0.0) / step) + 1.0;
    return std::isfinite(n) ? n : double(std::numeric_limits<int>::max());
}

} // namespace

qsizetype visibleCharacterBound(QSizeF area, double pixelSize) {
    const double size = clampedPixelSize(pixelSize);
    const double bound = count(area.width(), kNarrowestLetter * size) *
                         count(area.height(), kLeastLineHeight * size);
    return qsizetype(std::min(bound, double(std::numeric_limits<int>::max())));
}

QString leadingCharacters(const QString& text, qsizetype limit) {
    // No text has more characters than code units.
    if (text.size() <= limit)
        return text;
    if (limit <= 0)
        return {};
    // Only the part that can hold the characters kept is looked at: a few code units each (a
    // surrogate pair, combining accents).
    constexpr qsizetype kUnitsPerCharacter = 4;
    const qsizetype window = std::min<qsizetype>(
        text.size(), std::min<qsizetype>(limit, text.size()) * kUnitsPerCharacter);
    const QString part = text.left(window);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, part);
    qsizetype kept = 0;
    qsizetype end = 0;
    qsizetype previous = 0;
    while (kept < limit) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            break;
        previous = end;
        end = next;
        ++kept;
    }
    if (window == text.size())
        return kept == limit ? text.left(end) : text;
    // A boundary at the window's end is the window's, not the text's: the cluster before it may
    // go on beyond.
    return text.left(end < window ? end : previous);
}

} // namespace lumora
