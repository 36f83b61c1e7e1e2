#pragma once

#include <QPainterPath>
#include <QString>
#include <memory>

// Glyph outlines of a music font, looked up by the font's own glyph names, so that the result
// does not depend on the font's private-use code points, which change between releases.
class FontOutlines {
public:
    FontOutlines();
    ~FontOutlines();
    FontOutlines(const FontOutlines&) = delete;
    FontOutlines& operator=(const FontOutlines&) = delete;

    // False, with a reason in `error`, when the file cannot be opened as a font.
    bool open(const QString& fontFile, QString* error);

    // The named glyph's outline in staff spaces, y pointing down, its origin where the font puts
    // it (for a clef the line it names, for a head its left end on the centre line). Empty when
    // the font has no glyph of that name.
    QPainterPath glyph(const QString& glyphName) const;

    // The font's staff space in font units, read from the font's own metrics table when it has
    // one, else a quarter of the em.
    double staffSpace() const { return m_staffSpace; }

private:
    struct Face;
    std::unique_ptr<Face> m_face;
    double m_staffSpace = 250.0;
};
