#pragma once

#include "app/ui/settings_draft.h"
#include "app/ui/settings_sheet.h"

#include <QWidget>
#include <functional>
#include <vector>

class QLabel;
class QPushButton;
class QScrollArea;

namespace lanternix {

// What a section's controls read besides the working copy: the sheet's own progress.
struct SectionState {
    bool refreshingUsers = false;
    bool camerasLoading = false;
    QList<lumora::CameraDevice> cameras;
};

// What a section's controls may do: every edit goes to the working copy and then `changed`; the
// other actions are the sheet's.
struct SectionContext {
    SettingsDraft& draft;
    const SettingsSheetParams& params;
    const SectionState& state;
    double unit = 1.0;
    std::function<void()> changed;
    std::function<void(const QString&)> setSenderText;
    std::function<void()> refreshUsers;
    std::function<void(bool forcePermission)> loadCameras;
    std::function<void(LocalColor)> pickColor;
};

// The controls of one section. Built once per opening; `sync` brings every control up to the
// working copy and the sheet's state (values, what is enabled and what is shown).
class SectionPanel : public QWidget {
    Q_OBJECT
public:
    explicit SectionPanel(QWidget* parent = nullptr) : QWidget(parent) {}
    void addSync(std::function<void()> step) { m_sync.push_back(std::move(step)); }
    void sync() {
        for (const auto& step : m_sync)
            step();
    }

private:
    std::vector<std::function<void()>> m_sync;
};

SectionPanel* buildSectionPanel(SettingsSection section, SectionContext& context);

// A section's own sheet, stacked over the settings sheet: a handle to drag it down by, the title,
// the controls, and the close button. Closing (the button, Escape, a tap beside it or dragging it
// down) asks the settings sheet, which runs the section's close check first.
class SectionSheet : public QWidget {
    Q_OBJECT
public:
    SectionSheet(SettingsSection section, SectionPanel* panel, SettingsSheet* sheet, double unit);

    SettingsSection section() const { return m_section; }
    SectionPanel* panel() const { return m_panel; }
    QPushButton* closeButton() const { return m_closeButton; }
    void setUnit(double unit);
    void place();
    // Back to its place after a drag that did not close it.
    void settle();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    SettingsSection m_section;
    SettingsSheet* m_sheet;
    SectionPanel* m_panel;
    double m_unit;
    QWidget* m_card = nullptr;
    QWidget* m_grip = nullptr;
    QLabel* m_title = nullptr;
    QScrollArea* m_scroll = nullptr;
    QPushButton* m_closeButton = nullptr;
    // Dragging the card down by its grip.
    std::optional<double> m_dragStartY;
    double m_dragOffset = 0.0;
};

// Lets a press that moves scroll `area` by dragging, as on a touch screen; a press that does not
// move stays a tap. Attach after the content is built.
void enableDragScrolling(QScrollArea* area);

} // namespace lanternix
