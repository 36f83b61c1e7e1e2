// The rows the packaged chant engine engraves, read back through the same embedded JavaScript
// engine as at run time and measured as a chant reader would see them: the joined neumes and
// their marks, the bars, the custos, how the words are set under the notes and spread over a
// justified row, the room notes and rows take, and the large initial.
#include "fake_measurer.h"
#include "render/chant/tonarix_render_service.h"

#include <QRegularExpression>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <set>

using namespace lumora;
using lumora::testing::FakeMeasurer;

namespace {

TonarixStyle styleOf(double fontSize) {
    TonarixStyle style;
    style.fontSize = fontSize;
    return style;
}

// One engraved row read back: the staff (its lines and spacing), every other outline by its
// box and kind, the dots, and the texts in order.
class RowShapes {
public:
    enum class Kind { Square, Rhombus, Jagged, Rect, Curved };
    struct Shape {
        Kind kind;
        SvgRect box;
        std::vector<QPointF> points; // every point of the outline, curve controls included
        double cx() const { return (box.left + box.right) / 2; }
        double cy() const { return (box.top + box.bottom) / 2; }
    };
    struct Text {
        QString text;
        double x; // the anchor: the middle of a syllable, the start of a sign
        double baseline;
        double size;
        bool centred;
        // Where the text starts and ends, with the test's measurer (half the size a character).
        double left() const { return centred ? x - width() / 2 : x; }
        double right() const { return left() + width(); }
        double width() const { return 0.5 * size * double(text.size()); }
    };

    explicit RowShapes(const TonarixPicture& picture) : m_viewBox(picture.viewBox()) {
        std::vector<Shape> all;
        for (const TonarixOp& op : picture.ops()) {
            if (const auto* path = std::get_if<SvgPathOp>(&op.data().shape)) {
                all.push_back(shapeOf(path->path));
            } else if (const auto* text = std::get_if<SvgTextOp>(&op.data().shape)) {
                QString runs;
                for (const TonarixTextRun& run : text->runs)
                    runs += run.text;
                m_texts.push_back({runs, text->x, text->y, text->runs.front().style.fontSize,
                                   text->align == SvgTextAlign::Centre});
            } else if (const auto* oval = std::get_if<SvgOvalOp>(&op.data().shape)) {
                m_dots.push_back(oval->center);
            }
        }
        // The staff: the four longest level lines.
        std::vector<size_t> lines;
        for (size_t i = 0; i < all.size(); ++i) {
            if (all[i].kind == Kind::Rect && all[i].box.width() > 10 * all[i].box.height())
                lines.push_back(i);
        }
        std::sort(lines.begin(), lines.end(),
                  [&](size_t a, size_t b) { return all[a].box.width() > all[b].box.width(); });
        lines.resize(std::min<size_t>(lines.size(), 4));
        EXPECT_EQ(lines.size(), 4u);
        for (size_t i : lines) {
            m_top = std::min(m_top, all[i].cy());
            m_bottom = std::max(m_bottom, all[i].cy());
            m_staffLeft = std::min(m_staffLeft, all[i].box.left);
            m_staffRight = std::max(m_staffRight, all[i].box.right);
        }
        for (size_t i = 0; i < all.size(); ++i) {
            if (std::find(lines.begin(), lines.end(), i) == lines.end())
                m_shapes.push_back(all[i]);
        }
        std::sort(m_shapes.begin(), m_shapes.end(),
                  [](const Shape& a, const Shape& b) { return a.box.left < b.box.left; });
    }

    const SvgRect& viewBox() const { return m_viewBox; }
    double topLine() const { return m_top; }
    double bottomLine() const { return m_bottom; }
    double staffLeft() const { return m_staffLeft; }
    double staffRight() const { return m_staffRight; }
    // The staff space and the y of a staff position (d, 3, is the bottom line; j, 9, the top).
    double space() const { return (m_bottom - m_top) / 3; }
    double yOf(int pos) const { return m_top + (9 - pos) * space() / 2; }
    // The staff position a shape's centre stands at.
    int posOf(const Shape& shape) const { return posAt(shape.cy()); }
    int posAt(double y) const { return 9 - int(std::lround((y - m_top) / (space() / 2))); }

