#pragma once

#include "core/model/app_settings.h"
#include "core/model/deployment.h"
#include "core/model/stage_settings.h"
#include "services/autostart_entry.h"

#include <QString>
#include <optional>

namespace lumora {

struct SettingsLoadResult {
    AppSettings settings;
    // Empty when the file was read (or does not exist yet); otherwise why the defaults are in use.
    QString error;

    bool ok() const { return error.isEmpty(); }
};

// The screens chosen in the settings, as stored ("Screen" and "Stage/Screen").
struct ScreenSettings {
    QString screen;
    QString stageScreen;
};

// Keeps the local settings in an INI file: by default the user's
// $XDG_CONFIG_HOME/lanternix/lanternix.ini. Calls block briefly on file access; nothing is held
// open between calls, so each load sees the file as it is on disk.
//
// The store of the user's own file also keeps the user's autostart entry in line with Boot; a
// store on a file of its own (tests, tools) touches no autostart entry unless it is given one.
class SettingsStore {
public:
    // An empty path selects the user-scope file and the user's autostart entry; tests and tools
    // pass their own.
    explicit SettingsStore(QString filePath = {});
    SettingsStore(QString filePath, AutostartEntry autostart);

    QString fileName() const;
    const std::optional<AutostartEntry>& autostart() const { return m_autostart; }

    // Never fails: a missing key or a value that does not parse gives that key's default, and an
    // unreadable or malformed file gives all defaults together with an error text.
    SettingsLoadResult load() const;

    // Writes every stored key, the effective colours and the fixed channel; returns an empty text
    // on success, otherwise what went wrong (not logged here: the caller decides how to tell).
    // Keys it does not own are left as they are. Once the file is written, the autostart entry
    // follows Boot: written when on, removed when off. Failing that is logged, not returned; the
    // entry then tells the truth to whoever looks at it (the settings screen does).
    QString save(const AppSettings& settings) const;

    // At start: brings the autostart entry in line with the stored Boot and answers the Boot to
    // keep in force. On: the entry is written where missing. Off: the program's own entry is
    // removed, while an entry someone else made that starts the program is left in place and
    // answers true, so that the settings screen shows it and turning autostart off removes it.
    bool bringAutostartInLine(bool boot) const;

    // The two screen keys alone, without warnings: the windows are placed before the settings
    // are loaded. An unreadable file gives empty texts (the load reports it).
    ScreenSettings loadScreens() const;

    // Reads the [Deployment] group; anything missing or unusable keeps its built-in default.
    // Never written by the program: an installer or operator edits it by hand.
    Deployment loadDeployment() const;

    // Reads the [Stage] group, the musicians' screen; each missing or unusable key keeps its
    // default, and an unreadable file gives all defaults. Never written by the program either.
    StageSettings loadStage() const;

private:
    QString m_filePath;
    std::optional<AutostartEntry> m_autostart;
};

} // namespace lumora
