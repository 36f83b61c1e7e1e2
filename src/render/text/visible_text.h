#pragma once

#include <QSizeF>
#include <QString>

namespace lumora {

// How many characters (grapheme clusters) an area can show at most, set at a pixel size: as many
// rows as the area is sizes high, each holding as many of the typeface's narrowest letters (a
// quarter of the size wide) as fit. Text beyond it is off the area whatever the layout, so
// laying it out is wasted work that a hostile sender could make as long as it likes.
qsizetype visibleCharacterBound(QSizeF area, double pixelSize);

// `text` without what lies beyond `limit` characters (grapheme clusters, so no letter loses its
// accent); the text itself when it is no longer. Costs in proportion to what it keeps.
QString leadingCharacters(const QString& text, qsizetype limit);

} // namespace lumora
