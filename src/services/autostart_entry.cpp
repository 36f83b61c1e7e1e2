#include "services/autostart_entry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <algorithm>

namespace lumora {

namespace {

// The key that tells the program's own entries from anyone else's.
constexpr char kOwnKey[] = "X-Lanternix-Autostart";

// One argument of an Exec line: quoted when it holds a character the desktop entry format
// reserves, with the characters that quoting does not protect escaped inside the quotes; a
// percent sign is written twice so that it is no field code.
QString execArgument(const QString& argument) {
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    const bool quote =
        argument.isEmpty() ||
        std::any_of(argument.begin(), argument.end(), [](QChar c) { return reserved.contains(c); });
    QString out;
    if (quote) {
        out += QLatin1Char('"');
        for (QChar c : argument) {
            if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
                c == QLatin1Char('\\'))
                out += QLatin1Char('\\');
            out += c;
        }
        out += QLatin1Char('"');
    } else {
        out = argument;
    }
    return out.replace(QLatin1Char('%'), QStringLiteral("%%"));
}

// A value of the format's string type: backslashes and control characters escaped.
QString stringValue(const QString& value) {
    QString out;
    for (QChar c : value) {
        if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else if (c == QLatin1Char('\t'))
            out += QStringLiteral("\\t");
        else if (c == QLatin1Char('\r'))
            out += QStringLiteral("\\r");
        else
            out += c;
    }
    return out;
}

// The keys of the main group, as written (later lines win, as desktops read them).
struct EntryKeys {
    bool ours = false;
    bool switchedOff = false;
};

EntryKeys readKeys(const QByteArray& bytes) {
    EntryKeys keys;
    bool inMain = false;
    for (const QByteArray& raw : bytes.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith('[')) {
            inMain = line == "[Desktop Entry]";
            continue;
        }
        const qsizetype eq = line.indexOf('=');
        if (!inMain || eq <= 0)
            continue;
        const QByteArray key = line.left(eq).trimmed();
        const QByteArray value = line.mid(eq + 1).trimmed();
        if (key == kOwnKey)
            keys.ours = value == "true";
        else if (key == "Hidden")
            keys.switchedOff = value == "true";
        else if (key == "X-GNOME-Autostart-enabled")
            keys.switchedOff = value == "false";
    }
    return keys;
}

} // namespace

QString AutostartEntry::userEntryPath() {
    // The same folder as QSettings' user scope, so both follow XDG_CONFIG_HOME together.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/lanternix.desktop");
}

AutostartEntry::AutostartEntry(QString filePath, QString program)
    : m_filePath(std::move(filePath)), m_program(std::move(program)) {}

QString AutostartEntry::program() const {
    return m_program.isEmpty() ? QCoreApplication::applicationFilePath() : m_program;
}

AutostartEntry::State AutostartEntry::state() const {
    // A folder in its place starts nothing; a file that cannot be read may well start something.
    if (!QFileInfo(m_filePath).isFile())
        return State::Missing;
    QFile file(m_filePath);
    if (!file.open(QIODevice::ReadOnly))
        return State::Foreign;
    const EntryKeys keys = readKeys(file.readAll());
    if (keys.switchedOff)
        return State::SwitchedOff;
    return keys.ours ? State::Ours : State::Foreign;
}

bool AutostartEntry::starts() const {
    const State s = state();
    return s == State::Ours || s == State::Foreign;
}

QByteArray AutostartEntry::contents(const QString& program) {
    const QString text =
        QStringLiteral("[Desktop Entry]\n"
                       "Type=Application\n"
                       "Name=Lanternix\n"
                       "Name[hu]=Lanterníx\n"
                       "Comment=Shows the song projection from the start of the session\n"
                       "Comment[hu]=A munkamenet kezdetétől mutatja az énekvetítést\n"
                       "Exec=%1\n"
                       "TryExec=%2\n"
                       "Icon=lanternix\n"
                       "Terminal=false\n"
                       "X-GNOME-Autostart-enabled=true\n"
                       "%3=true\n")
            .arg(stringValue(execArgument(program)), stringValue(program), QLatin1String(kOwnKey));
    return text.toUtf8();
}

QString AutostartEntry::enable() const {
    const QString wanted = program();
    if (wanted.isEmpty())
        return QStringLiteral("autostart entry %1 not written: no program to start")
            .arg(m_filePath);
    const QByteArray bytes = contents(wanted);
    switch (state()) {
    case State::Foreign:
        return {};
    case State::Ours: {
        QFile file(m_filePath);
        if (file.open(QIODevice::ReadOnly) && file.readAll() == bytes)
            return {};
        break;
    }
    case State::Missing:
    case State::SwitchedOff:
        break;
    }
    const QString folder = QFileInfo(m_filePath).absolutePath();
    if (!QDir().mkpath(folder))
        return QStringLiteral("autostart entry %1 not written: cannot create the folder %2")
            .arg(m_filePath, folder);
    QSaveFile file(m_filePath);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return QStringLiteral("autostart entry %1 not written: %2")
            .arg(m_filePath, file.errorString());
    return {};
}

QString AutostartEntry::disable() const {
    const QFileInfo info(m_filePath);
    if (!info.exists() && !info.isSymLink())
        return {};
    QFile file(m_filePath);
    if (!file.remove())
        return QStringLiteral("autostart entry %1 not removed: %2")
            .arg(m_filePath, file.errorString());
    return {};
}

} // namespace lumora
