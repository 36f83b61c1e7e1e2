#pragma once

#include "core/model/app_settings.h"
#include "core/model/projection_globals.h"
#include "core/text/line_markup.h"
#include "render/bounded_cache.h"
#include "render/kotta/kotta_rows_key.h"
#include "render/text/text_measurer.h"

#include <QSizeF>
#include <QStringList>
#include <memory>
#include <utility>
#include <vector>

namespace lumora {

// Parsed lines are shared with the cache and never changed; a list of them is the caller's own.
using RenderLinePtr = std::shared_ptr<const RenderLine>;
using RenderLines = std::vector<RenderLinePtr>;

// One row of a wrapped text line.
struct TextRowLayout {
    // Indices into the line's words, ascending and contiguous.
    std::vector<int> wordIndices;
    // Sum of the words' display widths, plus a hyphen's width when `hyphenAfter`.
    double width = 0.0;
    // 0 for the line's first row, the continuation indent for later rows.
    double indent = 0.0;
    // The row ends at a soft hyphen: a "-" is painted after it.
    bool hyphenAfter = false;

    friend bool operator==(const TextRowLayout&, const TextRowLayout&) = default;
};

struct PreparedTextLayout;
class DisplayList;
struct KottaRows;

// The layout caches every painter shares for the life of the program. Keys hold everything
// that shapes their values, so a new painter for an unchanged frame lays nothing out again.
struct TextLayoutCaches {
    BoundedCache<RenderLines> parsedLines{32};
    BoundedCache<double> wordWidths{2048};
    BoundedCache<std::vector<TextRowLayout>> textRows{32};
    BoundedCache<std::shared_ptr<const PreparedTextLayout>> preparedLayouts{16};
    BoundedCache<double> textHeights{32};
    // The font size and break mode auto-size picked, by everything the search reads. The
    // search asks for more heights than the height cache keeps, so without this a repaint
    // would search again.
    BoundedCache<std::pair<double, bool>> autoSizes{32};
    // A chord's width and height at size 1, for chords set at any size (see chord_band).
    BoundedCache<QSizeF> chordExtents{512};
    // The last text frames as drawn, ready to replay: a repaint of an unchanged frame only
    // draws.
    BoundedCache<std::shared_ptr<const DisplayList>> drawings{4};
    BoundedCache<std::shared_ptr<const KottaRows>, KottaRowsKey> kottaRows{32};

    // The caches the projection uses.
    static TextLayoutCaches& shared();
};

// What text layout reads besides the text: the display parameters, the local settings, the
// measurer and the caches. Built by the painter for one call; references only.
struct TextContext {
    const ProjectionGlobals& globals;
    const AppSettings& settings;
    const TextMeasurer& measurer;
    TextLayoutCaches& caches;

    bool chordsShown() const { return globals.useAkkord && settings.receiverUseAkkord; }
    bool notationShown() const { return globals.useKotta && settings.receiverUseKotta; }
    double spacingFactor() const { return globals.spacing100 / 100.0; }
};

// One render line per string, in order; parsed lists are cached by their joined text.
RenderLines parseRenderLines(const QStringList& lines, TextLayoutCaches& caches);

// Numbers as cache keys write them.
QString cacheNumber(double value, int decimals);
inline QString cacheFlag(bool value) {
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

} // namespace lumora