    // Outlines of a kind, left to right; squares and rhombi of a note's size only (a custos and
    // a liquescent note are smaller), unless `small` asks for the small ones.
    std::vector<Shape> of(Kind kind, bool small = false) const {
        std::vector<Shape> out;
        for (const Shape& shape : m_shapes) {
            const double w = shape.box.width() / space();
            const bool sized = kind == Kind::Rect || kind == Kind::Curved || kind == Kind::Jagged ||
                               (small ? w > 0.2 && w < 0.45 : w > 0.45 && w < 0.75);
            if (shape.kind == kind && sized)
                out.push_back(shape);
        }
        return out;
    }
    // Thin upright lines: stems, joins and bars.
    std::vector<Shape> thinLines() const {
        std::vector<Shape> out;
        for (const Shape& rect : of(Kind::Rect)) {
            if (rect.box.width() < 0.12 * space() && rect.box.height() > 0.3 * space())
                out.push_back(rect);
        }
        return out;
    }
    const std::vector<Shape>& shapes() const { return m_shapes; }
    const std::vector<Text>& texts() const { return m_texts; }
    // The syllables and signs, hyphens left out.
    std::vector<Text> words() const {
        std::vector<Text> out;
        std::copy_if(m_texts.begin(), m_texts.end(), std::back_inserter(out),
                     [](const Text& t) { return t.text != "-"; });
        std::sort(out.begin(), out.end(),
                  [](const Text& a, const Text& b) { return a.left() < b.left(); });
        return out;
    }
    std::vector<Text> hyphens() const {
        std::vector<Text> out;
        std::copy_if(m_texts.begin(), m_texts.end(), std::back_inserter(out),
                     [](const Text& t) { return t.text == "-"; });
        return out;
    }
    const std::vector<QPointF>& dots() const { return m_dots; }

private:
    static Shape shapeOf(const SvgPath& path) {
        Shape shape{Kind::Rect, path.controlPointBounds(), {}};
        int quads = 0;
        bool cubic = false;
        for (const SvgPathElement& e : path.elements) {
            using K = SvgPathElement::Kind;
            if (e.kind == K::Close)
                continue;
            shape.points.push_back(e.p1);
            if (e.kind == K::QuadTo || e.kind == K::CubicTo)
                shape.points.push_back(e.p2);
            if (e.kind == K::CubicTo)
                shape.points.push_back(e.p3);
            quads += e.kind == K::QuadTo;
            cubic |= e.kind == K::CubicTo;
        }
        const SvgRect& b = shape.box;
        const bool corners = std::all_of(shape.points.begin(), shape.points.end(), [&](QPointF p) {
            return (qFuzzyCompare(p.x(), b.left) || qFuzzyCompare(p.x(), b.right)) &&
                   (qFuzzyCompare(p.y(), b.top) || qFuzzyCompare(p.y(), b.bottom));
        });
        shape.kind = cubic                     ? Kind::Curved
                     : quads == 2              ? Kind::Square
                     : corners                 ? Kind::Rect
                     : shape.points.size() > 6 ? Kind::Jagged
                                               : Kind::Rhombus;
        return shape;
    }

    SvgRect m_viewBox;
    std::vector<Shape> m_shapes;
    std::vector<Text> m_texts;
    std::vector<QPointF> m_dots;
    double m_top = 1e300;
    double m_bottom = -1e300;
    double m_staffLeft = 1e300;
    double m_staffRight = -1e300;
};

// Engraves sources with the packaged engine and the test's measurer.
class Engraver {
public:
    explicit Engraver(TonarixStyle style = styleOf(40)) : m_style(style) {}

    TonarixRendering rendering(const QString& source, double width = 900) {
        const TonarixRenderResult result = m_service.render(source, m_style, width);
        EXPECT_TRUE(result.rendering) << result.error.toStdString();
        return result.rendering.value_or(TonarixRendering{});
    }
    std::vector<RowShapes> rows(const QString& source, double width = 900) {
        std::vector<RowShapes> out;
        for (const auto& picture : rendering(source, width).pictures)
            out.emplace_back(*picture);
        return out;
    }
    // A group alone on a staff without a clef, so that its outlines are the only ones there.
    RowShapes group(const char* group) {
        std::vector<RowShapes> all = rows(QString::fromLatin1(group) + QStringLiteral("\nw: la"));
        EXPECT_EQ(all.size(), 1u);
        return all.empty() ? rows(QStringLiteral("f")).front() : all.front();
    }

private:
    TonarixStyle m_style;
    FakeMeasurer m_measurer;
    TonarixRenderService m_service{m_measurer};
};

// Every operation of a rendering, row by row: outlines by their box, texts by where they stand.
QStringList describe(const TonarixRendering& rendering) {
    QStringList out;
    for (const auto& picture : rendering.pictures) {
        out << QStringLiteral("row %1").arg(picture->viewBox().width(), 0, 'f', 2);
        for (const TonarixOp& op : picture->ops()) {
            if (const auto* path = std::get_if<SvgPathOp>(&op.data().shape)) {
                const SvgRect box = path->path.controlPointBounds();
                out << QStringLiteral("path %1 %2 %3 %4")
                           .arg(box.left, 0, 'f', 2)
                           .arg(box.top, 0, 'f', 2)
                           .arg(box.right, 0, 'f', 2)
                           .arg(box.bottom, 0, 'f', 2);
            } else if (const auto* text = std::get_if<SvgTextOp>(&op.data().shape)) {
                QString runs;
                for (const TonarixTextRun& run : text->runs)
                    runs += run.text;
                out << QStringLiteral("text %1 %2 %3")
                           .arg(text->x, 0, 'f', 2)
                           .arg(text->y, 0, 'f', 2)
                           .arg(runs);
            } else {
                out << QStringLiteral("other");
            }
        }
    }
    return out;
}

bool near(double a, double b, double space, double share = 0.05) {
    return std::abs(a - b) < share * space;
}

using Kind = RowShapes::Kind;
using Shape = RowShapes::Shape;

} // namespace

