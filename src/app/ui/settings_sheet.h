#pragma once

#include "app/screen_choice.h"
#include "app/ui/settings_draft.h"
#include "core/model/app_settings.h"
#include "services/camera_devices.h"

#include <QFuture>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace lanternix {

class OverlayDialog;
class SectionSheet;
class SectionTile;
struct SectionContext;
struct SectionState;

// What the settings screen is given by the one who opens it. It reads and calls only these, so
// it never reaches the controller or a service itself.
struct SettingsSheetParams {
    // Why settings that are in force could not be stored; none when they were.
    using SaveResult = std::optional<QString>;

    // The settings in force when the sheet opens; read only.
    lumora::AppSettings settings;
    // The relay's sender names that match the current filter, read whenever the list is shown.
    std::function<QStringList()> senderNames;
    // Takes the new settings in force and stores them.
    std::function<QFuture<SaveResult>(const lumora::AppSettings&)> onSave;
    // Reloads the relay's directory of senders.
    std::function<QFuture<void>()> onRefreshUsers;
    // Refilters the sender names by the text as typed.
    std::function<void(const QString&)> onSenderFilterChanged;
    // A sender name in its registered spelling; none when no such sender is registered.
    std::function<std::optional<QString>(const QString&)> registeredUsername;
    std::function<void()> onExit;
    // Starts the shutdown question of the one who opened the sheet.
    std::function<void()> onShutdown;
    // Whether this installation has an internet relay to follow a sender through.
    bool relayConfigured = true;
    // The cameras to offer; an empty list when there are none.
    std::function<QFuture<QList<lumora::CameraDevice>>()> listCameraDevices;
    // This machine's address on the local network; none when it has none.
    std::function<QFuture<std::optional<QString>>()> loadDeviceAddress;
    // Whether the user's session starts the program at login now (its autostart entry is
    // there), and where that entry lies; unset, the Auto start switch shows the settings' Boot.
    std::function<bool()> autostartEnabled;
    QString autostartEntryPath;
    // The screens plugged in now, offered by the screen fields.
    std::function<QList<ScreenFacts>()> listScreens;
    QString version = QStringLiteral("-");
    QString buildNumber = QStringLiteral("-");
};

// The settings screen: a sheet over the lower part of the window, over the projection that keeps
// running beneath. Header with the version, a search over the sections' keywords, one tile per
// section with a summary of its values; a tile opens the section's sheet on top, where the
// values are edited. Every edit changes a working copy; only Save hands new settings over, after
// checking them. Exit and Shutdown act at once. The sheet deletes itself when it closes.
class SettingsSheet : public QWidget {
    Q_OBJECT
public:
    // Covers `over` (the home page) and shows itself at once, the search field focused.
    SettingsSheet(SettingsSheetParams params, QWidget* over);
    ~SettingsSheet() override;

    const SettingsDraft& draft() const { return m_draft; }
    // The controller's sender list may have changed; an open Internet section shows it anew.
    void senderNamesChanged();

    // Opens a section's sheet over this one, as its tile does.
    void openSection(SettingsSection section);
    // The section open on top, if any.
    SectionSheet* section() const;
    // Runs Save, as its button does; Cancel closes without saving.
    void save();
    void cancel();

    SectionTile* tile(SettingsSection section) const;
    QLineEdit* searchField() const { return m_search; }
    QPushButton* saveButton() const { return m_saveButton; }
    // The transient message showing, empty when none.
    QString toastText() const;
    // The open dialog of this sheet, if any.
    OverlayDialog* dialog() const;

signals:
    // The sheet is closing: by Save, Cancel, Escape or a tap beside it.
    void closed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool dialogOpen() const;
    void buildMain();
    void place();
    void applyUnit();
    // Brings tiles, the no-results text, the open section and the buttons up to the working copy.
    void redraw();
    void closeSection();
    void closeSheet();
    void showToast(const QString& text);
    // Keeps the sheet open with a warning above the tiles; Cancel becomes Close.
    void showBanner(const QString& title, const QString& text);
    void showDialog(const QString& title, const QString& text, std::function<void()> closed);
    // The Internet section's close check, also Save's: answers through `done`, maybe after a
    // dialog; never when the sheet closes first.
    void validateInternet(std::function<void(bool)> done);
    void refreshUsers();
    void loadCameraDevices(bool forcePermission);
    void pickColor(LocalColor which);
    void setSenderText(const QString& text);

    SettingsSheetParams m_params;
    SettingsDraft m_draft;
    double m_unit = 1.0;
    QString m_deviceAddress = QStringLiteral("-");
    // The sheet's progress (lookups, camera list) and what the section controls are given; both
    // live as long as the sheet, longer than any section.
    std::unique_ptr<SectionState> m_state;
    std::unique_ptr<SectionContext> m_context;
    bool m_saving = false;
    // The new settings are with the one who opened the sheet, who has not answered yet.
    bool m_handedOver = false;
    bool m_closing = false;
    std::optional<QString> m_notStored;

    QWidget* m_card = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_version = nullptr;
    QLineEdit* m_search = nullptr;
    QLabel* m_magnifier = nullptr;
    QLabel* m_banner = nullptr;
    QScrollArea* m_scroll = nullptr;
    std::map<SettingsSection, SectionTile*> m_tiles;
    QList<QWidget*> m_dividers;
    QLabel* m_noResults = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QPushButton* m_saveButton = nullptr;
    QLabel* m_toast = nullptr;
    QTimer m_toastTimer;
    QPointer<SectionSheet> m_section;
    QPointer<OverlayDialog> m_dialog;

    friend class SectionSheet;
};

} // namespace lanternix
