#pragma once

#include "render/bounded_cache.h"
#include "render/text/paragraph.h"

namespace lumora {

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
};

// Qt's text layout. A paragraph measures exactly proportionally to its size, so the layouts of
// recent paragraphs are kept by their size-free description and any size of one of them is a
// multiplication: the font-size search measures the same words at dozens of sizes.
class QtTextMeasurer final : public TextMeasurer {
public:
    explicit QtTextMeasurer(qsizetype memoLimit = 4096) : m_memo(memoLimit) {}

    ParagraphLayout layOut(const Paragraph& paragraph) const override;

    // The instance the projection uses, for the life of the program.
    static QtTextMeasurer& shared();

private:
    struct Memo {
        ParagraphLayout layout;
        double base = 1.0; // the largest run size the layout was made at
    };
    mutable BoundedCache<Memo> m_memo;
};

} // namespace lumora