// The joined neumes as a chant book draws them.
TEST(TonarixEngraving, NeumesAreDrawnAsTheirJoinedShapes) {
    Engraver engraver;
    struct Case {
        const char* name;
        const char* group;
        std::function<void(const RowShapes&)> check;
    };
    const Case cases[] = {
        {"pes: the upper note right above the lower, joined on their right", "fh",
         [&](const RowShapes& row) {
             const double s = row.space();
             const auto notes = row.of(Kind::Square);
             const auto lines = row.thinLines();
             ASSERT_EQ(notes.size(), 2u);
             ASSERT_EQ(lines.size(), 1u);
             EXPECT_EQ(std::set({row.posOf(notes[0]), row.posOf(notes[1])}), std::set({5, 7}));
             EXPECT_TRUE(near(notes[0].box.left, notes[1].box.left, s));
             EXPECT_TRUE(near(lines[0].box.right, notes[0].box.right, s));
             EXPECT_LE(lines[0].box.top, row.yOf(7) + 0.05 * s);
             EXPECT_GE(lines[0].box.bottom, row.yOf(5) - 0.05 * s);
         }},
        {"pes at a second: the two notes touch, with no light between them", "fg",
         [&](const RowShapes& row) {
             const auto notes = row.of(Kind::Square);
             ASSERT_EQ(notes.size(), 2u);
             const Shape& low = row.posOf(notes[0]) == 5 ? notes[0] : notes[1];
             const Shape& high = row.posOf(notes[0]) == 5 ? notes[1] : notes[0];
             EXPECT_EQ(row.posOf(high), 6);
             EXPECT_GE(high.box.bottom, low.box.top);
         }},
        {"clivis: a stem down on the left, the lower note to the right, joined", "hf",
         [&](const RowShapes& row) {
             const double s = row.space();
             const auto notes = row.of(Kind::Square);
             const auto lines = row.thinLines();
             ASSERT_EQ(notes.size(), 2u);
             ASSERT_EQ(lines.size(), 2u);
             EXPECT_EQ(row.posOf(notes[0]), 7);
             EXPECT_EQ(row.posOf(notes[1]), 5);
             // The notes meet: the second starts where the first ends, less the join.
             EXPECT_LT(notes[1].box.left, notes[0].box.right);
             EXPECT_GT(notes[1].box.left, notes[0].box.right - 0.12 * s);
             const Shape& stem = lines[0];
             const Shape& join = lines[1];
             EXPECT_TRUE(near(stem.box.left, notes[0].box.left, s));
             EXPECT_GE(stem.box.bottom, row.yOf(5));
             EXPECT_TRUE(near(join.box.right, notes[0].box.right, s));
             EXPECT_LE(join.box.top, row.yOf(7) + 0.05 * s);
             EXPECT_GE(join.box.bottom, row.yOf(5) - 0.05 * s);
         }},
        {"torculus: low, high, low, side by side and joined", "fhg",
         [&](const RowShapes& row) {
             const double s = row.space();
             const auto notes = row.of(Kind::Square);
             ASSERT_EQ(notes.size(), 3u);
             EXPECT_EQ(row.posOf(notes[0]), 5);
             EXPECT_EQ(row.posOf(notes[1]), 7);
             EXPECT_EQ(row.posOf(notes[2]), 6);
             for (size_t i = 1; i < notes.size(); ++i)
                 EXPECT_GT(notes[i].box.left, notes[i - 1].box.right - 0.12 * s);
             EXPECT_EQ(row.thinLines().size(), 2u);
         }},
        {"porrectus: a broad stroke falling, the last note above its end, clear of it", "hfh",
         [&](const RowShapes& row) {
             const double s = row.space();
             const auto strokes = row.of(Kind::Curved);
             const auto notes = row.of(Kind::Square);
             const auto lines = row.thinLines();
             ASSERT_EQ(strokes.size(), 1u);
             ASSERT_EQ(notes.size(), 1u);
             ASSERT_EQ(lines.size(), 2u);
             const Shape& stroke = strokes[0];
             const Shape& note = notes[0];
             // From the first pitch (its top a note's half above h) down to the second (its
             // bottom a note's half below f), about as long as a book draws it.
             EXPECT_NEAR(stroke.box.top, row.yOf(7) - 0.32 * s, 0.1 * s);
             EXPECT_NEAR(stroke.box.bottom, row.yOf(5) + 0.32 * s, 0.1 * s);
             EXPECT_GE(stroke.box.width(), 1.5 * s);
             EXPECT_LE(stroke.box.width(), 2.0 * s);
             // The last note at h, above the stroke's end.
             EXPECT_EQ(row.posOf(note), 7);
             EXPECT_TRUE(near(note.box.right, stroke.box.right, s));
             EXPECT_LT(note.box.width(), 0.45 * stroke.box.width());
             // Under the note the stroke stays below it: no wedge of background between them.
             double strokeTopUnderNote = 1e300;
             for (QPointF p : stroke.points) {
                 if (p.x() >= note.box.left - 0.01)
                     strokeTopUnderNote = std::min(strokeTopUnderNote, p.y());
             }
             EXPECT_LT(note.box.bottom, strokeTopUnderNote);
             // A stem on the left of the stroke's start, a thin join on the right of its end.
             EXPECT_TRUE(near(lines[0].box.left, stroke.box.left, s));
             EXPECT_GT(lines[0].box.bottom, row.yOf(7) + 0.9 * s);
             EXPECT_TRUE(near(lines[1].box.right, stroke.box.right, s));
             EXPECT_LE(lines[1].box.top, row.yOf(7) + 0.05 * s);
             EXPECT_GE(lines[1].box.bottom, strokeTopUnderNote);
         }},
        {"torculus resupinus: a note joined to the porrectus that rises from it", "hihi",
         [&](const RowShapes& row) {
             const double s = row.space();
             const auto strokes = row.of(Kind::Curved);
             const auto notes = row.of(Kind::Square);
             ASSERT_EQ(strokes.size(), 1u);
             ASSERT_EQ(notes.size(), 2u);
             EXPECT_EQ(row.posOf(notes[0]), 7);
             EXPECT_EQ(row.posOf(notes[1]), 8);
             // The stroke starts at the first note's right edge and ends under the last note.
             EXPECT_TRUE(near(strokes[0].box.left, notes[0].box.right, s, 0.1));
             EXPECT_TRUE(near(strokes[0].box.right, notes[1].box.right, s));
             // One shape: the first note is joined up to the stroke, with no stem of its own.
             const auto lines = row.thinLines();
             ASSERT_EQ(lines.size(), 2u);
             EXPECT_TRUE(near(lines[0].box.right, notes[0].box.right, s));
             EXPECT_LE(lines[0].box.top, row.yOf(8) + 0.05 * s);
             EXPECT_GE(lines[0].box.bottom, row.yOf(7) - 0.05 * s);
         }},
        {"climacus: a virga, then rhombi stepping down to the right, as closely as a book", "hvGF",
         [&](const RowShapes& row) {
             const double s = row.space();
             const auto notes = row.of(Kind::Square);
             const auto rhombi = row.of(Kind::Rhombus);
             const auto lines = row.thinLines();
             ASSERT_EQ(notes.size(), 1u);
             ASSERT_EQ(rhombi.size(), 2u);
             ASSERT_EQ(lines.size(), 1u);
             EXPECT_EQ(row.posOf(notes[0]), 7);
             // The virga's stem hangs from its right edge.
             EXPECT_TRUE(near(lines[0].box.right, notes[0].box.right, s));
             EXPECT_GT(lines[0].box.bottom, notes[0].box.bottom + 0.9 * s);
             EXPECT_EQ(row.posOf(rhombi[0]), 6);
             EXPECT_EQ(row.posOf(rhombi[1]), 5);
             EXPECT_GT(rhombi[0].box.left, notes[0].box.right);
             EXPECT_NEAR(rhombi[1].cx() - rhombi[0].cx(), 0.45 * s, 0.06 * s);
         }},
        {"salicus: a note close before the pes that an oriscus begins", "fgoh",
         [&](const RowShapes& row) {
             const double s = row.space();
             const auto notes = row.of(Kind::Square);
             const auto oriscus = row.of(Kind::Curved);
             const auto lines = row.thinLines();
             ASSERT_EQ(notes.size(), 2u);
             ASSERT_EQ(oriscus.size(), 1u);
             ASSERT_EQ(lines.size(), 1u);
             EXPECT_EQ(row.posOf(notes[0]), 5);
             EXPECT_EQ(row.posOf(notes[1]), 7);
             // h stands right above the oriscus at g, joined on their right.
             EXPECT_TRUE(near(notes[1].box.left, oriscus[0].box.left, s));
             EXPECT_LT(oriscus[0].box.top, row.yOf(6));
             EXPECT_GT(oriscus[0].box.bottom, row.yOf(6));
             EXPECT_TRUE(near(lines[0].box.right, notes[1].box.right, s));
             EXPECT_LT(oriscus[0].box.left - notes[0].box.right, 0.15 * s);
         }},
        {"clivis, clivis and a pes rising from a quilisma", "ihhfgwh",
         [&](const RowShapes& row) {
             const double s = row.space();
             const auto notes = row.of(Kind::Square);
             const auto quilisma = row.of(Kind::Jagged);
             EXPECT_TRUE(row.of(Kind::Curved).empty()); // no porrectus
             ASSERT_EQ(notes.size(), 5u);
             ASSERT_EQ(quilisma.size(), 1u);
             std::vector<int> pitches;
             for (const Shape& note : notes)
                 pitches.push_back(row.posOf(note));
             EXPECT_EQ(pitches, std::vector<int>({8, 7, 7, 5, 7}));
             // Two clivis, each a stem and a join; then the pes: its top note right above the
             // quilisma at g, joined on their right.
             EXPECT_EQ(row.thinLines().size(), 5u);
             EXPECT_LT(quilisma[0].box.top, row.yOf(6));
             EXPECT_GT(quilisma[0].box.bottom, row.yOf(6));
             EXPECT_TRUE(near(notes[4].box.left, quilisma[0].box.left, s));
             EXPECT_GT(quilisma[0].box.left, notes[3].box.right);
         }},
        {"\"!\" cuts neumes apart with no space between them", "g!h",
         [&](const RowShapes& row) {
             const double s = row.space();
             const auto notes = row.of(Kind::Square);
             ASSERT_EQ(notes.size(), 2u);
             EXPECT_TRUE(row.thinLines().empty()); // not a pes
             EXPECT_GE(notes[1].box.left, notes[0].box.right);
             EXPECT_LT(notes[1].box.left - notes[0].box.right, 0.1 * s);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.check(engraver.group(c.group));
    }
}

// Notes are the size of a chant book's and stand as close as there: a chant takes the room it
// takes in print, not half as much again.
TEST(TonarixEngraving, NotesAndSpacingAreAsCompactAsABook) {
    Engraver engraver;
    const RowShapes row = engraver.group("hvGF");
    const double s = row.space();
    const auto punctum = row.of(Kind::Square);
    const auto rhombi = row.of(Kind::Rhombus);
    ASSERT_EQ(punctum.size(), 1u);
    ASSERT_EQ(rhombi.size(), 2u);
    EXPECT_GE(punctum[0].box.width(), 0.5 * s);
    EXPECT_LE(punctum[0].box.width(), 0.65 * s);
    EXPECT_GT(punctum[0].box.height(), punctum[0].box.width());
    EXPECT_LE(rhombi[0].box.width(), punctum[0].box.width());

    // From one note to the next, in staff spaces: the syllables of one word, words, and notes
    // without words. The words as small beside the staff as a book's, so that the notes alone
    // decide.
    TonarixStyle bookWords = styleOf(40);
    bookWords.staffSpaceRatio = 0.8;
    Engraver spaced(bookWords);
    struct Case {
        const char* name;
        const char* source;
        double most;
    };
    const Case cases[] = {
        {"syllables of one word", "g g g g\nw: a-a-a-a", 1.45},
        {"words", "g g g g\nw: a a a a", 1.65},
        {"no words", "g g g g", 1.65},
        {"a melisma's neumes", "gh/gh/gh\nw: a", 0.95},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RowShapes notes = spaced.rows(QString::fromLatin1(c.source)).front();
        std::vector<double> lefts;
        for (const Shape& note : notes.of(Kind::Square)) {
            if (notes.posOf(note) == 6)
                lefts.push_back(note.box.left);
        }
        ASSERT_EQ(lefts.size(), 4u - (c.most < 1 ? 1 : 0));
        for (size_t i = 1; i < lefts.size(); ++i)
            EXPECT_LE((lefts[i] - lefts[i - 1]) / notes.space(), c.most);
    }
}

// A double mora gives each note of a shape of several notes its dot, in one column after the
// shape; only after a single note do the two dots stand side by side.
TEST(TonarixEngraving, DotsOfAMoraStandInTheSpaceAfterTheirNotes) {
    Engraver engraver;
    struct Case {
        const char* group;
        std::vector<int> positions; // where the dots stand, highest first
        bool column;
    };
    const Case cases[] = {
        {"hd..", {8, 4}, true}, // both on lines: each in the space above
        {"fe..", {6, 4}, true}, // f on a line, e in a space
        {"gf..", {6, 4}, true}, // f's space above is g's: its dot goes below
        {"fg..", {6, 4}, true}, // a pes: its column too
        {"h..", {8, 8}, false}, // one note: side by side
        {"h.", {8}, false},     {"g.", {6}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.group);
        const RowShapes row = engraver.group(c.group);
        const double s = row.space();
        std::vector<QPointF> dots = row.dots();
        ASSERT_EQ(dots.size(), c.positions.size());
        std::sort(dots.begin(), dots.end(), [](QPointF a, QPointF b) {
            return a.y() < b.y() || (a.y() == b.y() && a.x() < b.x());
        });
        double notesRight = -1e300;
        for (const Shape& shape : row.shapes())
            notesRight = std::max(notesRight, shape.box.right);
        for (size_t i = 0; i < dots.size(); ++i) {
            EXPECT_EQ(row.posAt(dots[i].y()), c.positions[i]);
            EXPECT_NEAR(dots[i].y(), row.yOf(c.positions[i]), 0.02 * s);
            EXPECT_GT(dots[i].x(), notesRight);
            EXPECT_LT(dots[i].x(), notesRight + 0.8 * s);
        }
        if (dots.size() == 2) {
            if (c.column)
                EXPECT_DOUBLE_EQ(dots[0].x(), dots[1].x());
            else
                EXPECT_NEAR(dots[1].x() - dots[0].x(), 0.34 * s, 0.05 * s);
        }
    }
}

// Bars are thin strokes, as in the books; each spans what it should of the staff.
TEST(TonarixEngraving, BarsAreThinAndSpanTheirPartOfTheStaff) {
    Engraver engraver;
    struct Case {
        const char* bar;
        int top;    // the staff position its top reaches (a half step counts by the lower)
        int bottom; // and its bottom
        size_t strokes;
    };
    const Case cases[] = {
        {",", 10, 8, 1}, // a tick through the top line
        {";", 8, 4, 1},  // centred on the staff, across its two middle lines
        {":", 9, 3, 1},
        {"::", 9, 3, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bar);
        const RowShapes row =
            engraver.rows(QStringLiteral("f %1 f").arg(QLatin1String(c.bar))).front();
        const double s = row.space();
        std::vector<Shape> bars;
        for (const Shape& line : row.thinLines()) {
            if (line.box.height() > 0.9 * s)
                bars.push_back(line);
        }
        ASSERT_EQ(bars.size(), c.strokes);
        for (const Shape& bar : bars) {
            EXPECT_NEAR(bar.box.top, row.yOf(c.top), 0.05 * s);
            EXPECT_NEAR(bar.box.bottom, row.yOf(c.bottom), 0.05 * s);
            EXPECT_LE(bar.box.width(), 0.1 * s);
        }
        if (c.strokes == 2) {
            // The second stroke a little heavier, close to the first.
            EXPECT_GT(bars[1].box.width(), bars[0].box.width());
            EXPECT_LT(bars[1].box.left - bars[0].box.right, 0.45 * s);
        }
    }
}

// A liquescent note is drawn small, a rhombus as any other.
TEST(TonarixEngraving, LiquescentNotesAreSmall) {
    Engraver engraver;
    for (const char* group : {"hvGF~", "hG~"}) {
        SCOPED_TRACE(group);
        const RowShapes row = engraver.group(group);
        std::vector<Shape> rhombi;
        for (const Shape& shape : row.shapes()) {
            if (shape.kind == Kind::Rhombus)
                rhombi.push_back(shape);
        }
        ASSERT_FALSE(rhombi.empty());
        const Shape& last = rhombi.back();
        EXPECT_LT(last.box.width(), 0.75 * row.of(Kind::Square).front().box.width());
        EXPECT_LT(last.box.height(), 0.75 * row.of(Kind::Square).front().box.height());
        if (rhombi.size() == 2) {
            EXPECT_LT(last.box.width(), 0.75 * rhombi[0].box.width());
        }
    }
}

// Every row but the last ends with a custos at the pitch the next row starts on, and a word that
// goes on in the next row ends its row with a hyphen.
TEST(TonarixEngraving, ARowEndsWithTheCustosOfTheNextAndAWordSplitAcrossRowsWithAHyphen) {
    Engraver engraver;
    struct Case {
        const char* name;
        QString source;
        double width;
        size_t rows;
    };
    const Case cases[] = {
        {"rows broken at the width",
         QStringLiteral("c4 f gh hvGF , ghg gf fg hg. ::\nw: Ky-ri-e * e-lé-i-son.\n"
                        "g hih , ghg gf fg hg. ::\nw: Chri-ste * e-lé-i-son."),
         400, 3},
        {"a row ended inside a word", QStringLiteral("c4 f g z h g z e f ::\nw: Al-le-lú-ia a-men"),
         900, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<RowShapes> rows = engraver.rows(c.source, c.width);
        ASSERT_GE(rows.size(), c.rows);
        for (size_t r = 0; r < rows.size(); ++r) {
            SCOPED_TRACE(r);
            const RowShapes& row = rows[r];
            const auto custos = row.of(Kind::Square, true);
            if (r + 1 == rows.size()) {
                EXPECT_TRUE(custos.empty());
                continue;
            }
            // The next row's first note: the leftmost note (of a pes, the lower one).
            const RowShapes& next = rows[r + 1];
            auto notes = next.of(Kind::Square);
            ASSERT_FALSE(notes.empty());
            int first = next.posOf(notes[0]);
            if (notes.size() > 1 &&
                std::abs(notes[1].box.left - notes[0].box.left) < 0.05 * next.space())
                first = std::min(first, next.posOf(notes[1]));
            // The custos: a small note right of every note of the row, with a thin tail.
            ASSERT_FALSE(custos.empty());
            EXPECT_EQ(row.posOf(custos.back()), first);
            for (const auto& note : row.of(Kind::Square))
                EXPECT_LT(note.box.right, custos.back().box.left);
            const auto lines = row.thinLines();
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const Shape& l) {
                return std::abs(l.box.right - custos.back().box.right) < 0.05 * row.space();
            }));
        }
        if (c.width == 900) {
            // "Al-le" ends the first row inside its word: a hyphen follows "le". "lú-ia" ends
            // the second row with its word, and "a-men" the chant: no hyphen after either.
            const auto syllablesOf = [&](size_t r) {
                QStringList out;
                for (const auto& text : rows[r].words())
                    out << text.text;
                return out;
            };
            const auto lastOf = [&](size_t r) {
                const auto& texts = rows[r].texts();
                return std::max_element(texts.begin(), texts.end(),
                                        [](const auto& a, const auto& b) { return a.x < b.x; })
                    ->text;
            };
            EXPECT_EQ(syllablesOf(0), QStringList({"Al", "le"}));
            EXPECT_EQ(lastOf(0), "-");
            EXPECT_EQ(syllablesOf(1), QStringList({"lú", "ia"}));
            EXPECT_EQ(lastOf(1), "ia");
            EXPECT_EQ(lastOf(2), "men");
        }
    }
}

