#pragma once

#include "core/model/app_settings.h"
#include "core/model/deployment.h"
#include "core/model/stage_settings.h"

#include <QString>

namespace lumora {

struct SettingsLoadResult {
    AppSettings settings;
    // Empty when the file was read (or does not exist yet); otherwise why the defaults are in use.
    QString error;

    bool ok() const { return error.isEmpty(); }
};

// Keeps the local settings in an INI file: by default the user's
// $XDG_CONFIG_HOME/lanternix/lanternix.ini. Calls block briefly on file access; nothing is held
// open between calls, so each load sees the file as it is on disk.
class SettingsStore {
public:
    // An empty path selects the user-scope file; tests and tools pass their own.
    explicit SettingsStore(QString filePath = {});

    QString fileName() const;

    // Never fails: a missing key or a value that does not parse gives that key's default, and an
    // unreadable or malformed file gives all defaults together with an error text.
    SettingsLoadResult load() const;

    // Writes every stored key, the effective colours and the fixed channel; returns an empty text
    // on success, otherwise what went wrong (not logged here: the caller decides how to tell).
    // Keys it does not own are left as they are.
    QString save(const AppSettings& settings) const;

    // Reads the [Deployment] group; anything missing or unusable keeps its built-in default.
    // Never written by the program: an installer or operator edits it by hand.
    Deployment loadDeployment() const;

    // Reads the [Stage] group, the musicians' screen; each missing or unusable key keeps its
    // default, and an unreadable file gives all defaults. Never written by the program either.
    StageSettings loadStage() const;

private:
    QString m_filePath;
};

} // namespace lumora
