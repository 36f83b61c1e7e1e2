/*
 * Finds the screen that a text asks for and puts a window on it. The text is parsed into a number,
 * a rectangle or a name; findScreen gathers the names and geometries of the connected screens,
 * lets resolveScreen pick an index from them and maps it back to the QScreen. The other functions
 * describe screens as text, tell how the window system treats placement and show a frameless
 * window.
 */
#include "app/screen_choice.h"

#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>
#include <QStringList>
#include <QWidget>
#include <algorithm>

namespace lanternix {

// "1" becomes an index, "1920x1080+1920+0" a rectangle with its corner at (1920, 0), and other
// text, such as "HDMI-1", a name. As numbers are tried first, a screen whose name is a plain
// number can't be chosen by name.
ScreenChoice ScreenChoice::parse(const QString& text) {
    ScreenChoice choice;
    choice.text = text;
    bool isIndex = false;
    const int index = text.toInt(&isIndex);
    if (isIndex) {
        choice.kind = Kind::Index;
        choice.index = index;
        return choice;
    }
    static const QRegularExpression geometry(
        QStringLiteral("^(\\d{1,5})[xX](\\d{1,5})([+-]\\d{1,6})([+-]\\d{1,6})$"));
    const QRegularExpressionMatch m = geometry.match(text.trimmed());
    if (m.hasMatch()) {
        const int w = m.captured(1).toInt();
        const int h = m.captured(2).toInt();
        // A rectangle without area, such as "0x1080+0+0", falls through and is kept as a name.
        if (w > 0 && h > 0) {
            choice.kind = Kind::Geometry;
            choice.geometry = QRect(m.captured(3).toInt(), m.captured(4).toInt(), w, h);
            return choice;
        }
    }
    choice.kind = Kind::Name;
    choice.name = text;
    return choice;
}

std::optional<qsizetype> resolveScreen(const ScreenChoice& choice,
                                       const QList<ScreenFacts>& screens) {
    switch (choice.kind) {
    case ScreenChoice::Kind::Index:
        // "-1" parses as an index too, so the lower bound matters as much as the upper.
        if (choice.index >= 0 && choice.index < screens.size())
            return choice.index;
        return std::nullopt;
    case ScreenChoice::Kind::Name:
        for (qsizetype i = 0; i < screens.size(); ++i) {
            if (screens[i].name == choice.name)
                return i;
        }
        return std::nullopt;
    case ScreenChoice::Kind::Geometry:
        for (qsizetype i = 0; i < screens.size(); ++i) {
            // The centre decides, so the rectangle need not match a screen: 800x600+1900+0 has its
            // centre at x = 2299 and picks a second screen starting at 1920. Where screens
            // overlap, the first in the list wins.
            if (screens[i].geometry.contains(choice.geometry.center()))
                return i;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

QScreen* findScreen(const ScreenChoice& choice) {
    const QList<QScreen*> screens = QGuiApplication::screens();
    QList<ScreenFacts> facts;
    for (const QScreen* s : screens)
        facts.append({s->name(), s->geometry()});
    // The index fits the screens list because the facts were appended in the same order.
    const std::optional<qsizetype> found = resolveScreen(choice, facts);
    return found ? screens[*found] : nullptr;
}

QString screenLabel(const QScreen* screen) {
    if (!screen->name().isEmpty())
        return screen->name();
    // Counts from 0, like the index that parse accepts.
    return QStringLiteral("number %1").arg(QGuiApplication::screens().indexOf(screen));
}

QString describeScreen(const QScreen* screen) {
    const QRect g = screen->geometry();
    // A negative number brings its own sign, so only the others get a "+": a 1920x1080 screen left
    // of the main one reads "1920x1080-1920+0", a form parse understands.
    return QStringLiteral("%1 (%2x%3%4%5)")
        .arg(screenLabel(screen))
        .arg(g.width())
        .arg(g.height())
        .arg(g.x() < 0 ? QString::number(g.x()) : QLatin1Char('+') + QString::number(g.x()))
        .arg(g.y() < 0 ? QString::number(g.y()) : QLatin1Char('+') + QString::number(g.y()));
}

QString screenNames() {
    QStringList names;
    for (const QScreen* s : QGuiApplication::screens())
        names << screenLabel(s);
    return names.join(QStringLiteral(", "));
}

bool windowsArePlaced() {
    // Wayland doesn't let a client position its own top-level windows, so a requested rectangle
    // has no effect there.
    return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

bool placedOverRectangle(const ScreenChoice& choice) {
    return choice.kind == ScreenChoice::Kind::Geometry && windowsArePlaced();
}

bool throughXwayland() {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return false;
    // An X11 client in a session with a Wayland display is served by Xwayland; the output names
    // below also catch a process started without this variable.
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return true;
    // Xwayland names its outputs XWAYLAND0, XWAYLAND1, ...
    const QList<QScreen*> screens = QGuiApplication::screens();
    return std::any_of(screens.begin(), screens.end(), [](const QScreen* s) {
        return s->name().startsWith(QLatin1String("XWAYLAND"));
    });
}

void showFullScreenOn(QWidget& window, QScreen* screen) {
    // Changing the flags of a visible window can hide it, so showing comes last.
    window.setWindowFlag(Qt::FramelessWindowHint);
    if (screen) {
        window.setScreen(screen);
        window.setGeometry(screen->geometry());
    }
    window.showFullScreen();
}

void showOver(QWidget& window, const QRect& geometry) {
    window.setWindowFlag(Qt::FramelessWindowHint);
    window.setGeometry(geometry);
    window.show();
}

} // namespace lanternix
