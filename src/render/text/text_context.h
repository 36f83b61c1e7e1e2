#pragma once

#include "core/model/app_settings.h"
#include "core/model/projection_globals.h"
#include "core/text/line_markup.h"
#include "render/bounded_cache.h"
#include "render/kotta/kotta_rows_key.h"
#include "render/text/chord_renderer.h"
#include "render/text/text_measurer.h"
#include "render/text/text_metrics.h"

#include <QImage>
#include <QSizeF>
#include <QStringList>
#include <array>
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

// The display parameters and local settings that shape a text layout (not its colours).
struct LayoutParams {
    quint32 fontSize = 0;
    quint32 titleSize = 0;
    quint32 leftIndent = 0;
    quint32 spacing100 = 0;
    quint32 kottaArany = 0;
    quint32 akkordArany = 0;
    int akkordNotation = 0;
    bool autoResize = false;
    bool hCenter = false;
    bool boldText = false;
    bool useAkkord = false;
    bool useKotta = false;
    bool hideTitle = false;
    bool akkordOptionalSeventh = false;
    bool akkordMinorAsDash = false;
    bool receiverUseAkkord = false;
    bool receiverUseKotta = false;

    static LayoutParams of(const ProjectionGlobals& globals, const AppSettings& settings);

    friend bool operator==(const LayoutParams&, const LayoutParams&) = default;
};

// One question about a frame's text: laid out in an area `width` × `height` at `fontSize` with
// or without preferred breaks (the parts that do not matter to an answer stay 0), with these
// parameters. The text is kept whole, so two different texts never share a key.
struct TextLayoutKey {
    double width = 0.0;
    double height = 0.0;
    double fontSize = 0.0;
    bool usePreferredBreaks = false;
    LayoutParams params;
    QString title;
    QStringList lines;

    friend bool operator==(const TextLayoutKey&, const TextLayoutKey&) = default;
};
size_t qHash(const TextLayoutKey& key, size_t seed = 0) noexcept;

// Everything a drawn text frame depends on: the area, every display parameter (colours with
// their alpha), the local settings the painter reads, whether the notation glyphs are there,
// and the text.
struct TextDrawingKey {
    QSizeF size;
    ProjectionGlobals globals;
    bool receiverUseAkkord = false;
    bool receiverUseKotta = false;
    bool kottaGlyphsLoaded = false;
    // Where logical pixels land on the device, up to whole device pixels of offset: notation is
    // drawn for the device (glyphs at their device size, lines on device pixels), and a move by
    // whole device pixels, as scrolling makes, changes none of that.
    std::array<double, 6> device{};
    QString title;
    QStringList lines;

    friend bool operator==(const TextDrawingKey&, const TextDrawingKey&) = default;
};
size_t qHash(const TextDrawingKey& key, size_t seed = 0) noexcept;

// A text frame kept as a picture of device pixels: what it shows (its drawing key, taken where
// the frame's background is filled) in the pixel format of the device it is put on.
struct TextLayerKey {
    TextDrawingKey drawing;
    int format = 0;

    friend bool operator==(const TextLayerKey&, const TextLayerKey&) = default;
};
size_t qHash(const TextLayerKey& key, size_t seed = 0) noexcept;

// A chord as drawn: written out, at a pixel size, in a colour.
struct DrawnChordKey {
    ChordKey chord;
    double pixelSize = 0.0;
    QRgb color = 0;

    friend bool operator==(const DrawnChordKey&, const DrawnChordKey&) = default;
};
size_t qHash(const DrawnChordKey& key, size_t seed = 0) noexcept;

// The layout caches every painter shares for the life of the program. Keys hold everything
// that shapes their values, so a new painter for an unchanged frame lays nothing out again. Each
// is bounded by its count of entries and by what they hold (a text of megabytes is kept whole in
// its keys), the newest entry kept whatever it holds.
struct TextLayoutCaches {
    static constexpr qsizetype kMiB = 1024 * 1024;

    TextLayoutCaches();

    // By the list of strings parsed.
    BoundedCache<RenderLines, QStringList> parsedLines;
    // Every string and chord measured once, at one size.
    TextMetrics metrics;
    // Chords laid out for drawing: a verse repeats a handful of chords many times.
    BoundedCache<ChordLayout, DrawnChordKey> chordLayouts;
    BoundedCache<std::shared_ptr<const PreparedTextLayout>, TextLayoutKey> preparedLayouts;
    BoundedCache<double, TextLayoutKey> textHeights;
    // The font size and break mode auto-size picked, by everything the search reads.
    BoundedCache<std::pair<double, bool>, TextLayoutKey> autoSizes;
    // The last text frames as drawn, ready to replay: a repaint of an unchanged frame only
    // draws.
    BoundedCache<std::shared_ptr<const DisplayList>, TextDrawingKey> drawings;
    // The current and the previous text frame as pictures on the device: a repaint of either
    // is one copy (at 4K both fit the bound; on a larger screen the current one alone). A frame
    // is kept so when it is painted a second time; frames painted once so far are remembered
    // here.
    BoundedCache<QImage, TextLayerKey> layers;
    BoundedCache<bool, TextLayerKey> paintedOnce;
    BoundedCache<std::shared_ptr<const KottaRows>, KottaRowsKey> kottaRows;

    // What the caches hold together, as they weigh it.
    qsizetype totalBytes() const;

    // The caches the projection uses.
    static TextLayoutCaches& shared();
};

// About the memory each of these holds, for the caches that keep them.
qsizetype approximateBytes(const QStringList& strings);
qsizetype approximateBytes(const RenderLine& line);
qsizetype approximateBytes(const RenderLines& lines);
qsizetype approximateBytes(const TextLayoutKey& key);
qsizetype approximateBytes(const TextDrawingKey& key);
qsizetype approximateBytes(const PreparedTextLayout& layout);
qsizetype approximateBytes(const KottaRows& rows);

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
    TextMetrics& metrics() const { return caches.metrics; }
};

// One render line per string, in order; parsed lists are cached by their strings.
RenderLines parseRenderLines(const QStringList& lines, TextLayoutCaches& caches);

// Numbers as cache keys write them.
QString cacheNumber(double value, int decimals);
inline QString cacheFlag(bool value) {
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

} // namespace lumora
