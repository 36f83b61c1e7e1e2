/*
 * Opens a font through FreeType and turns named glyphs into Qt paths measured in staff spaces. A
 * successful open() must come first: it stores the face and the staff space in font units, which
 * glyph() later divides by. For each glyph, FreeType walks the outline and calls the small
 * callbacks, which append to one path through the user pointer.
 */
#include "font_outlines.h"

#include <QByteArray>
#include <QFile>
#include <QRegularExpression>
#include <QTransform>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

struct FontOutlines::Face {
    FT_Library library = nullptr;
    FT_Face face = nullptr;

    // The face belongs to the library, so it goes first; FT_Done_FreeType would otherwise free it
    // and leave a dangling pointer. The null checks cover an open() that stopped halfway.
    ~Face() {
        if (face)
            FT_Done_Face(face);
        if (library)
            FT_Done_FreeType(library);
    }
};

namespace {

// Outline coordinates arrive in font units with y up; the path is built in the same units and
// flipped and scaled once it is complete.
struct PathSink {
    QPainterPath path;
};

QPointF point(const FT_Vector* v) {
    return QPointF(double(v->x), double(v->y));
}

int moveTo(const FT_Vector* to, void* user) {
    auto* sink = static_cast<PathSink*>(user);
    // FreeType reports no end of contour, so each new start closes the one before; glyph() closes
    // the last.
    sink->path.closeSubpath();
    sink->path.moveTo(point(to));
    return 0;
}

int lineTo(const FT_Vector* to, void* user) {
    static_cast<PathSink*>(user)->path.lineTo(point(to));
    return 0;
}

int conicTo(const FT_Vector* control, const FT_Vector* to, void* user) {
    static_cast<PathSink*>(user)->path.quadTo(point(control), point(to));
    return 0;
}

int cubicTo(const FT_Vector* control1, const FT_Vector* control2, const FT_Vector* to, void* user) {
    static_cast<PathSink*>(user)->path.cubicTo(point(control1), point(control2), point(to));
    return 0;
}

// The font carries its design metrics as a small text table of "(key . value)" pairs.
double staffSpaceFromMetricsTable(FT_Face face) {
    const FT_ULong tag = FT_MAKE_TAG('L', 'I', 'L', 'Y');
    FT_ULong length = 0;
    // With a null buffer and zero length, FreeType only reports the table's size.
    if (FT_Load_Sfnt_Table(face, tag, 0, nullptr, &length) != 0 || length == 0)
        return 0.0;
    QByteArray table(qsizetype(length), '\0');
    if (FT_Load_Sfnt_Table(face, tag, 0, reinterpret_cast<FT_Byte*>(table.data()), &length) != 0)
        return 0.0;
    const QString text = QString::fromLatin1(table);
    const auto staffSpace =
        QRegularExpression(QStringLiteral("\\(staff_space \\. ([0-9.]+)\\)")).match(text);
    const auto designSize =
        QRegularExpression(QStringLiteral("\\(design_size \\. ([0-9.]+)\\)")).match(text);
    if (!staffSpace.hasMatch() || !designSize.hasMatch())
        return 0.0;
    // Both are in points; the em is the design size.
    const double points = staffSpace.captured(1).toDouble();
    const double design = designSize.captured(1).toDouble();
    // For example, a staff space of 5 at design size 20 in a 1000-unit em gives 250.
    return design > 0.0 ? points / design * face->units_per_EM : 0.0;
}

} // namespace

FontOutlines::FontOutlines() = default;
// Defined here because unique_ptr needs the complete Face to delete it.
FontOutlines::~FontOutlines() = default;

bool FontOutlines::open(const QString& fontFile, QString* error) {
    auto face = std::make_unique<Face>();
    if (FT_Init_FreeType(&face->library) != 0) {
        *error = QStringLiteral("FreeType could not start");
        return false;
    }
    if (FT_New_Face(face->library, QFile::encodeName(fontFile).constData(), 0, &face->face) != 0) {
        *error = QStringLiteral("cannot open %1 as a font").arg(fontFile);
        return false;
    }
    if (!FT_HAS_GLYPH_NAMES(face->face)) {
        *error = QStringLiteral("%1 has no glyph names").arg(fontFile);
        return false;
    }
    const double fromTable = staffSpaceFromMetricsTable(face->face);
    // Members change only after the last failure return, so a failed open() keeps the previous
    // font usable.
    m_staffSpace = fromTable > 0.0 ? fromTable : face->face->units_per_EM / 4.0;
    m_face = std::move(face);
    return true;
}

QPainterPath FontOutlines::glyph(const QString& glyphName) const {
    if (!m_face)
        return {};
    QByteArray name = glyphName.toLatin1();
    const FT_UInt index = FT_Get_Name_Index(m_face->face, name.data());
    // Index 0 is the missing-glyph slot, also returned for unknown names.
    if (index == 0)
        return {};
    // Unscaled loading keeps coordinates in font units, matching m_staffSpace. It overwrites the
    // face's single glyph slot.
    if (FT_Load_Glyph(m_face->face, index, FT_LOAD_NO_SCALE) != 0 ||
        m_face->face->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
        return {};

    FT_Outline_Funcs funcs{};
    funcs.move_to = moveTo;
    funcs.line_to = lineTo;
    funcs.conic_to = conicTo;
    funcs.cubic_to = cubicTo;
    PathSink sink;
    sink.path.setFillRule(Qt::WindingFill);
    if (FT_Outline_Decompose(&m_face->face->glyph->outline, &funcs, &sink) != 0)
        return {};
    sink.path.closeSubpath();

    QTransform toStaffSpaces;
    // With a staff space of 250, the point (500, 250) becomes (2, -1).
    toStaffSpaces.scale(1.0 / m_staffSpace, -1.0 / m_staffSpace);
    return toStaffSpaces.map(sink.path);
}