// A justified row takes the room it lacks between words, never inside them: the syllables of a
// word whose notes leave room stay together, without a hyphen. Only a row that holds one word
// spreads its syllables.
TEST(TonarixEngraving, JustifiedRowsWidenTheGapsBetweenWordsAndKeepWordsWhole) {
    Engraver engraver;
    struct Case {
        const char* name;
        const char* source;
        double width;
    };
    const Case cases[] = {
        {"a Hungarian psalm verse on its tone",
         "c4 j j j j j j j j j h. , j j j j j j k j. : j j j i j h g g. ::\n"
         "w: Zöl-del-lő le-ge-lő-kön le-gel-tet, + csen-des vi-zek-hez te-rel-get, * és "
         "fel-ü-dí-ti lel-ke-met.",
         700},
        {"a Latin antiphon, one note a syllable",
         "c3 h h g h i h g f. ; g h h h h. ; h g h i h g. ::\n"
         "w: ma-ter mi-se-ri-cór-di-ae, vi-ta, dul-cé-do, et spes no-stra, sal-ve.",
         600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<RowShapes> rows = engraver.rows(QString::fromUtf8(c.source), c.width);
        ASSERT_GE(rows.size(), 3u);
        for (size_t r = 0; r + 1 < rows.size(); ++r) {
            SCOPED_TRACE(r);
            const RowShapes& row = rows[r];
            const double lyric = 40;
            // Justified: its staff runs the row's width, and what it holds reaches the custos.
            EXPECT_NEAR(row.staffRight(), row.viewBox().right - row.staffLeft(), 0.5);
            const auto custos = row.of(Kind::Square, true);
            ASSERT_FALSE(custos.empty());
            double reach = 0;
            for (const auto& text : row.words())
                reach = std::max(reach, text.right());
            for (const Shape& note : row.of(Kind::Square))
                reach = std::max(reach, note.box.right);
            EXPECT_GT(reach, custos.back().box.left - 1.2 * row.space());
            // No hyphen inside the row: every syllable of a word touches the one before.
            QString all;
            for (const auto& text : row.texts())
                all += text.text + QLatin1Char(' ');
            for (const auto& hyphen : row.hyphens())
                EXPECT_GT(hyphen.x, reach - 0.01) << "a hyphen inside " << all.toStdString();
            // The room went between the words: some gap there is wider than a space.
            const auto words = row.words();
            double widest = 0;
            for (size_t i = 1; i < words.size(); ++i)
                widest = std::max(widest, words[i].left() - words[i - 1].right());
            EXPECT_GT(widest, 0.3 * lyric + 4);
        }
    }

    // One long word over rows: its first row can only spread its syllables, with hyphens.
    const std::vector<RowShapes> rows =
        engraver.rows(QStringLiteral("g h g h g h g h g h g h g h g h\n"
                                     "w: a-b-c-d-e-f-g-h-i-j-k-l-m-n-o-p"),
                      400);
    ASSERT_GE(rows.size(), 2u);
    EXPECT_GE(rows[0].hyphens().size(), rows[0].words().size() - 1);
}

// The asterisk, the flex and the mediant are words of their own, with a space before them and
// after them, however they are written.
TEST(TonarixEngraving, AsteriskFlexAndMediantStandApartFromTheirSyllable) {
    Engraver engraver;
    struct Case {
        const char* source;
        const char* equivalent; // written apart
    };
    const Case cases[] = {
        {"g h g h\nw: Re-gí-na,* ma-ter", "g h g h\nw: Re-gí-na, * ma-ter"},
        {"g h g h\nw: le-gel-tet,+ csen", "g h g h\nw: le-gel-tet, + csen"},
        {"g h g h\nw: le-gel-tet,++ csen", "g h g h\nw: le-gel-tet, ++ csen"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const TonarixRendering glued = engraver.rendering(QString::fromUtf8(c.source));
        EXPECT_EQ(describe(glued), describe(engraver.rendering(QString::fromUtf8(c.equivalent))));
        const RowShapes row(*glued.pictures.front());
        const auto words = row.words();
        ASSERT_GE(words.size(), 5u);
        const auto& mark = words[3];
        EXPECT_EQ(mark.text.size(), 1);
        // A space (0.3 of the lyric size) at least on either side.
        EXPECT_GE(mark.left() - words[2].right(), 0.3 * 40 - 0.01);
        EXPECT_GE(words[4].left() - mark.right(), 0.3 * 40 - 0.01);
    }
}

// A group the engine cannot read keeps its syllable: the syllables after it stay under their own
// notes. What can be read of it is read; marks of other chant sources read as their meaning.
TEST(TonarixEngraving, AGroupWithUnknownCharactersKeepsItsSyllable) {
    Engraver engraver;
    struct Case {
        const char* name;
        const char* source;
        const char* equivalent;
    };
    const Case cases[] = {
        {"a bar glued to its note", "f h, g\nw: a b c", "f h , g\nw: a b c"},
        {"a mark with no note before it", "f vh g\nw: a b c", "f h g\nw: a b c"},
        {"an augmented liquescence", "f h< g\nw: a b c", "f h g\nw: a b c"},
        {"a virga on a rhombus", "f hGv g\nw: a b c", "f hG g\nw: a b c"},
        {"a separator at the end", "f h/ g\nw: a b c", "f h g\nw: a b c"},
        {"an unknown letter among notes", "f hqg g\nw: a b c", "f hg g\nw: a b c"},
        {"a mistyped clef takes no syllable", "f c9 h g\nw: a b c", "f h g\nw: a b c"},
        {"nor does a mistyped bar", "f ::: h g\nw: a b c", "f h g\nw: a b c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(engraver.rendering(QString::fromLatin1(c.source))),
                  describe(engraver.rendering(QString::fromLatin1(c.equivalent))));
    }

    // Nothing readable: the syllable stands with nothing above it, the next ones under their
    // notes.
    const RowShapes row = engraver.rows(QStringLiteral("f ?? g h\nw: a b c d")).front();
    const auto notes = row.of(Kind::Square);
    const auto words = row.words();
    ASSERT_EQ(notes.size(), 3u);
    ASSERT_EQ(words.size(), 4u);
    EXPECT_EQ(words[1].text, "b");
    for (size_t i : {size_t(0), size_t(2), size_t(3)}) {
        const Shape& note = notes[i == 0 ? 0 : i - 1];
        EXPECT_NEAR(words[i].x, note.cx(), 0.01) << words[i].text.toStdString();
    }
    EXPECT_GT(words[1].left(), words[0].right());
    EXPECT_LT(words[1].right(), words[2].left());
}

// The staves of a chant stand evenly: every row is as tall, its staff at the same place, with
// room for the highest and the lowest ink of the whole chant.
TEST(TonarixEngraving, RowsAreEquallyTallWithTheStaffAtTheSamePlace) {
    Engraver engraver;
    // A high note and a clef change in the first row only, a low note in the second only.
    const TonarixRendering rendering =
        engraver.rendering(QStringLiteral("c4 h l h z h c3 h z b h ::\nw: a b c d e f g"));
    ASSERT_EQ(rendering.pictures.size(), 3u);
    const RowShapes first(*rendering.pictures[0]);
    for (size_t r = 0; r < rendering.pictures.size(); ++r) {
        SCOPED_TRACE(r);
        const TonarixPicture& picture = *rendering.pictures[r];
        const RowShapes row(picture);
        EXPECT_DOUBLE_EQ(picture.viewBox().top, first.viewBox().top);
        EXPECT_DOUBLE_EQ(picture.viewBox().height(), first.viewBox().height());
        EXPECT_DOUBLE_EQ(row.topLine(), first.topLine());
        // Its ink stays inside (the texts' line boxes reach a little past their letters).
        double inkTop = 1e300;
        double inkBottom = -1e300;
        for (const Shape& shape : row.shapes()) {
            inkTop = std::min(inkTop, shape.box.top);
            inkBottom = std::max(inkBottom, shape.box.bottom);
        }
        for (const auto& text : row.texts())
            inkBottom = std::max(inkBottom, text.baseline + 0.25 * text.size);
        EXPECT_GE(inkTop, picture.viewBox().top - 0.01);
        EXPECT_LE(inkBottom, picture.viewBox().bottom + 0.01);
        if (r > 0) {
            EXPECT_DOUBLE_EQ(rendering.offsets[r] - rendering.offsets[r - 1],
                             rendering.offsets[1] - rendering.offsets[0]);
        }
    }
}

// The words sit close under their own staff, on one line per row, and move down only to clear
// ink that reaches below the staff where they stand; the next row stands well apart.
TEST(TonarixEngraving, WordsSitCloseUnderTheirStaffAndApartFromTheNextRow) {
    Engraver engraver;
    const double fontSize = 40;
    // How far below the bottom staff line the words' baseline is, in staff spaces.
    const auto drop = [](const RowShapes& row) {
        std::set<double> baselines;
        for (const auto& text : row.texts())
            baselines.insert(text.baseline);
        EXPECT_EQ(baselines.size(), 1u); // one line for the row
        return (*baselines.begin() - row.bottomLine()) / row.space();
    };

    const TonarixRendering plain =
        engraver.rendering(QStringLiteral("c4 h g z h f ::\nw: Ky-ri e-lé"));
    ASSERT_EQ(plain.pictures.size(), 2u);
    const RowShapes first(*plain.pictures[0]);
    // The capitals' top (0.76 of the size above the baseline) is some 2/3 of a space under the
    // line; the next row's staff is more than twice that far below the words' baseline.
    const double capital = 0.76 * fontSize / first.space();
    const double ownGap = drop(first) - capital;
    EXPECT_LT(ownGap, 0.75);
    EXPECT_GT(ownGap, 0.4);
    const RowShapes second(*plain.pictures[1]);
    const double nextTop = plain.offsets[1] + second.topLine() - second.viewBox().top;
    const double baseline = first.texts().front().baseline - first.viewBox().top;
    EXPECT_GT((nextTop - baseline) / first.space(), 2 * ownGap);

    // A note on a ledger line below the staff, with a syllable under it, moves the words of its
    // row down to clear it; the same row without it keeps them up.
    const RowShapes low = engraver.rows(QStringLiteral("c4 h b ::\nw: Ky-ri")).front();
    const auto notes = low.of(Kind::Square);
    ASSERT_FALSE(notes.empty());
    const double lowest =
        std::max_element(notes.begin(), notes.end(), [](const auto& a, const auto& b) {
            return a.box.bottom < b.box.bottom;
        })->box.bottom;
    EXPECT_GT(drop(low), drop(first));
    EXPECT_GT(low.texts().front().baseline - capital * low.space(), lowest);
}

// A chant may begin with a large initial: its first letter from the top line of the staff down
// to the words, the first row indented past it. Off unless the chant asks for it.
TEST(TonarixEngraving, ALargeInitialWhenTheChantAsksForOne) {
    Engraver engraver;
    const QString chant = QStringLiteral("c4 f gh hvGF , ghg gf fg hg. z fg hg. ::\n"
                                         "w: Ky-ri-e * e-lé-i-son. e-son.");
    const std::vector<RowShapes> plain = engraver.rows(chant);
    ASSERT_EQ(plain.size(), 2u);
    EXPECT_EQ(plain[0].words().front().text, "Ky");
    for (const auto& text : plain[0].texts())
        EXPECT_EQ(text.size, 40);

    for (const char* option : {"%option:initial=true\n", "%option: initial = yes\n"}) {
        SCOPED_TRACE(option);
        const std::vector<RowShapes> rows = engraver.rows(QString::fromLatin1(option) + chant);
        ASSERT_EQ(rows.size(), 2u);
        const auto words = rows[0].words();
        ASSERT_GE(words.size(), 2u);
        const auto& initial = words.front();
        EXPECT_EQ(initial.text, "K");
        EXPECT_EQ(words[1].text, "y");
        // From the top line down to the words' baseline, as tall as a capital of its size is.
        EXPECT_NEAR(initial.baseline, words[1].baseline, 0.01);
        const double capital = 0.73 * initial.size;
        EXPECT_NEAR(initial.baseline - capital, rows[0].topLine(), 0.05 * rows[0].space());
        // At the row's left edge, the staff and everything else of the row right of it; the
        // next row starts where a row does.
        EXPECT_NEAR(initial.left(), plain[0].staffLeft(), 0.01);
        EXPECT_GT(rows[0].staffLeft(), initial.right());
        for (const Shape& shape : rows[0].shapes())
            EXPECT_GT(shape.box.left, initial.right());
        EXPECT_DOUBLE_EQ(rows[1].staffLeft(), plain[1].staffLeft());
    }
}
