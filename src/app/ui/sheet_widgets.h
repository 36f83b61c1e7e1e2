#pragma once

#include "app/ui/settings_draft.h"
#include "core/model/color.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QKeyEvent;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace lanternix {

// Sizes of the settings screen follow the window, not fixed pixels: one unit is a logical pixel
// on a 1280 x 720 window and grows with it, so a 3840 x 2160 screen shows the same picture three
// times larger, legible from a step back.
double sheetUnit(QSize window);
// The dark theme of every widget of the settings screen at a unit.
QString sheetStyleSheet(double unit);

// The theme's colours, shared by the widgets that paint themselves.
namespace theme {
inline const QColor card{30, 31, 36};
inline const QColor surface{40, 41, 48};
inline const QColor text{237, 237, 240};
inline const QColor secondary{170, 172, 182};
inline const QColor primary{124, 140, 255};
inline const QColor divider{62, 63, 72};
inline const QColor scrim{0, 0, 0, 150};
} // namespace theme

// The body of a sheet: opaque, painting all of itself, so that a change on it never has the
// projection beneath repainted.
class SheetCard : public QWidget {
    Q_OBJECT
public:
    explicit SheetCard(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A drop-down whose arrow grows with the screen like the rest of the sheet.
class ChoiceBox : public QComboBox {
    Q_OBJECT
public:
    explicit ChoiceBox(double unit, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_unit;
};

// An on/off switch: a rounded track with a thumb that sits right when on. Space toggles it.
class ToggleSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit ToggleSwitch(QWidget* parent = nullptr);
    void setUnit(double unit);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_unit = 1.0;
};

// One tile of the main sheet: the section's icon, title, summary (and an optional second line)
// and a chevron. A click, Space or Enter opens the section.
class SectionTile : public QAbstractButton {
    Q_OBJECT
public:
    SectionTile(SettingsSection section, QWidget* parent = nullptr);
    SettingsSection section() const { return m_section; }
    void setUnit(double unit);
    void setTexts(const QString& title, const QString& summary, const QString& secondLine = {});
    const QString& summary() const { return m_summary; }
    const QString& secondLine() const { return m_secondLine; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SettingsSection m_section;
    double m_unit = 1.0;
    QString m_summary;
    QString m_secondLine;
};

// A colour shown as a rounded swatch with its "#RRGGBB" written on it; a button, so that the
// colour section's swatches and the picker's are focusable and clickable alike.
class ColorSwatch : public QAbstractButton {
    Q_OBJECT
public:
    ColorSwatch(lumora::Color color, QSize logicalSize, bool showsHex, QWidget* parent = nullptr);
    void setUnit(double unit);
    void setColor(lumora::Color color);
    lumora::Color color() const { return m_color; }
    // The picker marks the current colour with a thick border.
    void setMarked(bool marked);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    lumora::Color m_color;
    QSize m_logicalSize;
    bool m_showsHex;
    bool m_marked = false;
    double m_unit = 1.0;
};

// Paints a section's line icon into a square.
void paintSectionIcon(QPainter& painter, SettingsSection section, const QRectF& box,
                      const QColor& color);

// Escape and Enter on a modal part of the screen: Escape runs `dismiss`; Enter presses the focused
// button inside `scope` (a switch stays as it is) and otherwise runs `enter`. False for any other
// key, which the caller handles.
bool handleModalKey(QKeyEvent* event, QWidget* scope, const std::function<void()>& dismiss,
                    const std::function<void()>& enter);

// Keeps Tab and Shift+Tab among the focusable widgets inside `root`: an overlay is modal within
// the window, so the keyboard never wanders to what lies beneath it.
bool focusWithin(QWidget* root, bool next);

// A modal card over the part of the window it covers, dimming the rest: the settings screen's
// dialogs, and the home page's shutdown questions. It never opens a window of its own (the
// receiver usually runs without a window manager). Escape or a tap beside the card dismisses it
// without an answer; Enter presses the default button.
class OverlayDialog : public QWidget {
    Q_OBJECT
public:
    struct Button {
        QString text;
        int result = 0;
        bool filled = false;
        // Focused at first and pressed by Enter; otherwise the filled button is.
        bool isDefault = false;
    };
    // Runs `done` once with the chosen button's result, or with none when dismissed. When
    // `over` goes away first, `done` never runs.
    static OverlayDialog* open(QWidget* over, const QString& title, const QString& text,
                               const QList<Button>& buttons,
                               std::function<void(std::optional<int>)> done,
                               QWidget* content = nullptr);
    // Ends the dialog with a result, as a button of the content would.
    void finish(std::optional<int> result);
    QWidget* card() const { return m_card; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    OverlayDialog(QWidget* over, std::function<void(std::optional<int>)> done);
    void place();

    QWidget* m_card = nullptr;
    QPushButton* m_default = nullptr;
    std::function<void(std::optional<int>)> m_done;
    bool m_finished = false;
};

} // namespace lanternix
