/*
 * Weighs cached text layouts, sets the limits of the caches that hold them, and builds and hashes
 * the keys they are found by. The approximateBytes overloads build on one another, from strings to
 * words, lines and whole layouts, and the weighers passed to the caches in the TextLayoutCaches
 * constructor call them. Parsing goes through the same caches, so equal lists of strings share
 * their parsed lines while the entry lasts. The weights are estimates: data shared between entries
 * is counted in each of them.
 */
#include "render/text/text_context.h"

#include "render/display_list.h"
#include "render/kotta/kotta_layout.h"
#include "render/text/text_layout.h"

namespace lumora {

namespace {

// Counts the characters in use at two bytes each, not the spare capacity: a text of 10 characters
// weighs sizeof(QString) + 20.
qsizetype textBytes(const QString& text) {
    return qsizetype(sizeof(QString)) + text.size() * qsizetype(sizeof(QChar));
}

// An absent text adds nothing, since the room for the optional itself belongs to the object that
// holds it.
qsizetype textBytes(const std::optional<QString>& text) {
    return text ? textBytes(*text) : 0;
}

// Uses capacity, not size, because reserved room is held too: 5 doubles in room for 8 count as 64
// bytes plus the vector itself. Whatever the elements own on the heap is not included, so callers
// add it element by element.
template <typename T> qsizetype vectorBytes(const std::vector<T>& v) {
    return qsizetype(sizeof(v) + v.capacity() * sizeof(T));
}

// Entries whose values are small: what their keys hold.
template <typename Value> qsizetype weighLayoutKey(const TextLayoutKey& key, const Value&) {
    return approximateBytes(key);
}

} // namespace

qsizetype approximateBytes(const QStringList& strings) {
    qsizetype bytes = qsizetype(sizeof(QStringList));
    for (const QString& string : strings)
        bytes += textBytes(string);
    return bytes;
}

qsizetype approximateBytes(const RenderLine& line) {
    qsizetype bytes = qsizetype(sizeof(RenderLine)) + vectorBytes(line.words);
    for (const WordToken& word : line.words)
        bytes += textBytes(word.text) + textBytes(word.chord) + textBytes(word.kotta);
    return bytes;
}

// A null line adds only its pointer, which vectorBytes has already counted.
qsizetype approximateBytes(const RenderLines& lines) {
    qsizetype bytes = vectorBytes(lines);
    for (const RenderLinePtr& line : lines)
        bytes += line ? approximateBytes(*line) : 0;
    return bytes;
}

qsizetype approximateBytes(const TextLayoutKey& key) {
    return qsizetype(sizeof(TextLayoutKey)) + textBytes(key.title) + approximateBytes(key.lines);
}

qsizetype approximateBytes(const TextDrawingKey& key) {
    return qsizetype(sizeof(TextDrawingKey)) + textBytes(key.title) + approximateBytes(key.lines);
}

qsizetype approximateBytes(const PreparedTextLayout& layout) {
    // Its lines may be the parsed ones, kept by their cache as well: counted here too, so that
    // the bound holds either way.
    qsizetype bytes = qsizetype(sizeof(PreparedTextLayout)) + approximateBytes(layout.lines);
    // The inner vectors' own headers come in through vectorBytes(rows), so the outer vector is not
    // weighed separately.
    for (const std::vector<TextRowLayout>& rows : layout.textRows) {
        bytes += vectorBytes(rows);
        for (const TextRowLayout& row : rows)
            bytes += vectorBytes(row.wordIndices);
    }
    for (const std::vector<double>& bands : layout.textRowBands)
        bytes += vectorBytes(bands);
    for (const std::vector<KottaRowLayout>& rows : layout.kottaRows) {
        bytes += vectorBytes(rows);
        for (const KottaRowLayout& row : rows)
            bytes += vectorBytes(row.words) + textBytes(row.prefix.commands) +
                     textBytes(row.inlinePrefix.commands);
    }
    bytes += vectorBytes(layout.kottaStarts) + vectorBytes(layout.lineChordBands) +
             vectorBytes(layout.lineHeights);
    return bytes;
}

qsizetype approximateBytes(const KottaRows& rows) {
    qsizetype bytes = qsizetype(sizeof(KottaRows)) + vectorBytes(rows.rows) +
                      (rows.line ? approximateBytes(*rows.line) : 0);
    for (const KottaRowLayout& row : rows.rows)
        bytes += vectorBytes(row.words) + textBytes(row.prefix.commands) +
                 textBytes(row.inlinePrefix.commands);
    return bytes;
}

TextLayoutCaches::TextLayoutCaches()
    : parsedLines(32, 8 * kMiB,
                  [](const QStringList& key, const RenderLines& lines) {
                      return approximateBytes(key) + approximateBytes(lines);
                  }),
      chordLayouts(64),
      preparedLayouts(
          16, 16 * kMiB,
          [](const TextLayoutKey& key, const std::shared_ptr<const PreparedTextLayout>& layout) {
              return approximateBytes(key) + (layout ? approximateBytes(*layout) : 0);
          }),
      textHeights(32, 2 * kMiB, &weighLayoutKey<double>),
      autoSizes(32, 2 * kMiB, &weighLayoutKey<std::pair<double, bool>>),
      drawings(4, 16 * kMiB,
               [](const TextDrawingKey& key, const std::shared_ptr<const DisplayList>& list) {
                   // A null list is allowed and leaves just the key's weight.
                   return approximateBytes(key) + (list ? list->approximateBytes() : 0);
               }),
      // Two pictures of a 4K screen.
      layers(2, 64 * kMiB,
             [](const TextLayerKey& key, const QImage& layer) {
                 // At four bytes a pixel, 3840 × 2160 takes 33,177,600 bytes, so two pictures take
                 // 66,355,200 of the 67,108,864 allowed. The remaining 753,664 bytes are left for
                 // both keys.
                 return approximateBytes(key.drawing) + layer.sizeInBytes();
             }),
      paintedOnce(4, 2 * kMiB,
                  [](const TextLayerKey& key, bool) { return approximateBytes(key.drawing); }),
      kottaRows(32, 8 * kMiB,
                [](const KottaRowsKey& key, const std::shared_ptr<const KottaRows>& rows) {
                    qsizetype bytes = rows ? approximateBytes(*rows) : 0;
                    // The key's line, unless it is the rows' own (no word had to shrink).
                    if (key.line && (!rows || rows->line != key.line))
                        bytes += approximateBytes(*key.line);
                    return bytes;
                }) {}

// chordLayouts is not in the sum: it is bounded by its 64 entries alone and is given no weigher.
qsizetype TextLayoutCaches::totalBytes() const {
    return parsedLines.bytes() + preparedLayouts.bytes() + textHeights.bytes() + autoSizes.bytes() +
           drawings.bytes() + layers.bytes() + paintedOnce.bytes() + kottaRows.bytes() +
           metrics.approximateBytes();
}

// Built on the first call; the language guards that construction against concurrent first calls,
// but not later use of the caches.
TextLayoutCaches& TextLayoutCaches::shared() {
    static TextLayoutCaches caches;
    return caches;
}

// Every field of LayoutParams must be copied here. One left out would keep its default, and two
// layouts differing only in it would then share a key and a cached result.
LayoutParams LayoutParams::of(const ProjectionGlobals& g, const AppSettings& settings) {
    LayoutParams p;
    p.fontSize = g.fontSize;
    p.titleSize = g.titleSize;
    p.leftIndent = g.leftIndent;
    p.spacing100 = g.spacing100;
    p.kottaArany = g.kottaArany;
    p.akkordArany = g.akkordArany;
    p.akkordNotation = g.akkordNotation;
    p.autoResize = g.autoResize;
    p.hCenter = g.hCenter;
    p.boldText = g.boldText;
    p.useAkkord = g.useAkkord;
    p.useKotta = g.useKotta;
    p.hideTitle = g.hideTitle;
    p.akkordOptionalSeventh = g.akkordOptionalSeventh;
    p.akkordMinorAsDash = g.akkordMinorAsDash;
    p.receiverUseAkkord = settings.receiverUseAkkord;
    p.receiverUseKotta = settings.receiverUseKotta;
    return p;
}

// The hashes mix what most often tells keys apart; equality compares everything.
size_t qHash(const TextLayoutKey& key, size_t seed) noexcept {
    // Only fields that equality compares may be mixed in, or equal keys could hash apart and miss.
    // Keys differing only in, say, params.titleSize hash alike and are told apart by equality.
    return qHashMulti(seed, key.width, key.height, key.fontSize, key.usePreferredBreaks,
                      key.params.fontSize, key.params.akkordArany, key.title, key.lines);
}

size_t qHash(const TextDrawingKey& key, size_t seed) noexcept {
    const ProjectionGlobals& g = key.globals;
    return qHashMulti(seed, key.size.width(), key.size.height(), g.fontSize, g.wordToHighlight,
                      g.txtColor.argb, g.bkColor.argb, g.hiColor.argb, key.device[0], key.device[3],
                      key.device[4], key.device[5], key.title, key.lines);
}

size_t qHash(const TextLayerKey& key, size_t seed) noexcept {
    return qHashMulti(seed, key.drawing, key.format);
}

size_t qHash(const DrawnChordKey& key, size_t seed) noexcept {
    return qHashMulti(seed, key.chord, key.pixelSize, key.color);
}

// The key is the whole list, so changing one string parses all of them again.
RenderLines parseRenderLines(const QStringList& lines, TextLayoutCaches& caches) {
    // Returns a copy of the list, whose shared pointers keep the lines alive even after the cache
    // drops the entry.
    if (const RenderLines* cached = caches.parsedLines.find(lines))
        return *cached;
    RenderLines parsed;
    parsed.reserve(size_t(lines.size()));
    for (const QString& line : lines)
        parsed.push_back(std::make_shared<const RenderLine>(parseOneLine(line)));
    caches.parsedLines.insert(lines, parsed);
    return parsed;
}

// Fixed notation, whatever the locale. Values that round alike give the same text: with one
// decimal, 12.31 and 12.34 both become "12.3", so `decimals` decides which values share a key.
QString cacheNumber(double value, int decimals) {
    return QString::number(value, 'f', decimals);
}

} // namespace lumora
