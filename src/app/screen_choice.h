#pragma once

#include <QList>
#include <QRect>
#include <QString>
#include <optional>

class QScreen;
class QWidget;

namespace lanternix {

// Where a projection window is asked to go (on the command line, or by a setting that takes the
// same text): a screen by its number in the system's list or by its name, or a rectangle of the
// desktop (WIDTHxHEIGHT+X+Y) for trials and tests where several outputs appear to the program as
// one wide screen. Where the window system does not let a program place its windows (Wayland), a
// rectangle stands for the screen that holds it.
struct ScreenChoice {
    enum class Kind { Index, Name, Geometry };

    Kind kind = Kind::Index;
    int index = 0;
    QString name;
    QRect geometry;
    // As the user typed it, for messages.
    QString text;

    // A whole number is a screen number, WxH+X+Y (offsets may be negative, sides at least 1) a
    // rectangle, anything else a name.
    static ScreenChoice parse(const QString& text);

    friend bool operator==(const ScreenChoice&, const ScreenChoice&) = default;
};

// What a choice is resolved against: one screen as the system reports it.
struct ScreenFacts {
    QString name;
    QRect geometry;
};

// The position in `screens` of the screen the choice names; for a rectangle, the screen that
// holds its centre. None when no screen matches.
std::optional<qsizetype> resolveScreen(const ScreenChoice& choice,
                                       const QList<ScreenFacts>& screens);

// The same against the system's screens of this moment.
QScreen* findScreen(const ScreenChoice& choice);

// A screen as messages name it: its name, or its number when the system gives it none.
QString screenLabel(const QScreen* screen);

// A screen with its rectangle of the desktop, for messages: "HDMI-1 (1920x1080+1920+0)".
QString describeScreen(const QScreen* screen);

// The names of the system's screens, comma-separated, for messages.
QString screenNames();

// Whether the window system lets a program put a window at a place of the desktop. X does;
// Wayland leaves that to the compositor, which takes only a screen (output) for full screen.
bool windowsArePlaced();

// Whether a rectangle choice is shown over exactly that rectangle (where windows are placed);
// otherwise it goes full screen on the screen that holds it.
bool placedOverRectangle(const ScreenChoice& choice);

// Running on X through a Wayland compositor's Xwayland: the compositor may put the window on an
// output of its own choosing (wlroots compositors such as sway put it on the focused one).
bool throughXwayland();

// Shows `window` frameless over the whole of `screen`; without a window manager full-screen alone
// leaves a small window, so the screen's geometry is taken first. Frameless whatever the window
// system makes of the request: a compositor that answers "maximised" instead (a kiosk's) would
// otherwise get a title bar drawn by the toolkit, and a window smaller than the screen.
void showFullScreenOn(QWidget& window, QScreen* screen);

// Shows `window` frameless over exactly `geometry` of the desktop, not full screen, so that a
// window manager does not stretch it over the whole screen.
void showOver(QWidget& window, const QRect& geometry);

} // namespace lanternix
