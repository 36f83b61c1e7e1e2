/*
 * Builds the controls and overlay dialogs of a dark, scalable sheet interface. One factor, the
 * unit, ties the sizes together: sheetUnit derives it from the window size, px turns logical sizes
 * into whole pixels, and both the style sheet and the hand-written painting use the result. The
 * controls keep their own unit, size themselves through sizeHint and draw themselves from their
 * current state, so a change of unit has to renew both geometry and picture. A dialog covers its
 * parent, keeps Tab inside itself through focusWithin, reads Escape and Enter through
 * handleModalKey, and reports its outcome through a callback.
 */
#include "app/ui/sheet_widgets.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace lanternix {

namespace {

// fromRgba keeps the alpha byte; the QColor constructor that takes a plain QRgb would make the
// colour opaque.
QColor toQColor(lumora::Color c) {
    return QColor::fromRgba(c.argb);
}

int px(double unit, double logical) {
    return std::max(1, int(std::lround(unit * logical)));
}

// The size is set in pixels, not points, so painted text follows the unit like the rest and not
// the screen's DPI.
QFont sheetFont(double unit, double logicalPixels, bool bold = false) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(px(unit, logicalPixels));
    font.setWeight(bold ? QFont::DemiBold : QFont::Normal);
    return font;
}

// The pen is centred on the path, so the inset of one unit keeps a ring two units wide inside r.
// Below unit 1 the pen stays at 2 pixels and reaches slightly past r. Pen and brush stay changed
// afterwards, which is why callers paint the ring last.
void paintFocusRing(QPainter& p, const QRectF& r, double unit, double radius) {
    p.setPen(QPen(theme::primary, std::max(2.0, 2.0 * unit)));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r.adjusted(unit, unit, -unit, -unit), radius, radius);
}

} // namespace

// The tighter direction decides, so a layout made for 1280 x 720 fits both ways: 1920 x 1080 gives
// 1.5, but 1920 x 720 gives 1.0. The floor keeps text legible, so 640 x 360 gives 0.6 and not 0.5.
// A window with no width or height yet counts as 1.
double sheetUnit(QSize window) {
    if (window.isEmpty())
        return 1.0;
    return std::max(0.6, std::min(window.width() / 1280.0, window.height() / 720.0));
}

