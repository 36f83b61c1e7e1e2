#include "glyph_recipes.h"

#include "font_outlines.h"

#include <QRectF>
#include <QTransform>
#include <algorithm>
#include <functional>

namespace {

// All geometry below is in glyph units with y pointing down; font outlines come in staff spaces.

// The outline scaled to `unitsPerSpace` with its font origin at `origin`.
QPainterPath placed(const QPainterPath& shape, double unitsPerSpace, QPointF origin) {
    QTransform t;
    t.translate(origin.x(), origin.y());
    t.scale(unitsPerSpace, unitsPerSpace);
    return t.map(shape);
}

// The outline stretched so that its ink exactly covers `target`.
QPainterPath stretchedInto(const QPainterPath& shape, const QRectF& target) {
    const QRectF ink = shape.boundingRect();
    if (ink.isEmpty())
        return shape;
    QTransform t;
    t.translate(target.left(), target.top());
    t.scale(target.width() / ink.width(), target.height() / ink.height());
    t.translate(-ink.left(), -ink.top());
    return t.map(shape);
}

QPainterPath moved(const QPainterPath& shape, double dx, double dy) {
    return QTransform::fromTranslate(dx, dy).map(shape);
}

QPainterPath centredAcross(const QPainterPath& shape, double width) {
    const QRectF ink = shape.boundingRect();
    return moved(shape, (width - ink.width()) / 2.0 - ink.left(), 0.0);
}

QPainterPath centredIn(const QPainterPath& shape, const QSizeF& box) {
    const QRectF ink = shape.boundingRect();
    return moved(shape, (box.width() - ink.width()) / 2.0 - ink.left(),
                 (box.height() - ink.height()) / 2.0 - ink.top());
}

QPainterPath scaledAbout(const QPainterPath& shape, QPointF anchor, double factor) {
    QTransform t;
    t.translate(anchor.x(), anchor.y());
    t.scale(factor, factor);
    t.translate(-anchor.x(), -anchor.y());
    return t.map(shape);
}

// Keeps a glyph at its staff position where it fits: when its ink is larger than the box it is
// shrunk about `anchor` (the point that marks the pitch or line) just enough, and when it then
// still sticks out it is moved the least distance that brings it inside.
QPainterPath keptInside(const QPainterPath& shape, const QSizeF& box, QPointF anchor) {
    QRectF ink = shape.boundingRect();
    if (ink.isEmpty())
        return shape;
    const double factor = std::min({1.0, box.width() / ink.width(), box.height() / ink.height()});
    QPainterPath result = scaledAbout(shape, anchor, factor);
    ink = result.boundingRect();
    const double dx = ink.left() < 0.0            ? -ink.left()
                      : ink.right() > box.width() ? box.width() - ink.right()
                                                  : 0.0;
    const double dy = ink.top() < 0.0               ? -ink.top()
                      : ink.bottom() > box.height() ? box.height() - ink.bottom()
                                                    : 0.0;
    return moved(result, dx, dy);
}

QPainterPath rectangle(const QRectF& rect) {
    QPainterPath path;
    path.addRect(rect);
    return path;
}

QPainterPath united(const std::vector<QPainterPath>& parts) {
    QPainterPath all;
    all.setFillRule(Qt::WindingFill);
    for (const QPainterPath& part : parts)
        all.addPath(part);
    return all;
}

// A breve-like long head: the open whole-note oval between one or two upright bars on each
// side. The oval spans `ovalTop` .. `ovalTop + ovalHeight`; the bars the full box height.
QPainterPath longHead(const QPainterPath& oval, const QSizeF& box, double ovalTop,
                      double ovalHeight, int barsPerSide, double gapUnits) {
    const double bar = 0.1 * gapUnits;
    const double between = 0.08 * gapUnits;
    const double clearance = 0.06 * gapUnits;
    std::vector<QPainterPath> parts;
    for (int i = 0; i < barsPerSide; ++i) {
        const double offset = i * (bar + between);
        parts.push_back(rectangle(QRectF(offset, 0.0, bar, box.height())));
        parts.push_back(rectangle(QRectF(box.width() - offset - bar, 0.0, bar, box.height())));
    }
    const double side = barsPerSide * bar + (barsPerSide - 1) * between + clearance;
    parts.push_back(
        stretchedInto(oval, QRectF(side, ovalTop, box.width() - 2.0 * side, ovalHeight)));
    return united(parts);
}

// The small d-clef mark: a ring on the marked line with a tail down its right side.
QPainterPath dClefMark(const QSizeF& box, double markY) {
    const double radius = box.width() / 2.0 - 0.5;
    const double stroke = 3.5;
    const QPointF centre(box.width() / 2.0, markY);
    QPainterPath ring;
    ring.setFillRule(Qt::OddEvenFill);
    ring.addEllipse(centre, radius, radius);
    ring.addEllipse(centre, radius - stroke, radius - stroke);
    QPainterPath tail =
        rectangle(QRectF(centre.x() + radius - stroke, markY, stroke, box.height() - markY - 0.5));
    return ring.united(tail);
}

struct Context {
    const FontOutlines& font;
    QStringList* missing;
    QStringList used;

