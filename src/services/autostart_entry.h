#pragma once

#include <QByteArray>
#include <QString>

namespace lumora {

// The desktop session's autostart entry for the program, by default
// $XDG_CONFIG_HOME/autostart/lanternix.desktop: while it is there and not switched off inside,
// the user's session starts the program at login. The entries the program writes carry a key of
// its own; an entry someone else made (a desktop's startup-applications tool, a person) is never
// rewritten, and removed only when the user turns autostart off.
class AutostartEntry {
public:
    // Where the user's own session looks for it, beside the settings of the same user.
    static QString userEntryPath();

    // `program` is what the entry starts; empty means the program that is running.
    explicit AutostartEntry(QString filePath, QString program = {});

    const QString& filePath() const { return m_filePath; }
    QString program() const;

    enum class State {
        Missing,
        // Written by the program.
        Ours,
        // Made by someone else and starting something at login.
        Foreign,
        // Switched off inside (Hidden=true, X-GNOME-Autostart-enabled=false), by whoever.
        SwitchedOff,
    };
    State state() const;
    // Whether the session starts something by this entry at login.
    bool starts() const;

    // The entry the program writes to start `program`.
    static QByteArray contents(const QString& program);

    // Makes the session start the program: writes the program's entry unless an entry that
    // starts something is already there (an entry of the program's that starts another program,
    // for example a moved build, is rewritten). Empty on success, otherwise what went wrong.
    QString enable() const;
    // Removes the entry, whoever made it. Empty on success, otherwise what went wrong.
    QString disable() const;

private:
    QString m_filePath;
    QString m_program;
};

} // namespace lumora