// Expands a template in which a number after @ is a logical size. Sizes without @, such as the
// divider's 1px or a padding of 0, stay the same at any unit. The @ must stand directly before
// whole digits, since a decimal point would end the number.
QString sheetStyleSheet(double u) {
    const auto n = [u](double logical) { return QString::number(px(u, logical)); };
    QString css = QStringLiteral(R"(
* { font-family: "DejaVu Sans"; font-size: @19px; color: #EDEDF0; }
QLabel { background: transparent; }
QLabel#title { font-size: @27px; font-weight: 600; }
QLabel#sectionTitle { font-size: @24px; font-weight: 600; }
QLabel#small, QLabel#help { font-size: @15px; color: #AAACB6; }
QLabel#heading { font-size: @15px; font-weight: 600; color: #AAACB6; }
QLabel#noResults { font-size: @19px; color: #AAACB6; padding: @24px; }
QLabel#banner { background: #5A2A2A; border: @1px solid #C85A5A; border-radius: @10px;
                padding: @10px @14px; font-size: @16px; }
QLabel#toast { background: #3A3B44; border-radius: @10px; padding: @10px @18px; }
QLabel#dialogText { font-size: @18px; }
QFrame#dialogCard { background: #2A2B32; border-radius: @16px; }
QFrame#divider { background: #3E3F48; max-height: 1px; min-height: 1px; border: none; }
QFrame#handle { background: #5A5B66; border-radius: @3px; }
QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; border: none; }
QLineEdit { background: #141519; border: @1px solid #4A4B55; border-radius: @10px;
            padding: @8px @12px; selection-background-color: #434ECE; min-height: @28px; }
QLineEdit:focus { border: @2px solid #7C8CFF; }
QLineEdit:disabled { color: #6E6F78; background: #1B1C20; border-color: #33343B; }
QPushButton { background: transparent; border: @2px solid transparent; border-radius: @10px;
              padding: @8px @18px; color: #A9B4FF; font-weight: 600; min-height: @28px; }
QPushButton:focus { border-color: #7C8CFF; }
QPushButton:hover { background: #2C2E3A; }
QPushButton:pressed { background: #353849; }
QPushButton:disabled { color: #6E6F78; }
QPushButton#filled { background: #5B6CF0; color: white; }
QPushButton#filled:hover { background: #6B7BFF; }
QPushButton#filled:focus { border-color: #DDE2FF; }
QPushButton#filled:disabled { background: #3A3B44; color: #8A8B94; }
QPushButton#outlined { border: @2px solid #5A5E78; }
QPushButton#outlined:focus { border-color: #7C8CFF; }
QToolButton { font-size: @22px; background: #2C2E3A; border: @2px solid transparent; border-radius: @10px;
              padding: @6px; min-width: @30px; min-height: @30px; }
QToolButton:focus { border-color: #7C8CFF; }
QToolButton:disabled { background: #24252B; }
QComboBox { background: #141519; border: @1px solid #4A4B55; border-radius: @10px;
            padding: @8px @12px; min-height: @28px; }
QComboBox:focus { border: @2px solid #7C8CFF; }
QComboBox::drop-down { width: @36px; border: none; }
QComboBox::down-arrow { image: none; }
QComboBox QLineEdit { background: transparent; border: none; padding: 0; min-height: 0; }
QComboBox QAbstractItemView { background: #26272E; selection-background-color: #434ECE;
                              border: @1px solid #4A4B55; outline: none; }
QListWidget { background: #141519; border: @1px solid #4A4B55; border-radius: @10px;
              outline: none; }
QListView::item { padding: @5px @12px; }
QListView::item:selected, QListView::item:hover { background: #2F3142; }
QProgressBar { background: #141519; border: none; border-radius: @4px; max-height: @8px; }
QProgressBar::chunk { background: #7C8CFF; border-radius: @4px; }
QScrollBar:vertical { background: transparent; width: @10px; margin: 0; }
QScrollBar::handle:vertical { background: #4A4B55; border-radius: @5px; min-height: @40px; }
QScrollBar::add-line, QScrollBar::sub-line { height: 0; }
)");
    // "@Npx" is N logical pixels at this unit.
    QString out;
    out.reserve(css.size());
    for (qsizetype i = 0; i < css.size(); ++i) {
        if (css[i] == QLatin1Char('@')) {
            qsizetype j = i + 1;
            while (j < css.size() && css[j].isDigit())
                ++j;
            // Only the digits are replaced and the "px" behind them is copied as ordinary text: at
            // unit 1.5, "@19px" becomes "29px".
            out += n(css.mid(i + 1, j - i - 1).toDouble());
            // Steps back to the last digit, because the loop's own increment then moves on to the
            // character after the number.
            i = j - 1;
        } else {
            out += css[i];
        }
    }
    return out;
}

// --- SheetCard -----------------------------------------------------------------------------

SheetCard::SheetCard(QWidget* parent) : QWidget(parent) {
    // With this attribute Qt does not erase the background before painting, so paintEvent has to
    // cover the whole exposed area itself or old pixels would remain.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setObjectName(QStringLiteral("card"));
}

void SheetCard::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.fillRect(event->rect(), theme::card);
    // Drawn after the fill, which would otherwise cover it. It spans the full width, and Qt clips
    // it to the area being repainted.
    p.fillRect(QRect(0, 0, width(), 1), theme::divider);
}

// --- ChoiceBox -----------------------------------------------------------------------------

ChoiceBox::ChoiceBox(double unit, QWidget* parent) : QComboBox(parent), m_unit(unit) {}

// The style sheet turns off the arrow image of combo boxes, so the arrow is drawn here, on top of
// what the base class has painted.
void ChoiceBox::paintEvent(QPaintEvent* event) {
    QComboBox::paintEvent(event);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(isEnabled() ? theme::secondary : theme::divider, std::max(1.5, 2.2 * m_unit));
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    // The lower tip of the arrow. The arms rise 4 units from it, so the 2 units downwards centre
    // the shape in height: it runs from 2 above the middle to 2 below. At 20 units from the right
    // edge it lies inside the 36 wide drop-down area.
    const QPointF c(width() - 20 * m_unit, height() / 2.0 + 2 * m_unit);
    p.drawPolyline(QList<QPointF>{c + QPointF(-6 * m_unit, -4 * m_unit), c,
                                  c + QPointF(6 * m_unit, -4 * m_unit)});
}

// --- ToggleSwitch --------------------------------------------------------------------------

ToggleSwitch::ToggleSwitch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
}

// sizeHint depends on the unit, so the layout must be told as well as the picture renewed.
void ToggleSwitch::setUnit(double unit) {
    m_unit = unit;
    updateGeometry();
    update();
}

// Larger than the 52 x 28 track painted inside it, to leave room for the focus ring, which reaches
// 3 units beyond the track on each side: 28 + 2 * 3 = 34.
QSize ToggleSwitch::sizeHint() const {
    return QSize(px(m_unit, 60), px(m_unit, 34));
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QSizeF track(px(m_unit, 52), px(m_unit, 28));
    const QRectF r(QPointF((width() - track.width()) / 2, (height() - track.height()) / 2), track);
    const double radius = r.height() / 2;
    const bool on = isChecked();
    QColor trackColor = on ? theme::primary : QColor(74, 75, 85);
    QColor thumbColor = on ? Qt::white : QColor(190, 191, 200);
    // A disabled switch keeps its on or off colours and just fades them, so its state can still be
    // read.
    if (!isEnabled()) {
        trackColor.setAlpha(90);
        thumbColor.setAlpha(120);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(trackColor);
    p.drawRoundedRect(r, radius, radius);
    // The thumb keeps a margin of 4 units to the track. At unit 1 its diameter is 28 - 8 = 20, and
    // it starts 4 from the track's left edge when off and 52 - 4 - 20 = 28 when on.
    const double d = r.height() - 2 * px(m_unit, 4);
    const double x = on ? r.right() - px(m_unit, 4) - d : r.left() + px(m_unit, 4);
    p.setBrush(thumbColor);
    p.drawEllipse(QRectF(x, r.top() + px(m_unit, 4), d, d));
    if (hasFocus())
        paintFocusRing(p, r.adjusted(-3 * m_unit, -3 * m_unit, 3 * m_unit, 3 * m_unit), m_unit,
                       radius + 3 * m_unit);
}

// --- SectionTile ---------------------------------------------------------------------------

SectionTile::SectionTile(SettingsSection section, QWidget* parent)
    : QAbstractButton(parent), m_section(section) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // Makes Qt repaint the tile when the pointer enters or leaves; paintEvent reads underMouse()
    // and would otherwise show a stale highlight.
    setAttribute(Qt::WA_Hover);
}

void SectionTile::setUnit(double unit) {
    m_unit = unit;
    updateGeometry();
    update();
}

// May be called freely with unchanged texts, which cost neither a layout pass nor a repaint. The
// title is kept as the button's own text, the other two in members.
void SectionTile::setTexts(const QString& title, const QString& summary,
                           const QString& secondLine) {
    if (title == text() && summary == m_summary && secondLine == m_secondLine)
        return;
    // Must be worked out before the members are overwritten. The height depends on whether there
    // is a second line, not on its words, so a new wording alone needs no new layout.
    const bool linesChanged = secondLine.isEmpty() != m_secondLine.isEmpty();
    setText(title);
    m_summary = summary;
    m_secondLine = secondLine;
    // The summary and second line are merely painted, so a screen reader learns of them through
    // this description.
    setAccessibleDescription(secondLine.isEmpty() ? summary
                                                  : summary + QLatin1Char('\n') + secondLine);
    if (linesChanged)
        updateGeometry();
    update();
}

// 74 logical pixels high with one summary line, 94 with a second one.
QSize SectionTile::sizeHint() const {
    const double lines = m_secondLine.isEmpty() ? 0 : 20;
    return QSize(px(m_unit, 400), px(m_unit, 74 + lines));
}

void SectionTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double u = m_unit;
    const QRectF r = rect();
    // Pressed takes precedence over hovered, since a tile held down by the mouse is usually both.
    if (isDown() || underMouse()) {
        p.setPen(Qt::NoPen);
        p.setBrush(isDown() ? QColor(53, 56, 73) : QColor(44, 46, 58));
        p.drawRoundedRect(r.adjusted(2 * u, 2 * u, -2 * u, -2 * u), 12 * u, 12 * u);
    }
    const double iconSize = 28 * u;
    const QRectF icon(16 * u, (r.height() - iconSize) / 2, iconSize, iconSize);
    paintSectionIcon(p, m_section, icon, theme::primary);

    // The text gets what icon and chevron leave over. In a tile 400 wide at unit 1 the icon ends
    // at 44, the text starts at 62 and has 400 - 62 - 36 = 302. The lower limit of 0 keeps a very
    // narrow tile from passing a negative width to the eliding.
    const double textLeft = icon.right() + 18 * u;
    const double chevronWidth = 36 * u;
    const double textWidth = std::max(0.0, r.width() - textLeft - chevronWidth);
    const QFont titleFont = sheetFont(u, 20, true);
    const QFont summaryFont = sheetFont(u, 16);
    const QFont smallFont = sheetFont(u, 14);
    const QFontMetricsF tm(titleFont), sm(summaryFont), xm(smallFont);
    // The height of all lines with their gaps is summed first, so that the block can be centred as
    // a whole, with or without the second line.
    double block = tm.height() + 2 * u + sm.height();
    if (!m_secondLine.isEmpty())
        block += 2 * u + xm.height();
    double y = (r.height() - block) / 2;

    p.setFont(titleFont);
    p.setPen(theme::text);
    // drawText at a point takes the baseline, not the top of the line, hence the added ascent.
    p.drawText(QPointF(textLeft, y + tm.ascent()),
               tm.elidedText(text(), Qt::ElideRight, textWidth));
    y += tm.height() + 2 * u;
    p.setFont(summaryFont);
    p.setPen(theme::secondary);
    p.drawText(QPointF(textLeft, y + sm.ascent()),
               sm.elidedText(m_summary, Qt::ElideRight, textWidth));
    if (!m_secondLine.isEmpty()) {
        y += sm.height() + 2 * u;
        p.setFont(smallFont);
        p.drawText(QPointF(textLeft, y + xm.ascent()),
                   xm.elidedText(m_secondLine, Qt::ElideRight, textWidth));
    }

    // Chevron.
    QPen pen(theme::secondary, std::max(1.5, 2.2 * u));
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    // The middle of the chevron, 22 units from the right edge. Its arms reach 4 units to either
    // side, so it stays within the 36 kept free of text.
    const QPointF c(r.right() - chevronWidth / 2 - 4 * u, r.center().y());
    p.drawPolyline(QList<QPointF>{c + QPointF(-4 * u, -8 * u), c + QPointF(4 * u, 0),
                                  c + QPointF(-4 * u, 8 * u)});
    if (hasFocus())
        paintFocusRing(p, r.adjusted(2 * u, 2 * u, -2 * u, -2 * u), u, 12 * u);
}

// --- ColorSwatch ---------------------------------------------------------------------------

ColorSwatch::ColorSwatch(lumora::Color color, QSize logicalSize, bool showsHex, QWidget* parent)
    : QAbstractButton(parent), m_color(color), m_logicalSize(logicalSize), m_showsHex(showsHex) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // The swatch has no text of its own, so its hex value serves as its accessible name; setColor
    // has to keep the two in step.
    setAccessibleName(shortColorHex(color));
}

void ColorSwatch::setUnit(double unit) {
    m_unit = unit;
    updateGeometry();
    update();
}

void ColorSwatch::setColor(lumora::Color color) {
    if (color == m_color)
        return;
    m_color = color;
    setAccessibleName(shortColorHex(color));
    update();
}

void ColorSwatch::setMarked(bool marked) {
    m_marked = marked;
    update();
}

QSize ColorSwatch::sizeHint() const {
    return QSize(px(m_unit, m_logicalSize.width()), px(m_unit, m_logicalSize.height()));
}

void ColorSwatch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double u = m_unit;
    // Marking is shown by a thicker border in the accent colour. The size hint does not depend on
    // it, so setMarked needs a repaint but no new layout.
    const double border = m_marked ? 3 * u : std::max(1.0, u);
    // A stroke lies half on each side of its path, so the path is moved in by half the border: 1.5
    // pixels for a marked swatch at unit 1. Otherwise the widget's edge would cut off the outer
    // half.
    const QRectF r = QRectF(rect()).adjusted(border / 2, border / 2, -border / 2, -border / 2);
    QColor fill = toQColor(m_color);
    // Scales the colour's own alpha instead of replacing it, so a half transparent colour drops
    // from 0.5 to 0.175 and stays fainter than an opaque one.
    if (!isEnabled())
        fill.setAlphaF(fill.alphaF() * 0.35);
    p.setBrush(fill);
    p.setPen(
        QPen(m_marked ? theme::primary : QColor(255, 255, 255, isEnabled() ? 70 : 30), border));
    p.drawRoundedRect(r, 8 * u, 8 * u);
    if (m_showsHex) {
        p.setFont(sheetFont(u, 12));
        // Black or white is chosen from the colour itself, not from the faded fill of a disabled
        // swatch.
        QColor ink = prefersDarkText(m_color) ? Qt::black : Qt::white;
        if (!isEnabled())
            ink.setAlpha(110);
        p.setPen(ink);
        p.drawText(r, Qt::AlignCenter, shortColorHex(m_color));
    }
    if (hasFocus())
        paintFocusRing(p, QRectF(rect()), u, 9 * u);
}

// --- icons ---------------------------------------------------------------------------------

void paintSectionIcon(QPainter& p, SettingsSection section, const QRectF& box,
                      const QColor& color) {
    // The icons are drawn on a 24 x 24 grid that is scaled to the box, and the pen scales along:
    // in a box of 28 the 1.8 wide stroke becomes 2.1. Saving and restoring keeps this
    // transformation, pen and brush from leaking into what the caller paints next, so no case may
    // return early.
    p.save();
    p.translate(box.topLeft());
    p.scale(box.width() / 24.0, box.height() / 24.0);
    QPen pen(color, 1.8);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (section) {
    case SettingsSection::Internet: // globe
        p.drawEllipse(QRectF(2, 2, 20, 20));
        p.drawEllipse(QRectF(7.5, 2, 9, 20));
        p.drawLine(QPointF(2, 12), QPointF(22, 12));
        p.drawLine(QPointF(4, 7), QPointF(20, 7));
        p.drawLine(QPointF(4, 17), QPointF(20, 17));
        break;
    case SettingsSection::LocalNetwork: // three connected boxes
        p.drawRoundedRect(QRectF(9, 2, 6, 5), 1, 1);
        p.drawRoundedRect(QRectF(2, 17, 6, 5), 1, 1);
        p.drawRoundedRect(QRectF(16, 17, 6, 5), 1, 1);
        p.drawLine(QPointF(12, 7), QPointF(12, 12));
        p.drawPolyline(QList<QPointF>{{5, 17}, {5, 12}, {19, 12}, {19, 17}});
        break;
    case SettingsSection::ProjectionImage: // crop marks
        p.drawPolyline(QList<QPointF>{{6, 2}, {6, 18}, {22, 18}});
        p.drawPolyline(QList<QPointF>{{2, 6}, {18, 6}, {18, 22}});
        break;
    case SettingsSection::ProjectionFilters: { // funnel
        QPainterPath funnel;
        funnel.moveTo(3, 4);
        funnel.lineTo(21, 4);
        funnel.lineTo(14, 12.5);
        funnel.lineTo(14, 20);
        funnel.lineTo(10, 18);
        funnel.lineTo(10, 12.5);
        funnel.closeSubpath();
        p.drawPath(funnel);
        break;
    }
    case SettingsSection::LocalColors: { // palette
        QPainterPath palette;
        palette.moveTo(12, 2);
        palette.cubicTo(5, 2, 2, 7, 2, 12);
        palette.cubicTo(2, 18, 7, 22, 12, 22);
        palette.cubicTo(14, 22, 14, 19, 13, 18);
        palette.cubicTo(12, 16.5, 13.5, 15, 15, 15);
        palette.lineTo(18, 15);
        palette.cubicTo(20.5, 15, 22, 13, 22, 11);
        palette.cubicTo(22, 6, 17.5, 2, 12, 2);
        p.drawPath(palette);
        // The outline above is drawn without a fill; the brush is set just for the three paint
        // dots.
        p.setBrush(color);
        for (const QPointF c : {QPointF(7, 11), QPointF(9, 6.5), QPointF(14.5, 6.5)})
            p.drawEllipse(c, 1.3, 1.3);
        break;
    }
    case SettingsSection::General: // sliders
        for (int i = 0; i < 3; ++i) {
            const double y = 5 + i * 7;
            const double knob = i == 1 ? 15 : (i == 0 ? 8 : 11);
            p.drawLine(QPointF(3, y), QPointF(21, y));
            // Each knob is filled with a dark tone so that the slider line beneath does not show
            // through, then the brush is cleared again.
            p.setBrush(QColor(30, 31, 36));
            p.drawEllipse(QPointF(knob, y), 2.4, 2.4);
            p.setBrush(Qt::NoBrush);
        }
        break;
    case SettingsSection::SystemActions: // power
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. From
        // 120 over 300 degrees the arc ends at 60, which leaves a gap of 60 degrees at the top for
        // the vertical stroke.
        p.drawArc(QRectF(3.5, 4, 17, 17), 120 * 16, 300 * 16);
        p.drawLine(QPointF(12, 2), QPointF(12, 11));
        break;
    case SettingsSection::Camera: // video camera
        p.drawRoundedRect(QRectF(2, 6, 14, 12), 2, 2);
        p.drawPolygon(QList<QPointF>{{16, 10.5}, {22, 7}, {22, 17}, {16, 13.5}});
        break;
    }
    p.restore();
}

// Returns true when the key was used up; on false the caller should pass the event on. Both
// callbacks are called without a check, so neither may be empty.
bool handleModalKey(QKeyEvent* event, QWidget* scope, const std::function<void()>& dismiss,
                    const std::function<void()>& enter) {
    switch (event->key()) {
    case Qt::Key_Escape:
        dismiss();
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        auto* button = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
        // Enter clicks the focused button if it lies within scope, which includes tiles and
        // swatches as they are buttons too. A switch is excepted: there Enter runs the default
        // action instead of flipping it. With the focus elsewhere, enter() runs as well.
        if (button && scope->isAncestorOf(button) && !qobject_cast<ToggleSwitch*>(button))
            button->click();
        else
            enter();
        return true;
    }
    default:
        return false;
    }
}

// --- focus ---------------------------------------------------------------------------------

bool focusWithin(QWidget* root, bool next) {
    QList<QWidget*> chain;
    QWidget* w = root;
    do {
        // Qt's focus chain is a ring through the whole window, so the walk starts at root, picks
        // out its descendants and ends when it comes back round.
        w = w->nextInFocusChain();
        // Visibility is judged relative to root. Widgets with a focus proxy are skipped: the focus
        // would land on the proxy, so the lookup of the current position would not find them.
        if (w != root && root->isAncestorOf(w) && w->isVisibleTo(root) && w->isEnabled() &&
            (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy())
            chain.append(w);
    } while (w != root);
    if (chain.isEmpty())
        return true;
    const qsizetype at = chain.indexOf(QApplication::focusWidget());
    qsizetype target;
    // The focus is outside root or on a widget that was skipped: start at the first going forward,
    // at the last going back.
    if (at < 0)
        target = next ? 0 : chain.size() - 1;
    else
        target = (at + (next ? 1 : chain.size() - 1)) % chain.size();
    chain[target]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

// --- OverlayDialog ---------------------------------------------------------------------------

OverlayDialog::OverlayDialog(QWidget* over, std::function<void(std::optional<int>)> done)
    : QWidget(over), m_done(std::move(done)) {
    setAttribute(Qt::WA_NoSystemBackground);
    // Lets eventFilter notice when the covered widget changes size, as no layout manages the
    // dialog.
    over->installEventFilter(this);
}

// Shows a dialog over the given widget and returns at once; the answer comes later through done,
// with the pressed button's result or none when dismissed. The covered widget owns the dialog,
// which also deletes itself after finishing, so a caller should not hold on to a plain pointer.
OverlayDialog* OverlayDialog::open(QWidget* over, const QString& title, const QString& text,
                                   const QList<Button>& buttons,
                                   std::function<void(std::optional<int>)> done, QWidget* content) {
    auto* dialog = new OverlayDialog(over, std::move(done));
    const double u = sheetUnit(over->window()->size());
    dialog->setStyleSheet(sheetStyleSheet(u));
    dialog->setObjectName(QStringLiteral("overlayDialog"));

    auto* card = new QFrame(dialog);
    card->setObjectName(QStringLiteral("dialogCard"));
    dialog->m_card = card;
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(px(u, 24), px(u, 22), px(u, 24), px(u, 18));
    layout->setSpacing(px(u, 14));
    auto* titleLabel = new QLabel(title, card);
    titleLabel->setObjectName(QStringLiteral("sectionTitle"));
    titleLabel->setWordWrap(true);
    layout->addWidget(titleLabel);
    if (!text.isEmpty()) {
        auto* textLabel = new QLabel(text, card);
        textLabel->setObjectName(QStringLiteral("dialogText"));
        textLabel->setWordWrap(true);
        textLabel->setTextFormat(Qt::PlainText);
        layout->addWidget(textLabel);
    }
    if (content) {
        // The card becomes the owner, so the content is destroyed together with the dialog.
        content->setParent(card);
        layout->addWidget(content, 0, Qt::AlignHCenter);
    }
    auto* row = new QHBoxLayout;
    row->addStretch();
    for (const Button& b : buttons) {
        auto* button = new QPushButton(b.text, card);
        if (b.filled)
            button->setObjectName(QStringLiteral("filled"));
        // An explicit default wins over a filled button wherever it stands, and the first filled
        // one counts while nothing has been chosen. With a plain Cancel followed by a filled Save,
        // Enter presses Save.
        if (b.isDefault || (b.filled && !dialog->m_default))
            dialog->m_default = button;
        // Copied because b refers into the caller's list, which may be gone by the time the button
        // is clicked.
        const int result = b.result;
        connect(button, &QPushButton::clicked, dialog,
                [dialog, result] { dialog->finish(result); });
        row->addWidget(button);
    }
    // With neither a default nor a filled button, the last push button of the card is taken. The
    // buttons were created as the card's children, so they are found although their row joins the
    // layout just below.
    if (!dialog->m_default && !buttons.isEmpty())
        dialog->m_default = card->findChildren<QPushButton*>().last();
    layout->addLayout(row);

    dialog->place();
    dialog->show();
    dialog->raise();
    // Without any button the dialog itself takes the focus, so that Escape still reaches
    // keyPressEvent.
    if (dialog->m_default)
        dialog->m_default->setFocus(Qt::OtherFocusReason);
    else
        dialog->setFocus(Qt::OtherFocusReason);
    return dialog;
}

// Covers the parent and centres the card in it. The unit comes from the window, but the limits
// come from the parent, which may be smaller: at unit 1 the card is 560 wide, or 500 - 32 = 468
// over a parent of 500.
void OverlayDialog::place() {
    auto* over = parentWidget();
    setGeometry(over->rect());
    const double u = sheetUnit(window()->size());
    const int width = std::min(px(u, 560), std::max(1, over->width() - px(u, 32)));
    // The width is fixed before the height is asked for, because the word-wrapped labels need more
    // lines, and so more height, in a narrower card.
    m_card->setFixedWidth(width);
    m_card->adjustSize();
    const QSize size(width, std::min(m_card->sizeHint().height(), over->height() - px(u, 32)));
    m_card->setGeometry(QRect(
        QPoint((over->width() - size.width()) / 2, (over->height() - size.height()) / 2), size));
}

// Every way out ends here, and the flag makes sure that done is called no more than once, even if
// a second click or key arrives before the deletion.
void OverlayDialog::finish(std::optional<int> result) {
    if (m_finished)
        return;
    m_finished = true;
    hide();
    // Deletion is deferred because this can run inside a click of one of the dialog's own buttons,
    // which must outlive its signal.
    deleteLater();
    // The one who opened it may close what lies beneath in `done`; nothing of us is used after.
    if (auto done = std::exchange(m_done, {}))
        done(result);
}

void OverlayDialog::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), theme::scrim);
}

void OverlayDialog::mousePressEvent(QMouseEvent* event) {
    // Presses that the card's children ignore arrive here too, so the position decides whether it
    // was beside the card. The event is not handed on, which keeps it from the widget underneath.
    if (!m_card->geometry().contains(event->position().toPoint()))
        finish(std::nullopt);
}

void OverlayDialog::keyPressEvent(QKeyEvent* event) {
    // Clicks the button instead of calling finish, so Enter takes the same path as the mouse and a
    // disabled default does nothing.
    const auto pressDefault = [this] {
        if (m_default)
            m_default->click();
    };
    if (!handleModalKey(
            event, this, [this] { finish(std::nullopt); }, pressDefault))
        QWidget::keyPressEvent(event);
}

bool OverlayDialog::focusNextPrevChild(bool next) {
    return focusWithin(this, next);
}

// Follows the parent's resizing. The event is just observed and goes on to the parent as usual.
bool OverlayDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    return QWidget::eventFilter(watched, event);
}

} // namespace lanternix
