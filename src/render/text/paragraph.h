#pragma once

#include <QColor>
#include <QLatin1String>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

class QPainter;
class QPainterPath;
class QRect;
class QTextLayout;
class QTransform;

namespace lumora {

// The typeface every text of the projection is set in. Named rather than left to the platform
// default so that measurements, and therefore layouts, are the same on every machine. DejaVu
// Sans covers the Hungarian accents (ő, ű) and the chord symbols (♭, △, ø, °) and stays
// legible from the back of a room.
inline constexpr QLatin1String kTextFontFamily{"DejaVu Sans"};

// Font sizes are clamped to this range before anything is laid out or drawn: the sender may ask
// for sizes up to 2^32 and a glyph thousands of pixels tall is already far larger than any
// screen. Below one pixel nothing legible remains.
inline constexpr double kMinTextPixelSize = 1.0;
inline constexpr double kMaxTextPixelSize = 4096.0;

// `pixelSize` brought into the drawable range (NaN counts as the smallest size).
double clampedPixelSize(double pixelSize);

// How one run of text looks.
struct TextStyle {
    // Logical pixels; fractional sizes are kept, out-of-range ones clamped.
    double pixelSize = 16.0;
    // 1..1000 as in CSS: 400 regular, 700 bold.
    int weight = 400;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    QColor color = Qt::white;

    friend bool operator==(const TextStyle&, const TextStyle&) = default;
};

struct TextRun {
    QString text;
    TextStyle style;

    friend bool operator==(const TextRun&, const TextRun&) = default;
};

enum class TextAlignment { Left, Center };

// A soft shadow drawn under a paragraph: the text's shape in `color`, moved by `offset` and
// blurred by `blurRadius` logical pixels (0 gives a sharp copy).
struct TextShadow {
    QColor color;
    QPointF offset;
    double blurRadius = 0.0;

    friend bool operator==(const TextShadow&, const TextShadow&) = default;
};

// Styled runs set one after another as one paragraph. It wraps at word boundaries (inside a
// word when a word alone is too wide) to `maxWidth` when that is given, and honours explicit
// line breaks; otherwise it is one line. The paragraph is as wide as its widest line;
// `alignment` places shorter lines within that width.
struct Paragraph {
    std::vector<TextRun> runs;
    std::optional<double> maxWidth;
    TextAlignment alignment = TextAlignment::Left;
    std::optional<TextShadow> shadow;
    QString fontFamily{kTextFontFamily};

    // The runs' texts one after another: the text that character offsets refer to.
    QString text() const;
    // The clamped size of the largest run (the smallest drawable size when there is none).
    double largestPixelSize() const;

    friend bool operator==(const Paragraph&, const Paragraph&) = default;
};

// One line of a laid-out paragraph, in logical pixels relative to the paragraph's top left.
struct ParagraphLine {
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;
    // Distance from the line's top to its baseline, and from the baseline to its bottom.
    double ascent = 0.0;
    double descent = 0.0;
    // Characters of the paragraph's text on this line (UTF-16 offsets).
    int start = 0;
    int length = 0;
};

// Qt's text layout of a paragraph at a reference size, shared by every size of the same
// paragraph (see ParagraphLayout).
class ReferenceLayout;

// The one line of `text` in one style laid out without a limit, measured as ParagraphLayout
// measures the paragraph of that single run, without keeping anything for drawing; none when
// the text breaks into several lines.
std::optional<ParagraphLine> measureSingleLine(const QString& text, const TextStyle& style);

// A paragraph laid out: its extent, its lines and the boxes of character ranges. Immutable and
// cheap to copy. Qt lays every paragraph out at one reference size and the result is scaled,
// so all measures are exactly proportional to the size and one layout serves every size.
class ParagraphLayout {
public:
    // Nothing laid out: no runs, no lines, no extent.
    ParagraphLayout() = default;
    // Lays `paragraph` out with Qt's text layout.
    explicit ParagraphLayout(Paragraph paragraph);
    // A layout given by its measures alone, for measurers that do not use Qt's layout (tests).
    // Drawing such a layout lays the paragraph out with Qt at that point.
    ParagraphLayout(Paragraph paragraph, double width, double height,
                    std::vector<ParagraphLine> lines);

    const Paragraph& paragraph() const { return m_paragraph; }
    double width() const { return m_width; }
    double height() const { return m_height; }
    const std::vector<ParagraphLine>& lines() const { return m_lines; }

    // Boxes covering the characters [start, end) of the paragraph's text, one per line they
    // touch, from the line's top to its bottom; empty when the range holds no character.
    std::vector<QRectF> boxesForRange(int start, int end) const;

    // Draws the text (and its shadow) with the paragraph's top left at `topLeft`. Glyphs Qt
    // would fill as outlines (glyphs too large for its glyph cache) are filled from outlines
    // kept per font and glyph, glyph by glyph where no other glyph shares their pixels: the
    // pixels of Qt's own drawing, without its cost. Nothing is drawn that does not meet
    // `visible` (device pixels), when it is not null.
    //
    // May be called on any thread once prepareForThreads has run on the thread that laid the
    // paragraph out, for a paragraph without a shadow; on another thread, text that Qt draws
    // from its glyph cache is laid out again there (see ThreadLayoutCache).
    void draw(QPainter& painter, const QPointF& topLeft, const QRect& visible) const;
    void draw(QPainter& painter, const QPointF& topLeft) const;

    // Makes everything drawing needs on another thread, on the thread that laid the paragraph
    // out.
    void prepareForThreads() const;
    // Whether Qt fills this paragraph's glyphs as outlines when it is drawn on a canvas whose
    // transform is `canvasTransform`.
    bool fillsOutlinesThrough(const QTransform& canvasTransform) const;

    // The same paragraph at another base size with every run scaled alike, without laying out
    // again. Used by the text measurer's cache.
    ParagraphLayout scaledTo(const Paragraph& paragraph, double factor) const;

private:
    // The glyphs through `painter`, whose transform places the reference layout.
    void drawGlyphs(QPainter& painter, const QRect& visible) const;

    Paragraph m_paragraph;
    std::shared_ptr<const ReferenceLayout> m_reference;
    double m_scale = 1.0; // from the reference layout to this paragraph
    double m_width = 0.0;
    double m_height = 0.0;
    std::vector<ParagraphLine> m_lines;
};

// About the memory Qt's layout of a text of `characters` holds (its glyphs, their advances and
// positions, the attributes of every character), and that of a laid-out paragraph; for the
// caches that weigh what they keep.
qsizetype textLayoutBytes(qsizetype characters);
qsizetype paragraphLayoutBytes(const ParagraphLayout& layout);
// About the memory an outline holds once painted (its elements, and what the painter keeps
// beside it ready to fill).
qsizetype paintedPathBytes(const QPainterPath& path);
// Qt's layouts and fonts belong to the thread that made them, so a paragraph drawn on another
// thread from Qt's glyph cache is laid out again there. While an object of this class lives,
// its thread keeps the layouts it made (a bounded number), so that a paragraph drawn again is
// laid out once per thread; without one, each drawing lays it out anew. Made and destroyed on
// the thread it serves, which must not be the one that lays the text out.
class ThreadLayoutCache {
public:
    ThreadLayoutCache();
    ~ThreadLayoutCache();
    ThreadLayoutCache(const ThreadLayoutCache&) = delete;
    ThreadLayoutCache& operator=(const ThreadLayoutCache&) = delete;

    struct Entries;

private:
    std::unique_ptr<Entries> m_entries;
};

} // namespace lumora
