/*
 * Runs the settings sheet laid over its parent widget: a searchable list of section tiles, one
 * section sheet at a time stacked above it, and Save and Cancel below. Edits go into the working
 * copy m_draft; sections reach it, the params and the progress flags through the shared
 * SectionContext, and its callbacks lead back into this class. After a change, redraw() carries
 * the draft into the tiles, the Save button and the open section. Saving reads the numbers, checks
 * the sender name, hands the finished settings to onSave and closes the sheet unless the answer
 * calls for a banner. Slow work goes through after(), with a flag raised before it and lowered in
 * its continuation.
 */
#include "app/ui/settings_sheet.h"

#include "app/future_steps.h"
#include "app/l10n/settings_texts.h"
#include "app/ui/settings_sections.h"
#include "app/ui/sheet_widgets.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cmath>

namespace lanternix {

using lumora::steps::after;

namespace {

// How long a toast stays, in milliseconds.
constexpr int kToastMs = 3000;

// Scales a logical length to whole pixels, never below 1, so that thin lines and gaps survive a
// small unit: 14 at unit 0.5 gives 7, while 1 at unit 0.2 rounds to 0 and is raised to 1.
int px(double unit, double logical) {
    return std::max(1, int(std::lround(unit * logical)));
}

// Draws the glass on a 24 by 24 grid scaled to the pixmap: at unit 1 the pixmap is 22 wide, s is
// about 0.917, and the handle ends at 21 * s, about 19.3, which leaves room for the round cap. The
// pen follows the unit instead, with a floor of 1.5 so that it stays visible.
QIcon magnifierIcon(double unit) {
    const int size = px(unit, 22);
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(theme::secondary, std::max(1.5, 2.0 * unit));
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    const double s = size / 24.0;
    p.drawEllipse(QRectF(3 * s, 3 * s, 13 * s, 13 * s));
    p.drawLine(QPointF(14.5 * s, 14.5 * s), QPointF(21 * s, 21 * s));
    return QIcon(pixmap);
}

} // namespace

// The draft is made from m_params, not from params, which has been moved from by then. The context
// keeps references to m_draft, m_params and *m_state, so these must stay in place for as long as a
// section panel can use them; replacing the object behind m_state would leave the context
// dangling.
SettingsSheet::SettingsSheet(SettingsSheetParams params, QWidget* over)
    : QWidget(over), m_params(std::move(params)), m_draft(SettingsDraft::from(m_params.settings)),
      m_state(std::make_unique<SectionState>()) {
    // The sheet paints a scrim over its parent, so Qt must not fill the background first.
    setAttribute(Qt::WA_NoSystemBackground);
    setObjectName(QStringLiteral("settingsSheet"));
    m_context = std::make_unique<SectionContext>(SectionContext{
        m_draft,
        m_params,
        *m_state,
        1.0,
        [this] { redraw(); },
        [this](const QString& text) { setSenderText(text); },
        [this] { refreshUsers(); },
        [this](bool force) { loadCameraDevices(force); },
        [this](LocalColor which) { pickColor(which); },
    });
    // The switch tells whether the program does start with the session, whatever the file says.
    if (m_params.autostartEnabled)
        m_draft.boot = m_params.autostartEnabled();
    m_toastTimer.setSingleShot(true);
    // The style first: the widgets built next are polished once, in it.
    m_unit = sheetUnit(over->size());
    setStyleSheet(sheetStyleSheet(m_unit));
    buildMain();
    // Lets eventFilter() follow the parent's size. It comes after buildMain() because applyUnit()
    // uses the widgets built there.
    over->installEventFilter(this);
    // m_unit already holds this unit and the style is set, so this call leaves the style alone and
    // does the margins, the icon, the tiles and the placement.
    applyUnit();
    redraw();
    show();
    raise();
    m_search->setFocus(Qt::OtherFocusReason);

    if (m_params.loadDeviceAddress) {
        after(this, m_params.loadDeviceAddress(),
              [this](std::optional<std::optional<QString>> address) {
                  // The address is taken only if both optionals hold a value and the string is not
                  // empty; otherwise m_deviceAddress stays as it was.
                  if (address && *address && !(*address)->isEmpty()) {
                      m_deviceAddress = **address;
                      redraw();
                  }
              });
    }
}

// Defined here because destroying m_state and m_context needs the complete SectionState and
// SectionContext, and the header that defines them itself includes this class's header.
SettingsSheet::~SettingsSheet() = default;

// Builds the widgets once, without sizes: applyUnit() sets the measures that depend on the unit,
// and redraw() fills in the tile texts and what is visible.
void SettingsSheet::buildMain() {
    m_card = new SheetCard(this);
    auto* layout = new QVBoxLayout(m_card);

    auto* header = new QHBoxLayout;
    m_title = new QLabel(SettingsTexts::title(), m_card);
    m_title->setObjectName(QStringLiteral("title"));
    header->addWidget(m_title);
    m_version = new QLabel(SettingsTexts::version(m_params.version, m_params.buildNumber), m_card);
    m_version->setObjectName(QStringLiteral("small"));
    // Plain text, so that a version string is shown as it is and not read as markup.
    m_version->setTextFormat(Qt::PlainText);
    header->addWidget(m_version, 0, Qt::AlignBottom);
    header->addStretch();
    // The header must stay the first item of the card's layout: applyUnit() takes item 0 and casts
    // it to a QHBoxLayout.
    layout->addLayout(header);

    m_search = new QLineEdit(m_card);
    m_search->setObjectName(QStringLiteral("search"));
    m_search->setPlaceholderText(SettingsTexts::searchLabel());
    m_search->setAccessibleName(SettingsTexts::searchLabel());
    m_search->setClearButtonEnabled(true);
    m_magnifier = new QLabel(m_search);
    // A click on the icon goes through to the search field beneath it.
    m_magnifier->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Installed after the magnifier exists, since eventFilter() moves it whenever the field is
    // resized.
    m_search->installEventFilter(this);
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_draft.search = text;
        redraw();
    });
    layout->addWidget(m_search);

    m_banner = new QLabel(m_card);
    m_banner->setObjectName(QStringLiteral("banner"));
    m_banner->setWordWrap(true);
    m_banner->setTextFormat(Qt::PlainText);
    m_banner->hide();
    layout->addWidget(m_banner);

    m_scroll = new QScrollArea(m_card);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setFocusPolicy(Qt::NoFocus); // the keyboard goes to what it holds
    auto* list = new QWidget;
    auto* tiles = new QVBoxLayout(list);
    tiles->setContentsMargins(0, 0, 0, 0);
    tiles->setSpacing(0);
    for (SettingsSection section : kSettingsSections) {
        // The map is empty only for the first section, so n sections get n - 1 dividers, each
        // added just before its tile. redraw() relies on this order to pair them.
        if (!m_tiles.empty()) {
            auto* divider = new QFrame(list);
            divider->setObjectName(QStringLiteral("divider"));
            m_dividers.append(divider);
            tiles->addWidget(divider);
        }
        auto* tile = new SectionTile(section, list);
        connect(tile, &QAbstractButton::clicked, this, [this, section] { openSection(section); });
        m_tiles[section] = tile;
        tiles->addWidget(tile);
    }
    m_noResults = new QLabel(SettingsTexts::noResults(), list);
    m_noResults->setObjectName(QStringLiteral("noResults"));
    m_noResults->setAlignment(Qt::AlignCenter);
    tiles->addWidget(m_noResults);
    tiles->addStretch();
    m_scroll->setWidget(list);
    layout->addWidget(m_scroll, 1);
    enableDragScrolling(m_scroll);

    auto* buttons = new QHBoxLayout;
    m_cancelButton = new QPushButton(SettingsTexts::cancel(), m_card);
    m_cancelButton->setObjectName(QStringLiteral("cancel"));
    connect(m_cancelButton, &QPushButton::clicked, this, &SettingsSheet::cancel);
    buttons->addWidget(m_cancelButton);
    buttons->addStretch();
    m_saveButton = new QPushButton(SettingsTexts::save(), m_card);
    m_saveButton->setObjectName(QStringLiteral("filled"));
    connect(m_saveButton, &QPushButton::clicked, this, &SettingsSheet::save);
    buttons->addWidget(m_saveButton);
    layout->addLayout(buttons);

    // A child of the sheet and in no layout, so it can lie above a section sheet; place()
    // positions it by hand.
    m_toast = new QLabel(this);
    m_toast->setObjectName(QStringLiteral("toast"));
    m_toast->setTextFormat(Qt::PlainText);
    m_toast->setAlignment(Qt::AlignCenter);
    m_toast->hide();
    connect(&m_toastTimer, &QTimer::timeout, m_toast, &QWidget::hide);
}