    QPainterPath glyph(const QString& name) {
        used.append(name);
        QPainterPath path = font.glyph(name);
        if (path.isEmpty() && !missing->contains(name))
            missing->append(name);
        return path;
    }
};

struct Recipe {
    const char* name;
    QSize box;
    bool ornament;
    std::function<QPainterPath(Context&, const QSizeF&)> draw;
};

// Time signature digits fill the upper and lower half of the staff, narrowed alike so that the
// widest digit of the set fits the box.
QPainterPath timeSignature(Context& c, const QSizeF& box, QChar upper, QChar lower) {
    static const char* const digitNames[] = {"zero", "one", "two",   "three", "four",
                                             "five", "six", "seven", "eight", "nine"};
    const double unitsPerGap = 50.0;
    double tallest = 0.0;
    double widest = 0.0;
    for (const char* used : {"two", "three", "four", "five", "six", "eight"}) {
        const QRectF ink = c.font.glyph(QLatin1String(used)).boundingRect();
        tallest = std::max(tallest, ink.height());
        widest = std::max(widest, ink.width());
    }
    if (tallest <= 0.0 || widest <= 0.0)
        return {};
    const double sy = 2.0 * unitsPerGap / tallest;
    const double sx = std::min(sy, (box.width() - 2.0) / widest);
    std::vector<QPainterPath> parts;
    for (const auto& [digit, baseline] : {std::pair{upper, 2.0}, std::pair{lower, 4.0}}) {
        const QPainterPath shape = c.glyph(QLatin1String(digitNames[digit.digitValue()]));
        QTransform t;
        t.translate(0.0, baseline * unitsPerGap);
        t.scale(sx, sy);
        parts.push_back(centredAcross(t.map(shape), box.width()));
    }
    return united(parts);
}

// The tuplet number: a time-signature digit slanted like an italic, as large as the box holds.
QPainterPath tupletNumber(Context& c, const QSizeF& box, const char* digit) {
    QTransform slant;
    slant.shear(-0.22, 0.0);
    const QPainterPath shape = slant.map(c.glyph(QLatin1String(digit)));
    const QRectF ink = shape.boundingRect();
    if (ink.isEmpty())
        return shape;
    const double factor = std::min(box.width() / ink.width(), box.height() / ink.height());
    return centredIn(QTransform::fromScale(factor, factor).map(shape), box);
}

// An ornament at its own size (`unitsPerGap` of the box per staff space), centred, shrunk when
// the font draws it larger than the box. `taller` stretches it upright first, for signs that the
// font draws much flatter than their box.
QPainterPath ornament(const QPainterPath& shape, const QSizeF& box, double unitsPerGap,
                      double taller = 1.0) {
    const QPainterPath upright = QTransform::fromScale(1.0, taller).map(shape);
    const QPainterPath centred = centredIn(placed(upright, unitsPerGap, {}), box);
    return keptInside(centred, box, QPointF(box.width() / 2.0, box.height() / 2.0));
}

// An accidental at the staff scale of its box: `unitsPerGap` per staff space, the font's pitch
// point at `anchorY`, centred across.
QPainterPath accidental(const QPainterPath& shape, const QSizeF& box, double unitsPerGap,
                        double anchorY) {
    const QPainterPath across =
        centredAcross(placed(shape, unitsPerGap, QPointF(0.0, anchorY)), box.width());
    return keptInside(across, box, QPointF(box.width() / 2.0, anchorY));
}

// A flag hung from the stem end at `stem` (the stem's centre line). Only its length is fitted:
// the part of the flag that overlaps the stem may be cut off at the box edge.
QPainterPath flag(const QPainterPath& shape, const QSizeF& box, QPointF stem) {
    const QPainterPath hung = placed(shape, 53.0, stem);
    if (hung.isEmpty())
        return hung;
    const double factor = std::min(1.0, box.height() / hung.boundingRect().height());
    return scaledAbout(hung, stem, factor);
}

// A rest centred across, its font origin (the staff's middle line for the quarter and shorter
// rests) at `originY`.
QPainterPath rest(const QPainterPath& shape, const QSizeF& box, double unitsPerGap,
                  double originY) {
    const QPainterPath across =
        centredAcross(placed(shape, unitsPerGap, QPointF(0.0, originY)), box.width());
    return keptInside(across, box, QPointF(box.width() / 2.0, originY));
}

QPainterPath trillWithWave(Context& c) {
    const QPainterPath letters = c.glyph(QStringLiteral("scripts.trill"));
    const QPainterPath element = c.glyph(QStringLiteral("scripts.trill_element"));
    const QRectF lettersInk = letters.boundingRect();
    const QRectF elementInk = element.boundingRect();
    // Two wave elements joined at their advance of one staff space, under the letters.
    QPainterPath wave = element;
    wave.addPath(moved(element, 1.0, 0.0));
    const QRectF waveInk = wave.boundingRect();
    const double waveTop = lettersInk.bottom() + 0.1;
    wave = moved(wave, lettersInk.center().x() - waveInk.center().x(), waveTop - elementInk.top());
    return united({letters, wave});
}

const std::vector<Recipe>& recipes() {
    using S = QSizeF;
    static const std::vector<Recipe> list = {
        // Flat: 33 units a gap; a note on a line has its line 83 units from the top.
        {"be",
         {43, 114},
         false,
         [](Context& c, const S& b) {
             return accidental(c.glyph(QStringLiteral("accidentals.flat")), b, 33.0, 83.0);
         }},
        {"bebe",
         {75, 114},
         false,
         [](Context& c, const S& b) {
             return accidental(c.glyph(QStringLiteral("accidentals.flatflat")), b, 33.0, 83.0);
         }},
        // The C clef fills its box: four gaps of 49 units, narrowed to the box's width.
        {"ckulcs",
         {122, 197},
         false,
         [](Context& c, const S& b) {
             return stretchedInto(c.glyph(QStringLiteral("clefs.C")),
                                  QRectF(0.0, 0.5, b.width(), 196.0));
         }},
        // The mark's line is 10 units below the top, at 40 units a gap.
        {"dkulcs", {19, 59}, false, [](Context&, const S& b) { return dClefMark(b, 10.0); }},
        {"feloldo",
         {34, 106},
         false,
         [](Context& c, const S& b) {
             return accidental(c.glyph(QStringLiteral("accidentals.natural")), b, 35.0, 53.0);
         }},
        // F clef: 143 units for the staff's four gaps from the box top; the F line is the
        // second from the top.
        {"fkulcs",
         {102, 144},
         false,
         [](Context& c, const S& b) {
             const double gap = 143.0 / 4.0;
             return centredAcross(placed(c.glyph(QStringLiteral("clefs.F")), gap, {0.0, gap}),
                                  b.width());
         }},
        // G clef: the staff's top line at unit 67, 145 units for its four gaps; the G line is
        // the second from the bottom.
        {"gkulcs",
         {102, 265},
         false,
         [](Context& c, const S& b) {
             const double gap = 145.0 / 4.0;
             return centredAcross(
                 placed(c.glyph(QStringLiteral("clefs.G")), gap, {0.0, 67.0 + 3.0 * gap}),
                 b.width());
         }},
        // Long heads: 67 units a gap from unit 6, the bars reaching past the oval.
        {"hang0",
         {106, 79},
         false,
         [](Context& c, const S& b) {
             return longHead(c.glyph(QStringLiteral("noteheads.s0")), b, 6.0, 67.0, 1, 67.0);
         }},
        // Heads fill their box: a head in a space spans it, a head on a line is centred on it.
        {"hang1",
         {92, 58},
         false,
         [](Context& c, const S& b) {
             return stretchedInto(c.glyph(QStringLiteral("noteheads.s0")), QRectF({}, b));
         }},
        {"hang2fej",
         {67, 54},
         false,
         [](Context& c, const S& b) {
             return stretchedInto(c.glyph(QStringLiteral("noteheads.s1")), QRectF({}, b));
         }},
        {"hang4fej",
         {67, 54},
         false,
         [](Context& c, const S& b) {
             return stretchedInto(c.glyph(QStringLiteral("noteheads.s2")), QRectF({}, b));
         }},
        {"hangbrevis1",
         {119, 56},
         false,
         [](Context& c, const S& b) {
             return longHead(c.glyph(QStringLiteral("noteheads.s0")), b, 0.0, b.height(), 1, 55.0);
         }},
        {"hangbrevis2",
         {154, 56},
         false,
         [](Context& c, const S& b) {
             return longHead(c.glyph(QStringLiteral("noteheads.s0")), b, 0.0, b.height(), 2, 55.0);
         }},
        {"kereszt",
         {50, 113},
         false,
         [](Context& c, const S& b) {
             return accidental(c.glyph(QStringLiteral("accidentals.sharp")), b, 43.0, 55.0);
         }},
        {"kettoskereszt",
         {58, 58},
         false,
         [](Context& c, const S& b) {
             return accidental(c.glyph(QStringLiteral("accidentals.doublesharp")), b, 42.0, 29.0);
         }},
        // The fermata for a stem-up note goes below the head, arch down; for a stem-down note
        // above it, arch up.
        {"koronafel",
         {169, 95},
         true,
         [](Context& c, const S& b) {
             return ornament(c.glyph(QStringLiteral("scripts.dfermata")), b, 99.0);
         }},
        {"koronale",
         {169, 95},
         true,
         [](Context& c, const S& b) {
             return ornament(c.glyph(QStringLiteral("scripts.ufermata")), b, 109.0);
         }},
        {"marcato1",
         {128, 130},
         true,
         [](Context& c, const S& b) {
             return ornament(c.glyph(QStringLiteral("scripts.sforzato")), b, 135.0);
         }},
        {"marcato2",
         {128, 130},
         true,
         [](Context& c, const S& b) {
             return ornament(c.glyph(QStringLiteral("scripts.umarcato")), b, 111.0);
         }},
        // The font's mordents are twice as wide as high; in these narrow boxes they are drawn
        // steeper so that they stay legible.
        {"mordent1",
         {91, 103},
         true,
         [](Context& c, const S& b) {
             return ornament(c.glyph(QStringLiteral("scripts.prall")), b, 103.0, 1.4);
         }},
        {"mordent2",
         {91, 112},
         true,
         [](Context& c, const S& b) {
             return ornament(c.glyph(QStringLiteral("scripts.mordent")), b, 112.0, 1.4);
         }},
        {"pentola",
         {54, 69},
         false,
         [](Context& c, const S& b) { return tupletNumber(c, b, "five"); }},
        {"pont",
         {25, 25},
         true,
         [](Context& c, const S& b) {
             return stretchedInto(c.glyph(QStringLiteral("dots.dot")), QRectF({}, b));
         }},
        // Whole and half rests are blocks that fill their box: hanging from a line, or sitting
        // on one.
        {"szunet1",
         {110, 33},
         false,
         [](Context& c, const S& b) {
             return stretchedInto(c.glyph(QStringLiteral("rests.0")), QRectF({}, b));
         }},
        {"szunet16",
         {77, 141},
         false,
         [](Context& c, const S& b) {
             return rest(c.glyph(QStringLiteral("rests.4")), b, 70.5, 70.5);
         }},
        {"szunet2",
         {125, 33},
         false,
         [](Context& c, const S& b) {
             return stretchedInto(c.glyph(QStringLiteral("rests.1")), QRectF({}, b));
         }},
        // The quarter rest's box starts 54 units above the second line from the top.
        {"szunet4",
         {81, 202},
         false,
         [](Context& c, const S& b) {
             return rest(c.glyph(QStringLiteral("rests.2")), b, 60.5, 54.0 + 60.5);
         }},
        {"szunet8",
         {58, 122},
         false,
         [](Context& c, const S& b) {
             return rest(c.glyph(QStringLiteral("rests.3")), b, 61.0, 61.0);
         }},
        {"tenuto",
         {66, 13},
         true,
         [](Context& c, const S& b) {
             return ornament(c.glyph(QStringLiteral("scripts.tenuto")), b, 53.0);
         }},
        {"trilla1",
         {100, 83},
         true,
         [](Context& c, const S& b) {
             return ornament(c.glyph(QStringLiteral("scripts.trill")), b, 83.0);
         }},
        {"trilla2",
         {100, 107},
         true,
         [](Context& c, const S& b) { return ornament(trillWithWave(c), b, 107.0); }},
        {"triola",
         {54, 69},
         false,
         [](Context& c, const S& b) { return tupletNumber(c, b, "three"); }},
        {"u22",
         {55, 210},
         false,
         [](Context& c, const S& b) { return timeSignature(c, b, u'2', u'2'); }},
        {"u24",
         {55, 210},
         false,
         [](Context& c, const S& b) { return timeSignature(c, b, u'2', u'4'); }},
        {"u32",
         {55, 210},
         false,
         [](Context& c, const S& b) { return timeSignature(c, b, u'3', u'2'); }},
        {"u34",
         {55, 210},
         false,
         [](Context& c, const S& b) { return timeSignature(c, b, u'3', u'4'); }},
        {"u38",
         {55, 210},
         false,
         [](Context& c, const S& b) { return timeSignature(c, b, u'3', u'8'); }},
        {"u44",
         {55, 210},
         false,
         [](Context& c, const S& b) { return timeSignature(c, b, u'4', u'4'); }},
        {"u54",
         {55, 210},
         false,
         [](Context& c, const S& b) { return timeSignature(c, b, u'5', u'4'); }},
        {"u64",
         {55, 210},
         false,
         [](Context& c, const S& b) { return timeSignature(c, b, u'6', u'4'); }},
        {"u68",
         {55, 210},
         false,
         [](Context& c, const S& b) { return timeSignature(c, b, u'6', u'8'); }},
        // Flags at 53 units a gap, hung from the stem end: a stem-up flag's stem is 5 units in
        // from the box's left, a stem-down flag's at its left edge, its end at the bottom.
        {"zaszlo16fel",
         {53, 182},
         false,
         [](Context& c, const S& b) {
             return flag(c.glyph(QStringLiteral("flags.u4")), b, {5.0, 0.0});
         }},
        {"zaszlo16le",
         {58, 160},
         false,
         [](Context& c, const S& b) {
             return flag(c.glyph(QStringLiteral("flags.d4")), b, {0.0, b.height()});
         }},
        {"zaszlo8fel",
         {53, 165},
         false,
         [](Context& c, const S& b) {
             return flag(c.glyph(QStringLiteral("flags.u3")), b, {5.0, 0.0});
         }},
        {"zaszlo8le",
         {58, 162},
         false,
         [](Context& c, const S& b) {
             return flag(c.glyph(QStringLiteral("flags.d3")), b, {0.0, b.height()});
         }},
    };
    return list;
}

} // namespace

std::vector<GlyphArt> buildGlyphArt(const FontOutlines& font, int pixelsPerUnit,
                                    QStringList* missing) {
    std::vector<GlyphArt> set;
    for (const Recipe& recipe : recipes()) {
        Context context{font, missing, {}};
        GlyphArt art;
        art.name = QLatin1String(recipe.name);
        art.box = recipe.box;
        art.pixelsPerUnit = recipe.ornament ? 1 : pixelsPerUnit;
        art.ink = recipe.draw(context, QSizeF(recipe.box));
        art.source = context.used.join(QStringLiteral(", "));
        set.push_back(art);
    }
    return set;
}
