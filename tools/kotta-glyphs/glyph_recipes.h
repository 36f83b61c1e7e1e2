#pragma once

#include <QPainterPath>
#include <QSize>
#include <QString>
#include <QStringList>
#include <vector>

class FontOutlines;

// One notation glyph as it is drawn: its box in glyph units (the units in which the notation
// painter sizes the glyph's box) and its artwork inside that box, y pointing down. Ink outside
// the box is cut off when the image is drawn.
struct GlyphArt {
    QString name;
    QSize box;
    // Pixels per glyph unit of the image. Ornament images are exactly one pixel per unit: the
    // painter reads an ornament's size from its image.
    int pixelsPerUnit = 1;
    QPainterPath ink;
    // The font glyphs the artwork was made from, for the report.
    QString source;
};

// The whole set, in loading order. `pixelsPerUnit` applies to every glyph but the ornaments.
// Font glyphs that the font lacks are listed in `missing`; their artwork is empty.
std::vector<GlyphArt> buildGlyphArt(const FontOutlines& font, int pixelsPerUnit,
                                    QStringList* missing);