// Brings the measures in line with the parent's current size. Runs at construction and on each
// resize of the parent.
void SettingsSheet::applyUnit() {
    const double unit = sheetUnit(parentWidget()->size());
    // Setting a style sheet makes Qt restyle the whole widget tree, so a resize that keeps the
    // unit skips it.
    if (unit != m_unit || styleSheet().isEmpty())
        setStyleSheet(sheetStyleSheet(unit));
    // Stored before the measures below, which read m_unit, and copied into the context so that a
    // section opened later is built at this unit.
    m_unit = unit;
    m_context->unit = m_unit;
    auto* layout = static_cast<QVBoxLayout*>(m_card->layout());
    layout->setContentsMargins(px(m_unit, 28), px(m_unit, 22), px(m_unit, 28), px(m_unit, 18));
    layout->setSpacing(px(m_unit, 14));
    static_cast<QHBoxLayout*>(layout->itemAt(0)->layout())->setSpacing(px(m_unit, 14));
    const int icon = px(m_unit, 22);
    m_magnifier->setPixmap(magnifierIcon(m_unit).pixmap(icon, icon));
    m_magnifier->setFixedSize(icon, icon);
    // Keeps the typed text clear of the magnifier, which lies over the field's left end.
    m_search->setTextMargins(icon + px(m_unit, 8), 0, 0, 0);
    for (auto& [section, tile] : m_tiles)
        tile->setUnit(m_unit);
    place();
    if (m_section)
        m_section->setUnit(m_unit);
}

