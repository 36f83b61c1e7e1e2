#pragma once

#include "render/bounded_cache.h"
#include "render/text/paragraph.h"

namespace lumora {

// The ink of a hyphen ("-") set at size 1, as a horizontal bar: multiplied by a pixel size, its
// measures at that size.
struct DashBar {
    // Height of the bar's middle above the baseline, and its thickness.
    double middle = 0.0;
    double thickness = 0.0;
    // Room between the pen position and the ink, before and after the bar.
    double leftBearing = 0.0;
    double rightBearing = 0.0;
    // The bar's length.
    double length = 0.0;
};

// The room between the pen positions around a character and its ink, in ems: before the ink
// and after it; 0 where the ink reaches past the pen.
struct SideBearings {
    double left = 0.0;
    double right = 0.0;
};

// Lays text out for measuring and drawing. The layout code asks only this, so tests can put
// exact widths behind it.
class TextMeasurer {
public:
    TextMeasurer() = default;
    TextMeasurer(const TextMeasurer&) = delete;
    TextMeasurer& operator=(const TextMeasurer&) = delete;
    virtual ~TextMeasurer() = default;

    virtual ParagraphLayout layOut(const Paragraph& paragraph) const = 0;

    // Width of `text` in one style, laid out without a limit.
    double width(const QString& text, const TextStyle& style) const;

    // `text` in one style on one line without a limit, measured only: what layOut gives for it,
    // without what drawing needs.
    struct LineMeasure {
        double width = 0.0;
        double height = 0.0;
        // Below the baseline of its last line.
        double descent = 0.0;
    };
    virtual LineMeasure measureLine(const QString& text, const TextStyle& style) const;

    // Where a hyphen's bar stands in a style's weight and slant (size and colour do not matter).
    // By default a bar of a typical sans-serif face.
    virtual DashBar dashBar(const TextStyle& style) const;

    // The side bearings of `c` in a style's weight and slant (size and colour do not matter).
    // By default none: the ink fills the character's advance.
    virtual SideBearings sideBearings(QChar c, const TextStyle& style) const;
};

// Qt's text layout. A paragraph measures exactly proportionally to its size, so the layouts of
// recent paragraphs are kept by their size-free description and any size of one of them is a
// multiplication: the font-size search measures the same words at dozens of sizes.
class QtTextMeasurer final : public TextMeasurer {
public:
    // The layouts kept: at most `memoLimit` of them, holding at most `memoBytes` together.
    explicit QtTextMeasurer(qsizetype memoLimit = 4096, qsizetype memoBytes = 16 * 1024 * 1024);

    ParagraphLayout layOut(const Paragraph& paragraph) const override;
    // Measures with a layout of the text alone, kept by no one: words are measured once each by
    // the text metrics, and a layout made for drawing costs several times more.
    LineMeasure measureLine(const QString& text, const TextStyle& style) const override;
    // The bar of the typeface's own hyphen glyph.
    DashBar dashBar(const TextStyle& style) const override;
    SideBearings sideBearings(QChar c, const TextStyle& style) const override;

    // The instance the projection uses, for the life of the program.
    static QtTextMeasurer& shared();
    // What the kept layouts hold, as the memo weighs them.
    qsizetype memoBytes() const { return m_memo.bytes(); }

private:
    struct Memo {
        ParagraphLayout layout;
        double base = 1.0; // the largest run size the layout was made at
    };
    mutable BoundedCache<Memo> m_memo;
    // By weight and slant.
    mutable QHash<std::pair<int, bool>, DashBar> m_dashBars;
    // By character, weight and slant; the sender's text may hold any character, so it is
    // forgotten now and then.
    mutable QHash<quint64, SideBearings> m_sideBearings;
};

} // namespace lumora