// Covers the parent and sets the card on its bottom edge, centred. In a 1920 by 1080 parent at
// unit 1 the card is 980 wide and int(993.6) = 993 high, with its corner at x = 470, y = 87.
void SettingsSheet::place() {
    const QRect area = parentWidget()->rect();
    setGeometry(area);
    // Wide enough for the longest summary at its size, never wider than the window; as tall as
    // most of the window, rising from its bottom edge.
    const int width = std::min(area.width(), px(m_unit, 980));
    const int height = std::min(area.height(), int(area.height() * 0.92));
    m_card->setGeometry(QRect((area.width() - width) / 2, area.height() - height, width, height));
    // A hidden toast is not measured, so showToast() has to show it before it calls place().
    if (m_toast->isVisible()) {
        m_toast->adjustSize();
        m_toast->move((area.width() - m_toast->width()) / 2,
                      area.height() - m_toast->height() - px(m_unit, 96));
    }
    if (m_section)
        m_section->place();
}

// Shows the draft and the flags as they stand now. Code that changes either must call this
// afterwards, or the tiles and the open section keep the old values.
void SettingsSheet::redraw() {
    bool any = false;
    bool first = true;
    int dividerIndex = 0;
    for (SettingsSection section : kSettingsSections) {
        SectionTile* tile = m_tiles[section];
        const bool match = sectionMatches(section, m_draft.search);
        // The index moves on for hidden tiles too, so that each divider stays with the tile below
        // it. With A, B and C where only B and C match, the divider above B is hidden because no
        // tile was shown before it, and the one above C is shown.
        if (section != kSettingsSections.front()) {
            // A divider only between two shown tiles.
            m_dividers[dividerIndex++]->setVisible(match && !first);
        }
        tile->setVisible(match);
        if (match) {
            first = false;
            any = true;
            tile->setTexts(sectionTitle(section), sectionSummary(section, m_draft),
                           section == SettingsSection::LocalNetwork
                               ? SettingsTexts::deviceAddress(m_deviceAddress)
                               : QString());
        }
    }
    m_noResults->setVisible(!any);
    // Off from the start of the check until the answer, while the text changes only at the
    // handover; during a refusal dialog the button is therefore disabled but still reads as Save.
    m_saveButton->setEnabled(!m_saving);
    // Once handed over, until the answer: the relay may take a while to reopen.
    m_saveButton->setText(m_handedOver ? SettingsTexts::saving() : SettingsTexts::save());
    if (m_section) {
        m_section->panel()->sync();
        // What a section shows may have grown or shrunk with the change.
        m_section->place();
    }
}

// Refreshes the Internet section alone, without going through the tiles; does nothing when another
// section or none is open.
void SettingsSheet::senderNamesChanged() {
    if (m_section && m_section->section() == SettingsSection::Internet) {
        m_section->panel()->sync();
        m_section->place();
    }
}

SectionSheet* SettingsSheet::section() const {
    return m_section;
}

OverlayDialog* SettingsSheet::dialog() const {
    return dialogOpen() ? m_dialog.data() : nullptr;
}

bool SettingsSheet::dialogOpen() const {
    // A finished dialog lingers until the event loop deletes it.
    return m_dialog && m_dialog->isVisible();
}

// Throws std::out_of_range for a section without a tile; buildMain() makes one for each entry of
// kSettingsSections.
SectionTile* SettingsSheet::tile(SettingsSection section) const {
    return m_tiles.at(section);
}

// The label keeps its last text after it hides, so visibility decides whether there is a toast to
// report.
QString SettingsSheet::toastText() const {
    return m_toast->isVisible() ? m_toast->text() : QString();
}

// Opens one section at a time, with a panel built anew from the current context. A second request
// while one is open, or once the sheet is closing, is ignored.
void SettingsSheet::openSection(SettingsSection section) {
    if (m_section || m_closing)
        return;
    SectionPanel* panel = buildSectionPanel(section, *m_context);
    m_section = new SectionSheet(section, panel, this, m_unit);
    m_section->show();
    m_section->raise();
    // The new section was just raised above everything, so a toast still showing has to be lifted
    // over it again.
    m_toast->raise();
    focusWithin(m_section, true);
}

// Closes the open section, for the Internet section only once its sender passes
// validateInternet(). While a dialog is up the request is ignored, so a second check cannot start
// over the first.
void SettingsSheet::closeSection() {
    if (!m_section || dialogOpen())
        return;
    const SettingsSection section = m_section->section();
    const auto close = [this, section] {
        if (!m_section)
            return;
        m_section->hide();
        // The request can come from the section's own button or key handler, so it is deleted
        // later, from the event loop. m_section is cleared before redraw(), which would otherwise
        // sync the panel of the closed section.
        m_section->deleteLater();
        m_section = nullptr;
        tile(section)->setFocus(Qt::OtherFocusReason);
        redraw();
    };
    if (section != SettingsSection::Internet) {
        close();
        return;
    }
    // A refusal arrives only when its dialog is closed, so m_section is tested again before the
    // card is sent back to its place.
    validateInternet([this, close](bool ok) {
        if (ok)
            close();
        else if (m_section)
            m_section->settle();
    });
}

// Used both by the sections and by validateInternet() when it corrects a spelling, so the filter
// callback hears of the corrected name as well.
void SettingsSheet::setSenderText(const QString& text) {
    if (m_params.onSenderFilterChanged)
        m_params.onSenderFilterChanged(text);
    m_draft.setSenderText(text);
    redraw();
}

void SettingsSheet::showBanner(const QString& title, const QString& text) {
    m_banner->setText(title + QStringLiteral(": ") + text);
    m_banner->show();
    // By the time a banner appears the settings have been handed over, so there is nothing left to
    // cancel and the button only closes.
    m_cancelButton->setText(SettingsTexts::close());
    redraw();
}

void SettingsSheet::showToast(const QString& text) {
    m_toast->setText(text);
    m_toast->show();
    m_toast->raise();
    place();
    // Starting the timer again restarts it: a toast that replaces another after 2000 ms still gets
    // its full 3000 ms.
    m_toastTimer.start(kToastMs);
}

// Shows a message with a single OK button. The result is ignored, so `closed` runs however the
// dialog ends; it is called untested and must not be empty.
void SettingsSheet::showDialog(const QString& title, const QString& text,
                               std::function<void()> closed) {
    m_dialog = OverlayDialog::open(this, title, text, {{SettingsTexts::ok(), 1, true}},
                                   [closed = std::move(closed)](std::optional<int>) { closed(); });
}

// Checks the sender and answers through `done`: true before this call returns, false only after
// the user has closed the dialog that gives the reason. Callers must cope with both timings.
void SettingsSheet::validateInternet(std::function<void(bool)> done) {
    const QString sender = m_draft.senderText.trimmed();
    // In local mode, or with a sender that is blank after trimming, there is no name to check, so
    // a name left over in the draft does not block a save in local mode.
    if (m_draft.localNetworkMode || sender.isEmpty()) {
        done(true);
        return;
    }
    // Without a relay no sender can be followed, whatever its name.
    if (!m_params.relayConfigured) {
        showDialog(SettingsTexts::relayNotConfiguredTitle(),
                   SettingsTexts::relayNotConfiguredText(), [done] { done(false); });
        return;
    }
    // A name no one could have registered is not looked up; it is refused here, saying why.
    if (!isPlausibleSenderName(sender)) {
        showDialog(SettingsTexts::invalidSenderTitle(),
                   SettingsTexts::implausibleSenderText(SettingsDraft::kMaxSenderLength),
                   [done] { done(false); });
        return;
    }
    // Without a lookup function the result is empty, and the name is refused like an unregistered
    // one.
    const std::optional<QString> registered =
        m_params.registeredUsername ? m_params.registeredUsername(sender) : std::nullopt;
    if (registered) {
        // The registered spelling replaces the typed one before done(true), because save() reads
        // the sender from the draft afterwards. The comparison uses the trimmed text, so spaces
        // around a matching name do not set it again.
        if (*registered != sender)
            setSenderText(*registered);
        done(true);
        return;
    }
    showDialog(SettingsTexts::invalidSenderTitle(), SettingsTexts::invalidSenderText(),
               [done] { done(false); });
}

// Goes through number check, sender check, handover and answer. m_saving blocks a second save
// throughout, so each way out that keeps the sheet open must lower it again.
void SettingsSheet::save() {
    if (m_saving || m_closing || dialogOpen())
        return;
    // The numbers are read before the sender is checked, so a bad port or margin costs just a
    // toast and no flag has been raised yet.
    const auto numbers = readDraftNumbers(m_draft, m_params.settings);
    if (const auto* problem = std::get_if<DraftProblem>(&numbers)) {
        showToast(*problem == DraftProblem::PortOutOfRange
                      ? SettingsTexts::portOutOfRange()
                      : SettingsTexts::marginsOutOfRange(SettingsDraft::kMaxClip));
        return;
    }
    m_saving = true;
    redraw();
    // The numbers are copied into the callback, since a refusal calls it after save() has
    // returned.
    validateInternet([this, n = std::get<DraftNumbers>(numbers)](bool ok) {
        if (!ok) {
            m_saving = false;
            redraw();
            return;
        }
        // Built only now, so that it includes a sender name corrected by the check.
        const lumora::AppSettings next =
            toSettings(m_draft, m_params.settings, n, m_draft.trimmedSender());
        if (!m_params.onSave) {
            closeSheet();
            return;
        }
        m_handedOver = true;
        redraw();
        // boot is copied from the settings handed over, because the draft may have changed by the
        // time the answer comes.
        after(this, m_params.onSave(next),
              [this, boot = next.boot](std::optional<SettingsSheetParams::SaveResult> result) {
                  m_saving = false;
                  m_handedOver = false;
                  if (result && *result) {
                      // In force, not stored: say so and stay, so that it is seen.
                      m_notStored = **result;
                      showBanner(SettingsTexts::notStoredTitle(),
                                 SettingsTexts::notStoredText(**result));
                      return;
                  }
                  // Stored, but the session would not do what the switch says.
                  if (m_params.autostartEnabled && m_params.autostartEnabled() != boot) {
                      const QString& path = m_params.autostartEntryPath;
                      showBanner(SettingsTexts::autostartNotSetTitle(),
                                 boot ? SettingsTexts::autostartNotWritten(path)
                                      : SettingsTexts::autostartNotRemoved(path));
                      // The switch returns to what the session really does. showBanner() has
                      // already redrawn with the old value, hence the second redraw.
                      m_draft.boot = m_params.autostartEnabled();
                      redraw();
                      return;
                  }
                  closeSheet();
              });
    });
}

void SettingsSheet::cancel() {
    closeSheet();
}

// m_closing makes this run once, so closed() is emitted a single time. Deletion is left to the
// event loop because the call may come from one of the sheet's own buttons, and receivers of
// closed() still find the object alive.
void SettingsSheet::closeSheet() {
    if (m_closing)
        return;
    m_closing = true;
    hide();
    emit closed();
    deleteLater();
}

// One refresh at a time: the flag turns away further requests until the continuation lowers it,
// and each change of the flag is redrawn so that the open section can show it.
void SettingsSheet::refreshUsers() {
    if (m_state->refreshingUsers || !m_params.onRefreshUsers)
        return;
    m_state->refreshingUsers = true;
    redraw();
    after(this, m_params.onRefreshUsers(), [this] {
        m_state->refreshingUsers = false;
        redraw();
    });
}

void SettingsSheet::loadCameraDevices(bool /*forcePermission*/) {
    // The desktop asks no permission for a camera: forcing it is listing again.
    if (m_state->camerasLoading || !m_params.listCameraDevices)
        return;
    m_state->camerasLoading = true;
    redraw();
    after(this, m_params.listCameraDevices(),
          [this](std::optional<QList<lumora::CameraDevice>> devices) {
              m_state->camerasLoading = false;
              // A listing that yields nothing replaces the earlier cameras with an empty list. The
              // state and then the draft are updated before redraw(), which shows both.
              m_state->cameras = devices.value_or(QList<lumora::CameraDevice>{});
              m_draft.adoptCameraDevices(m_state->cameras);
              redraw();
          });
}

// Opens the colour grid over the open section, so it needs one, and does nothing while another
// dialog is up. A swatch's index in kPickerColors doubles as the dialog's result.
void SettingsSheet::pickColor(LocalColor which) {
    if (dialogOpen() || !m_section)
        return;
    const lumora::Color current = m_draft.color(which);
    auto* grid = new QWidget;
    // 24 swatches of 36 in rows with 8 between, within 360: eight to a row.
    const int columns = 8;
    auto* layout = new QGridLayout(grid);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(px(m_unit, 8));
    QList<ColorSwatch*> swatches;
    for (int i = 0; i < int(kPickerColors.size()); ++i) {
        auto* swatch = new ColorSwatch(kPickerColors[i], QSize(36, 36), false, grid);
        swatch->setUnit(m_unit);
        swatch->setMarked(kPickerColors[i] == current);
        // Fills row by row: swatch 10 goes to row 1, column 2.
        layout->addWidget(swatch, i / columns, i % columns);
        swatches.append(swatch);
    }
    QPointer<SectionSheet> section = m_section;
    m_dialog = OverlayDialog::open(
        m_section, SettingsTexts::colorPicker(), {}, {{SettingsTexts::cancel(), -1, false}},
        [this, which](std::optional<int> result) {
            // Cancel gives -1 and a dialog ended without a choice gives no value; neither may
            // index the palette, and both leave the draft untouched.
            if (result && *result >= 0 && *result < int(kPickerColors.size())) {
                m_draft.setColor(which, kPickerColors[*result]);
                redraw();
            }
        },
        grid);
    for (int i = 0; i < swatches.size(); ++i) {
        // The swatches are connected after opening because they need the dialog to finish. It is
        // also the connection's context, so the connection ends with it.
        OverlayDialog* dialog = m_dialog;
        connect(swatches[i], &QAbstractButton::clicked, dialog, [dialog, i] { dialog->finish(i); });
    }
    // The keyboard starts on the current colour. If that is not in the palette, no swatch is
    // marked and the focus stays where it was.
    for (ColorSwatch* s : swatches) {
        if (s->color() == current)
            s->setFocus(Qt::OtherFocusReason);
    }
}

void SettingsSheet::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), theme::scrim);
}

// Presses that the card's widgets ignore can travel up to here, so the position is tested against
// the card.
void SettingsSheet::mousePressEvent(QMouseEvent* event) {
    // A tap beside the sheet, on the dimmed projection, drops the changes.
    if (!m_card->geometry().contains(event->position().toPoint()))
        cancel();
}

// Keys that handleModalKey() does not take go on to QWidget.
void SettingsSheet::keyPressEvent(QKeyEvent* event) {
    // A focused tile or button acts; anywhere else Enter saves.
    if (!handleModalKey(
            event, m_card, [this] { cancel(); }, [this] { save(); }))
        QWidget::keyPressEvent(event);
}

// Tab and Shift+Tab move within the card instead of following Qt's focus chain through the rest of
// the window.
bool SettingsSheet::focusNextPrevChild(bool next) {
    return focusWithin(m_card, next);
}

// Watches two widgets: the parent, whose resize rescales and places everything, and the search
// field, whose resize centres the magnifier again. Neither event is swallowed here; both go on to
// the base class.
bool SettingsSheet::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        applyUnit();
    if (watched == m_search && event->type() == QEvent::Resize)
        m_magnifier->move(px(m_unit, 14), (m_search->height() - m_magnifier->height()) / 2);
    return QWidget::eventFilter(watched, event);
}

} // namespace lanternix
