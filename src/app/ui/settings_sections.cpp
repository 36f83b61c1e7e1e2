/*
 * Builds the controls of each settings section and the sheet that slides over the settings to hold
 * them. buildSectionPanel picks a builder, which creates widgets and connects them in two
 * directions: user input goes into the shared draft or to a context callback, and callbacks
 * registered with addSync copy draft and state back into the widgets. Input handlers use signals
 * that Qt emits for user actions alone, so a sync doesn't count as an edit. The closures keep
 * references to the context and its draft, which must therefore outlive the panel. SectionSheet
 * takes the finished panel into a scroll area, sizes itself to the content and can be dragged down
 * to close.
 */
#include "app/ui/settings_sections.h"

#include "app/l10n/settings_texts.h"
#include "app/ui/sheet_widgets.h"

#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleHints>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

namespace lanternix {

namespace {

// Converts logical units to whole pixels, never below one, so that thin gaps survive a small
// scale: 4 at unit 1.5 gives 6, while 4 at unit 0.1 rounds to 0 and becomes 1.
int px(double unit, double logical) {
    return std::max(1, int(std::lround(unit * logical)));
}

QLabel* label(const QString& text, const char* role, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    // Plain text keeps markup characters in a text literal instead of letting QLabel detect rich
    // text.
    l->setTextFormat(Qt::PlainText);
    if (role)
        l->setObjectName(QLatin1String(role));
    return l;
}

// A switch with its label and an optional explanation under the label; a tap anywhere on the
// row flips it. `set` receives the new state from the user; `get` tells the state to show.
class SwitchRow : public QWidget {
public:
    // Lays out title and optional help in the stretching left column and the switch on the right.
    // The switch is public because addSwitch connects to it and sets its state.
    SwitchRow(const QString& title, const QString& help, double unit, QWidget* parent)
        : QWidget(parent) {
        auto* grid = new QGridLayout(this);
        grid->setContentsMargins(0, px(unit, 4), 0, px(unit, 4));
        grid->setHorizontalSpacing(px(unit, 16));
        grid->setVerticalSpacing(px(unit, 2));
        m_title = label(title, nullptr, this);
        m_title->setWordWrap(true);
        grid->addWidget(m_title, 0, 0);
        if (!help.isEmpty()) {
            auto* h = label(help, "help", this);
            h->setWordWrap(true);
            grid->addWidget(h, 1, 0);
        }
        toggle = new ToggleSwitch(this);
        toggle->setUnit(unit);
        toggle->setAccessibleName(title);
        // With a help text the switch spans both rows, which centres it against the two labels
        // together.
        grid->addWidget(toggle, 0, 1, help.isEmpty() ? 1 : 2, 1, Qt::AlignRight | Qt::AlignVCenter);
        grid->setColumnStretch(0, 1);
        setCursor(Qt::PointingHandCursor);
    }
    ToggleSwitch* toggle = nullptr;

protected:
    // Title and help labels don't take mouse events, so a tap on them arrives here. click() makes
    // the switch emit clicked, the same path as a tap on the switch itself. After a scroll drag
    // DragScroller swallows the release, so the row doesn't flip.
    void mouseReleaseEvent(QMouseEvent*) override {
        if (toggle->isEnabled())
            toggle->click();
    }

private:
    QLabel* m_title = nullptr;
};

// Adds a switch row and ties it to a getter and a setter. The getter runs on each sync; the setter
// runs only on the user's click.
SwitchRow* addSwitch(SectionPanel* panel, QVBoxLayout* layout, SectionContext& ctx,
                     const QString& title, const QString& help, std::function<bool()> get,
                     std::function<void(bool)> set) {
    auto* row = new SwitchRow(title, help, ctx.unit, panel);
    layout->addWidget(row);
    // clicked is used rather than toggled because setChecked in the sync emits toggled, which
    // would report each refresh as a change by the user. The panel as context object ends the
    // connection with the panel.
    QObject::connect(row->toggle, &QAbstractButton::clicked, panel, [set, &ctx](bool on) {
        set(on);
        // Comes after the setter, so whoever is told of the change finds the draft already
        // updated.
        ctx.changed();
    });
    panel->addSync([row, get] { row->toggle->setChecked(get()); });
    return row;
}

// A flag of the working copy as a plain switch.
SwitchRow* addFlag(SectionPanel* panel, QVBoxLayout* layout, SectionContext& ctx,
                   const QString& title, const QString& help, bool SettingsDraft::*flag) {
    // The closures keep the draft's address, so it may be given new values but must not move while
    // the panel exists.
    SettingsDraft* draft = &ctx.draft;
    return addSwitch(
        panel, layout, ctx, title, help, [draft, flag] { return draft->*flag; },
        [draft, flag](bool on) { draft->*flag = on; });
}

// A line edit that shows `get` unless the user is the one who changed it.
void syncText(QLineEdit* edit, const QString& text) {
    // Setting the text moves the cursor to the end and drops the undo history, so an equal text is
    // left alone. Without this check a sync after each keystroke would make editing in the middle
    // of a field impossible.
    if (edit->text() != text)
        edit->setText(text);
}

// Installs the layout on the panel. Each builder calls this first, and buildSectionPanel relies on
// it when it appends its spacer.
QVBoxLayout* panelLayout(SectionPanel* panel, double unit) {
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(px(unit, 14));
    return layout;
}

// Builds the relay switch, a banner for a relay that isn't configured, and the sender field with
// its list of names. Sender changes go through ctx.setSenderText instead of straight into the
// draft.
void buildInternet(SectionPanel* panel, SectionContext& ctx) {
    auto* layout = panelLayout(panel, ctx.unit);
    SettingsDraft* draft = &ctx.draft;
    addSwitch(
        panel, layout, ctx, SettingsTexts::internetRelay(), {},
        [draft] { return !draft->localNetworkMode; },
        [draft, &ctx](bool on) {
            // The mode is switched before the refresh is asked for, so the refresh already sees
            // the draft in relay mode.
            if (on) {
                draft->setInternetRelay(true);
                ctx.refreshUsers();
            } else {
                // Clearing the text isn't enough to leave relay mode: if it was already empty,
                // SettingsDraft::setSenderText sees no change and keeps the mode. The explicit
                // switch after it settles that case.
                ctx.setSenderText(QString());
                draft->setInternetRelay(false);
            }
        });

    auto* notConfigured = label(SettingsTexts::relayNotConfiguredText(), "banner", panel);
    notConfigured->setObjectName(QStringLiteral("banner"));
    notConfigured->setWordWrap(true);
    layout->addWidget(notConfigured);

    auto* senderBox = new QWidget(panel);
    auto* senderLayout = new QVBoxLayout(senderBox);
    senderLayout->setContentsMargins(0, 0, 0, 0);
    senderLayout->setSpacing(px(ctx.unit, 6));
    senderLayout->addWidget(label(SettingsTexts::sender(), "heading", senderBox));
    auto* row = new QHBoxLayout;
    row->setSpacing(px(ctx.unit, 10));
    auto* sender = new QLineEdit(senderBox);
    sender->setObjectName(QStringLiteral("senderField"));
    sender->setPlaceholderText(SettingsTexts::senderHelp());
    sender->setAccessibleName(SettingsTexts::sender());
    row->addWidget(sender, 1);
    auto* refresh = new QToolButton(senderBox);
    refresh->setObjectName(QStringLiteral("refreshSenders"));
    refresh->setText(QStringLiteral("\u21BB"));
    refresh->setToolTip(SettingsTexts::refreshSenders());
    refresh->setAccessibleName(SettingsTexts::refreshSenders());
    refresh->setFocusPolicy(Qt::StrongFocus);
    row->addWidget(refresh);
    senderLayout->addLayout(row);
    auto* refreshing = label(SettingsTexts::refreshingSenders(), "help", senderBox);
    senderLayout->addWidget(refreshing);
    auto* names = new QListWidget(senderBox);
    names->setObjectName(QStringLiteral("senderNames"));
    names->setFixedHeight(px(ctx.unit, 120));
    names->setUniformItemSizes(true);
    // Long names are cut with an ellipsis, as the list has no horizontal scroll bar.
    names->setTextElideMode(Qt::ElideRight);
    names->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    senderLayout->addWidget(names);
    layout->addWidget(senderBox);

    // textEdited isn't emitted by setText, so the syncText call below doesn't come back as typing.
    QObject::connect(sender, &QLineEdit::textEdited, panel,
                     [&ctx](const QString& text) { ctx.setSenderText(text); });
    QObject::connect(refresh, &QToolButton::clicked, panel, [&ctx] { ctx.refreshUsers(); });
    // Takes the name from the item's data, because the visible text has passed through displayable
    // and may differ from the real name.
    QObject::connect(names, &QListWidget::itemClicked, panel, [&ctx](QListWidgetItem* item) {
        ctx.setSenderText(item->data(Qt::UserRole).toString());
    });
    // Covers choosing a name with the keyboard. A mouse action that also activates the item passes
    // the same name a second time.
    QObject::connect(names, &QListWidget::itemActivated, panel, [&ctx](QListWidgetItem* item) {
        ctx.setSenderText(item->data(Qt::UserRole).toString());
    });

    // The names last put into the list, kept between syncs and shared by copies of the callback.
    auto shown = std::make_shared<QStringList>();
    panel->addSync(
        [&ctx, draft, notConfigured, senderBox, sender, refresh, refreshing, names, shown] {
            const bool relay = !draft->localNetworkMode;
            notConfigured->setVisible(relay && !ctx.params.relayConfigured);
            senderBox->setVisible(relay);
            syncText(sender, draft->senderText);
            refresh->setEnabled(!ctx.state.refreshingUsers);
            refreshing->setVisible(ctx.state.refreshingUsers);
            // The name source is optional; without one the list counts as empty and is hidden.
            const QStringList current =
                ctx.params.senderNames ? ctx.params.senderNames() : QStringList();
            // The list is rebuilt only when the names differ. Rebuilding on each sync would lose
            // the selection and the scroll position while the user is looking for a name.
            if (current != *shown) {
                *shown = current;
                names->clear();
                for (const QString& name : current) {
                    // The list passed as parent makes the new item add itself to it.
                    auto* item = new QListWidgetItem(displayable(name), names);
                    item->setData(Qt::UserRole, name);
                }
            }
            names->setVisible(!current.isEmpty());
        });
}

// Builds the opposite switch to the one in the internet section, over the same draft flag, and the
// port field.
void buildLocalNetwork(SectionPanel* panel, SectionContext& ctx) {
    auto* layout = panelLayout(panel, ctx.unit);
    SettingsDraft* draft = &ctx.draft;
    addSwitch(
        panel, layout, ctx, SettingsTexts::localNetworkTitle(), {},
        [draft] { return draft->localNetworkMode; },
        [draft, &ctx](bool on) {
            // Both branches set the mode explicitly: emptying an already empty sender changes no
            // mode, and the refresh should find the draft in relay mode.
            if (on) {
                ctx.setSenderText(QString());
                draft->setLocalNetwork(true);
            } else {
                draft->setLocalNetwork(false);
                ctx.refreshUsers();
            }
        });
    layout->addWidget(label(SettingsTexts::tcpPort(), "heading", panel));
    auto* port = new QLineEdit(panel);
    port->setObjectName(QStringLiteral("portField"));
    port->setAccessibleName(SettingsTexts::tcpPort());
    // Only a hint for on-screen keyboards. Other characters can still be typed; readPort decides
    // later whether the text is a number.
    port->setInputMethodHints(Qt::ImhDigitsOnly);
    port->setMaximumWidth(px(ctx.unit, 240));
    layout->addWidget(port);
    QObject::connect(port, &QLineEdit::textEdited, panel, [draft, &ctx](const QString& text) {
        draft->portText = text;
        ctx.changed();
    });
    // In relay mode the port is locked but keeps its text, and readDraftNumbers reads it whatever
    // the mode.
    panel->addSync([draft, port] {
        syncText(port, draft->portText);
        port->setEnabled(draft->localNetworkMode);
    });
}

void buildProjectionImage(SectionPanel* panel, SectionContext& ctx) {
    auto* layout = panelLayout(panel, ctx.unit);
    SettingsDraft* draft = &ctx.draft;
    auto* row = new QHBoxLayout;
    row->setSpacing(px(ctx.unit, 12));
    // The order left, top, right, bottom is that of SettingsDraft::clipTexts; the loop index links
    // name, object name and text, so the arrays must be changed together.
    const QString names[4] = {SettingsTexts::left(), SettingsTexts::top(), SettingsTexts::right(),
                              SettingsTexts::bottom()};
    const char* ids[4] = {"clipLeft", "clipTop", "clipRight", "clipBottom"};
    for (size_t i = 0; i < 4; ++i) {
        auto* column = new QVBoxLayout;
        column->setSpacing(px(ctx.unit, 4));
        column->addWidget(label(names[i], "heading", panel));
        auto* field = new QLineEdit(panel);
        field->setObjectName(QLatin1String(ids[i]));
        field->setAccessibleName(names[i]);
        field->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        field->setFixedWidth(px(ctx.unit, 120));
        column->addWidget(field);
        row->addLayout(column);
        // The index is captured by value, since the loop variable is gone by the time the user
        // types.
        QObject::connect(field, &QLineEdit::textEdited, panel,
                         [draft, &ctx, i](const QString& text) {
                             draft->clipTexts[i] = text;
                             ctx.changed();
                         });
        panel->addSync([draft, field, i] {
            syncText(field, draft->clipTexts[i]);
            // Fitting the border to the clip locks the margins without clearing them, so their
            // texts are back in use when the flag is switched off.
            field->setEnabled(!draft->borderToClip);
        });
    }
    row->addStretch();
    layout->addLayout(row);
    addFlag(panel, layout, ctx, SettingsTexts::borderToClip(), {}, &SettingsDraft::borderToClip);
    addFlag(panel, layout, ctx, SettingsTexts::mirror(), {}, &SettingsDraft::mirror);

    layout->addWidget(label(SettingsTexts::rotation(), "heading", panel));
    auto* rotation = new ChoiceBox(ctx.unit, panel);
    rotation->setObjectName(QStringLiteral("rotation"));
    rotation->setAccessibleName(SettingsTexts::rotation());
    // The items are added in the order of their turns, so an item's index equals its number of
    // quarter turns. The sync below relies on that.
    for (int turns = 0; turns < 4; ++turns)
        rotation->addItem(QString::number(turns * 90) + QChar(0x00B0), turns);
    rotation->setMaximumWidth(px(ctx.unit, 240));
    layout->addWidget(rotation);
    // activated reports the user's choice only; setCurrentIndex in the sync doesn't emit it.
    QObject::connect(rotation, &QComboBox::activated, panel, [draft, &ctx, rotation](int index) {
        draft->rotateQuarterTurns = index < 0 ? 0 : rotation->itemData(index).toInt();
        ctx.changed();
    });
    // Adding 4 before the second modulo handles negative values: -1 gives -1, then 3, shown as
    // 270°. The draft keeps its own number until the user picks an entry.
    panel->addSync([draft, rotation] {
        // The painter takes the turns modulo 4; a stored 5 shows as 90°.
        rotation->setCurrentIndex(((draft->rotateQuarterTurns % 4) + 4) % 4);
    });
}

// Plain flags of the draft. The first one also decides whether the rows in buildLocalColors can be
// used, and the scrolling one is stored inverted as projAutoSize.
void buildProjectionFilters(SectionPanel* panel, SectionContext& ctx) {
    auto* layout = panelLayout(panel, ctx.unit);
    addFlag(panel, layout, ctx, SettingsTexts::serverColorsSwitch(),
            SettingsTexts::serverColorsHelp(), &SettingsDraft::receiverUseServerColors);
    addFlag(panel, layout, ctx, SettingsTexts::showHighlight(), {},
            &SettingsDraft::receiverShowHighlight);
    addFlag(panel, layout, ctx, SettingsTexts::showChords(), {}, &SettingsDraft::receiverUseAkkord);
    addFlag(panel, layout, ctx, SettingsTexts::showNotation(), {},
            &SettingsDraft::receiverUseKotta);
    addFlag(panel, layout, ctx, SettingsTexts::scrollableProjection(),
            SettingsTexts::scrollableHelp(), &SettingsDraft::scrollable);
    addFlag(panel, layout, ctx, SettingsTexts::keepStartupLogo(),
            SettingsTexts::keepStartupLogoHelp(), &SettingsDraft::receiverKeepStartupLogo);
}

// Builds one row for each local colour with a swatch and a button, either of which opens the
// picker for that colour. While the server's colours are in use the rows still show the local ones
// but are locked, and a note says so.
void buildLocalColors(SectionPanel* panel, SectionContext& ctx) {
    auto* layout = panelLayout(panel, ctx.unit);
    SettingsDraft* draft = &ctx.draft;
    auto* inUse = label(SettingsTexts::serverColorsInUse(), "help", panel);
    inUse->setWordWrap(true);
    layout->addWidget(inUse);
    panel->addSync([draft, inUse] { inUse->setVisible(draft->receiverUseServerColors); });

    const std::pair<LocalColor, QString> rows[] = {
        {LocalColor::Background, SettingsTexts::backgroundColor()},
        {LocalColor::Text, SettingsTexts::textColor()},
        {LocalColor::Blank, SettingsTexts::blankColor()},
        {LocalColor::Highlight, SettingsTexts::highlightColor()},
    };
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(px(ctx.unit, 16));
    grid->setVerticalSpacing(px(ctx.unit, 12));
    int r = 0;
    for (const auto& [which, title] : rows) {
        grid->addWidget(label(title, nullptr, panel), r, 0);
        auto* swatch = new ColorSwatch(draft->color(which), QSize(64, 32), true, panel);
        swatch->setUnit(ctx.unit);
        // The row number goes into the object name and into the button's colorRow property, so
        // reordering the rows changes which colour a name such as "swatch2" refers to.
        swatch->setObjectName(QStringLiteral("swatch%1").arg(r));
        grid->addWidget(swatch, r, 1);
        auto* change = new QPushButton(SettingsTexts::change(), panel);
        change->setObjectName(QStringLiteral("outlined"));
        change->setAccessibleName(SettingsTexts::change() + QLatin1Char(' ') + title);
        change->setProperty("colorRow", r);
        grid->addWidget(change, r, 2);
        // A plain copy, because lambdas could not portably capture a structured binding before
        // C++20, and the rows array is gone when a click arrives.
        const LocalColor w = which;
        QObject::connect(swatch, &QAbstractButton::clicked, panel, [&ctx, w] { ctx.pickColor(w); });
        QObject::connect(change, &QPushButton::clicked, panel, [&ctx, w] { ctx.pickColor(w); });
        panel->addSync([draft, swatch, change, w] {
            swatch->setColor(draft->color(w));
            const bool local = !draft->receiverUseServerColors;
            swatch->setEnabled(local);
            change->setEnabled(local);
        });
        ++r;
    }
    grid->setColumnStretch(0, 1);
    layout->addLayout(grid);
}

// A screen as the command line takes it: typed, or picked from the screens plugged in now.
ChoiceBox* addScreenField(SectionPanel* panel, QVBoxLayout* layout, SectionContext& ctx,
                          const QString& title, const QString& help, const QString& placeholder,
                          const char* id, QString SettingsDraft::*text) {
    // The member pointer chooses which of the two screen texts this field edits, so both screen
    // fields share this code.
    SettingsDraft* draft = &ctx.draft;
    layout->addWidget(label(title, "heading", panel));
    auto* field = new ChoiceBox(ctx.unit, panel);
    field->setObjectName(QLatin1String(id));
    field->setEditable(true);
    // Pressing Enter must not add the typed text to the list, which is meant for the screens that
    // are plugged in.
    field->setInsertPolicy(QComboBox::NoInsert);
    field->setAccessibleName(title);
    field->lineEdit()->setPlaceholderText(placeholder);
    field->setMaximumWidth(px(ctx.unit, 360));
    // Read once while the panel is built; a screen plugged in later isn't added to this field.
    const QList<ScreenFacts> screens =
        ctx.params.listScreens ? ctx.params.listScreens() : QList<ScreenFacts>{};
    // A screen without a name is offered by its index, counted from zero. Filling an empty combo
    // box selects its first entry, so it takes the first sync to put the draft's text, even an
    // empty one, into the field.
    for (qsizetype i = 0; i < screens.size(); ++i)
        field->addItem(screens[i].name.isEmpty() ? QString::number(i) : screens[i].name);
    layout->addWidget(field);
    auto* h = label(help, "help", panel);
    h->setWordWrap(true);
    layout->addWidget(h);
    // Typing and picking need separate connections: textEdited covers the keyboard and isn't
    // emitted when an entry is picked.
    QObject::connect(field->lineEdit(), &QLineEdit::textEdited, panel,
                     [draft, text, &ctx](const QString& typed) {
                         draft->*text = typed;
                         ctx.changed();
                     });
    QObject::connect(field, &QComboBox::activated, panel, [draft, text, &ctx, field](int index) {
        if (index >= 0) {
            draft->*text = field->itemText(index);
            ctx.changed();
        }
    });
    // The text is set only if it differs, which keeps the cursor in place during typing, as in
    // syncText.
    panel->addSync([draft, text, field] {
        if (field->currentText() != draft->*text)
            field->setEditText(draft->*text);
    });
    return field;
}

// "HDMI-1 1920×1080, DP-2 1280×1024": what the screen fields can name right now.
QString describeScreens(const QList<ScreenFacts>& screens) {
    // Each part is name, size and position, with an explicit sign on both coordinates. A screen
    // "DP-2" of 1280 by 1024 placed left of the origin gives "DP-2 1280×1024-1280+0", and without
    // any screen the result is "-".
    QStringList parts;
    for (qsizetype i = 0; i < screens.size(); ++i) {
        const QRect g = screens[i].geometry;
        parts << QStringLiteral("%1 %2\u00D7%3%4%5")
                     .arg(screens[i].name.isEmpty() ? QString::number(i)
                                                    : displayable(screens[i].name))
                     .arg(g.width())
                     .arg(g.height())
                     .arg(g.x() < 0 ? QString::number(g.x())
                                    : QStringLiteral("+") + QString::number(g.x()))
                     .arg(g.y() < 0 ? QString::number(g.y())
                                    : QStringLiteral("+") + QString::number(g.y()));
    }
    return parts.isEmpty() ? QStringLiteral("-") : parts.join(QStringLiteral(", "));
}

// Builds the autostart flag, the interface language and the two screen fields, followed by a line
// naming the present screens.
void buildGeneral(SectionPanel* panel, SectionContext& ctx) {
    auto* layout = panelLayout(panel, ctx.unit);
    SettingsDraft* draft = &ctx.draft;
    addFlag(panel, layout, ctx, SettingsTexts::autoStart(), SettingsTexts::autoStartHelp(),
            &SettingsDraft::boot);
    layout->addWidget(label(SettingsTexts::interfaceLanguage(), "heading", panel));
    auto* language = new ChoiceBox(ctx.unit, panel);
    language->setObjectName(QStringLiteral("language"));
    language->setAccessibleName(SettingsTexts::interfaceLanguage());
    // Each entry carries its code as item data, and the empty code stands for the system default.
    // The draft stores the code, so the visible labels can change freely.
    language->addItem(SettingsTexts::systemDefault(), QString());
    for (const char* code : {"en", "hu"})
        language->addItem(languageLabel(QLatin1String(code)), QString::fromLatin1(code));
    language->setMaximumWidth(px(ctx.unit, 360));
    layout->addWidget(language);
    QObject::connect(language, &QComboBox::activated, panel, [draft, &ctx, language](int index) {
        draft->language = index < 0 ? QString() : language->itemData(index).toString();
        ctx.changed();
    });
    // findData gives -1 for a code that has no entry; the lower bound of 0 then shows the system
    // default, which has to stay the first entry.
    panel->addSync([draft, language] {
        language->setCurrentIndex(std::max(0, language->findData(draft->language)));
    });

    addScreenField(panel, layout, ctx, SettingsTexts::projectionScreen(),
                   SettingsTexts::projectionScreenHelp(), SettingsTexts::lastScreen(),
                   "screenField", &SettingsDraft::screenText);
    addScreenField(panel, layout, ctx, SettingsTexts::stageScreen(),
                   SettingsTexts::stageScreenHelp(), SettingsTexts::noStageScreen(),
                   "stageScreenField", &SettingsDraft::stageScreenText);
    // Made once at build time without a sync, so it describes the screens as they were when the
    // panel was built.
    auto* now =
        label(SettingsTexts::screensNow(describeScreens(
                  ctx.params.listScreens ? ctx.params.listScreens() : QList<ScreenFacts>{})),
              "help", panel);
    now->setWordWrap(true);
    layout->addWidget(now);
}

// Builds the remote shutdown flag and two buttons that act at once: they call the callbacks
// directly and leave the draft untouched.
void buildSystemActions(SectionPanel* panel, SectionContext& ctx) {
    auto* layout = panelLayout(panel, ctx.unit);
    addFlag(panel, layout, ctx, SettingsTexts::remoteShutdown(),
            SettingsTexts::remoteShutdownHelp(), &SettingsDraft::remoteShutdownEnabled);
    auto* row = new QHBoxLayout;
    row->setSpacing(px(ctx.unit, 12));
    auto* exit = new QPushButton(SettingsTexts::exit(), panel);
    exit->setObjectName(QStringLiteral("outlined"));
    auto* shutdown = new QPushButton(SettingsTexts::shutdown(), panel);
    shutdown->setObjectName(QStringLiteral("outlined"));
    // Both buttons share the object name "outlined", so this property is what tells them apart.
    exit->setProperty("action", QStringLiteral("exit"));
    shutdown->setProperty("action", QStringLiteral("shutdown"));
    row->addWidget(exit);
    row->addWidget(shutdown);
    row->addStretch();
    layout->addLayout(row);
    // The callback is optional and looked up at the click; without one the button does nothing.
    QObject::connect(exit, &QPushButton::clicked, panel, [&ctx] {
        if (ctx.params.onExit)
            ctx.params.onExit();
    });
    QObject::connect(shutdown, &QPushButton::clicked, panel, [&ctx] {
        if (ctx.params.onShutdown)
            ctx.params.onShutdown();
    });
}

// Builds the camera switch and, below it, a source area that shows one of three things: progress,
// a note that no camera was found, or the list of devices.
void buildCamera(SectionPanel* panel, SectionContext& ctx) {
    auto* layout = panelLayout(panel, ctx.unit);
    SettingsDraft* draft = &ctx.draft;
    addSwitch(
        panel, layout, ctx, SettingsTexts::enableCamera(), SettingsTexts::enableCameraHelp(),
        [draft] { return draft->cameraStreamEnabled; },
        [draft, &ctx](bool on) {
            // Set before the cameras are loaded, so the load starts with the draft already showing
            // the stream as enabled.
            draft->cameraStreamEnabled = on;
            if (on)
                ctx.loadCameras(false);
        });

    auto* source = new QWidget(panel);
    auto* sourceLayout = new QVBoxLayout(source);
    sourceLayout->setContentsMargins(0, 0, 0, 0);
    sourceLayout->setSpacing(px(ctx.unit, 8));
    sourceLayout->addWidget(label(SettingsTexts::cameraSource(), "heading", source));
    auto* loading = new QWidget(source);
    auto* loadingLayout = new QVBoxLayout(loading);
    loadingLayout->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QProgressBar(loading);
    // An empty range makes the bar a busy indicator, as the loading time isn't known.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    loadingLayout->addWidget(bar);
    loadingLayout->addWidget(label(SettingsTexts::loadingDevices(), "help", loading));
    sourceLayout->addWidget(loading);

    auto* none = new QWidget(source);
    auto* noneLayout = new QVBoxLayout(none);
    noneLayout->setContentsMargins(0, 0, 0, 0);
    noneLayout->setSpacing(px(ctx.unit, 6));
    auto* noneText = label(SettingsTexts::noCameraFound(), "noCamera", none);
    noneLayout->addWidget(noneText);
    auto* noneHelp = label(SettingsTexts::noCameraHelp(), "help", none);
    noneHelp->setWordWrap(true);
    noneLayout->addWidget(noneHelp);
    auto* refresh = new QPushButton(SettingsTexts::refreshDevices(), none);
    refresh->setObjectName(QStringLiteral("refreshDevices"));
    noneLayout->addWidget(refresh, 0, Qt::AlignLeft);
    sourceLayout->addWidget(none);

    auto* devices = new ChoiceBox(ctx.unit, source);
    devices->setObjectName(QStringLiteral("cameraDevices"));
    devices->setAccessibleName(SettingsTexts::cameraSource());
    sourceLayout->addWidget(devices);
    layout->addWidget(source);

    QObject::connect(refresh, &QPushButton::clicked, panel, [&ctx] { ctx.loadCameras(true); });
    QObject::connect(devices, &QComboBox::activated, panel, [draft, &ctx, devices](int index) {
        if (index >= 0) {
            draft->cameraStreamDeviceId = devices->itemData(index).toString();
            ctx.changed();
        }
    });
    // The devices last put into the box, so that a sync refills it only when the list has changed.
    auto shown = std::make_shared<QList<lumora::CameraDevice>>();
    panel->addSync([&ctx, draft, source, loading, none, devices, shown] {
        source->setVisible(draft->cameraStreamEnabled);
        const bool isLoading = ctx.state.camerasLoading;
        const QList<lumora::CameraDevice>& list = ctx.state.cameras;
        // The three conditions exclude each other and leave no gap, so exactly one of the parts is
        // marked visible. While loading, an old list stays hidden.
        loading->setVisible(isLoading);
        none->setVisible(!isLoading && list.isEmpty());
        devices->setVisible(!isLoading && !list.isEmpty());
        if (list != *shown) {
            *shown = list;
            // Clearing and refilling leaves the box on its first entry, so the index has to be set
            // again after this block.
            devices->clear();
            for (int i = 0; i < list.size(); ++i)
                devices->addItem(cameraDeviceLabel(i, list[i]), list[i].id);
        }
        // An id that isn't listed gives -1, and the first device is shown instead without changing
        // the draft; SettingsDraft::adoptCameraDevices makes the same choice in the draft. An
        // empty list selects nothing.
        const int at =
            draft->cameraStreamDeviceId ? devices->findData(*draft->cameraStreamDeviceId) : -1;
        devices->setCurrentIndex(list.isEmpty() ? -1 : std::max(at, 0));
    });
}

// Scrolls a scroll area by dragging its content; the press that starts a drag clicks nothing.
class DragScroller : public QObject {
public:
    // The scroll area becomes the parent and deletes the filter, so m_area stays valid for the
    // filter's whole life.
    explicit DragScroller(QScrollArea* area) : QObject(area), m_area(area) {}

protected:
    // Watches the content widgets and turns a vertical drag into scrolling. Until the pointer has
    // moved far enough the events pass through, so taps and presses reach their widgets; after
    // that moves and the release are consumed.
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (e->button() == Qt::LeftButton) {
                // Global coordinates are needed because the content moves under the pointer while
                // scrolling, which would shift positions relative to the widget.
                m_pressY = e->globalPosition().y();
                m_startValue = m_area->verticalScrollBar()->value();
                m_dragging = false;
            }
            return false;
        }
        case QEvent::MouseMove: {
            auto* e = static_cast<QMouseEvent*>(event);
            // Ignores moves without a recorded press, such as those of a widget with mouse
            // tracking, and moves with the left button up.
            if (!m_pressY || !(e->buttons() & Qt::LeftButton))
                return false;
            const double dy = e->globalPosition().y() - *m_pressY;
            // The distance matters only for starting. Once a drag runs, moving back close to the
            // start keeps scrolling instead of turning into a tap again.
            if (!m_dragging && std::abs(dy) >= QGuiApplication::styleHints()->startDragDistance()) {
                m_dragging = true;
                // The button has already taken the press but won't get the release, so its pressed
                // state must be cleared here or it would stay down.
                if (auto* button = qobject_cast<QAbstractButton*>(watched))
                    button->setDown(false);
            }
            if (m_dragging) {
                // Computed from the values at the press, so rounding doesn't add up. Moving up by
                // 50 from a start value of 100 gives 150; the scroll bar limits the result to its
                // range.
                m_area->verticalScrollBar()->setValue(m_startValue - int(dy));
                return true;
            }
            return false;
        }
        case QEvent::MouseButtonRelease: {
            // Remembered before the reset, since the return value decides whether the widget sees
            // this release.
            const bool wasDragging = m_dragging;
            m_pressY.reset();
            m_dragging = false;
            return wasDragging; // a drag is no tap
        }
        default:
            return false;
        }
    }

private:
    QScrollArea* m_area;
    std::optional<double> m_pressY;
    int m_startValue = 0;
    bool m_dragging = false;
};

} // namespace

// Installs one filter on the viewport, the content and its present descendants. The area must
// already hold its finished content: an area without a widget would be a null access, and children
// added later aren't covered.
void enableDragScrolling(QScrollArea* area) {
    auto* scroller = new DragScroller(area);
    area->viewport()->installEventFilter(scroller);
    const auto children = area->widget()->findChildren<QWidget*>();
    area->widget()->installEventFilter(scroller);
    for (QWidget* w : children) {
        // Text fields keep their own drag (selecting), lists their own scrolling.
        bool own = false;
        // Walks up the parents as well, so that inner parts are excluded with their owner, such as
        // the viewport of a list or the line edit of an editable combo box.
        for (QWidget* p = w; p && p != area->widget(); p = p->parentWidget())
            own = own || qobject_cast<QLineEdit*>(p) || qobject_cast<QAbstractScrollArea*>(p) ||
                  qobject_cast<QComboBox*>(p);
        if (!own)
            w->installEventFilter(scroller);
    }
}

// Creates the panel without a parent, so the caller owns it until a parent takes it, as the scroll
// area in SectionSheet does.
SectionPanel* buildSectionPanel(SettingsSection section, SectionContext& ctx) {
    auto* panel = new SectionPanel;
    switch (section) {
    case SettingsSection::Internet:
        buildInternet(panel, ctx);
        break;
    case SettingsSection::LocalNetwork:
        buildLocalNetwork(panel, ctx);
        break;
    case SettingsSection::ProjectionImage:
        buildProjectionImage(panel, ctx);
        break;
    case SettingsSection::ProjectionFilters:
        buildProjectionFilters(panel, ctx);
        break;
    case SettingsSection::LocalColors:
        buildLocalColors(panel, ctx);
        break;
    case SettingsSection::General:
        buildGeneral(panel, ctx);
        break;
    case SettingsSection::SystemActions:
        buildSystemActions(panel, ctx);
        break;
    case SettingsSection::Camera:
        buildCamera(panel, ctx);
        break;
    }
    // The expanding spacer takes up spare height, which keeps the controls together at the top of
    // a panel taller than its content.
    panel->layout()->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
    // Fills the widgets from the draft before the panel is shown; the builders leave most values
    // to their sync callbacks.
    panel->sync();
    return panel;
}

// --- SectionSheet ----------------------------------------------------------------------------

SectionSheet::SectionSheet(SettingsSection section, SectionPanel* panel, SettingsSheet* sheet,
                           double unit)
    : QWidget(sheet), m_section(section), m_sheet(sheet), m_panel(panel), m_unit(unit) {
    // paintEvent lays a translucent shade over the settings sheet, so no background of its own may
    // cover it first.
    setAttribute(Qt::WA_NoSystemBackground);
    m_card = new SheetCard(this);
    auto* layout = new QVBoxLayout(m_card);
    m_grip = new QWidget(m_card);
    m_grip->setCursor(Qt::SizeVerCursor);
    auto* gripLayout = new QVBoxLayout(m_grip);
    auto* handle = new QFrame(m_grip);
    handle->setObjectName(QStringLiteral("handle"));
    gripLayout->addWidget(handle, 0, Qt::AlignHCenter);
    m_title = label(sectionTitle(section), "sectionTitle", m_grip);
    gripLayout->addWidget(m_title);
    layout->addWidget(m_grip);
    // Grip and title share one handler, eventFilter, so the sheet can be dragged by either.
    m_grip->installEventFilter(this);
    m_title->installEventFilter(this);

    m_scroll = new QScrollArea(m_card);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setFocusPolicy(Qt::NoFocus); // the keyboard goes to what it holds
    // Hands ownership of the panel to the scroll area.
    m_scroll->setWidget(panel);
    layout->addWidget(m_scroll, 1);

    auto* row = new QHBoxLayout;
    row->addStretch();
    // These two sections label the button as going back; it closes the sheet through the same call
    // in either case.
    const bool back =
        section == SettingsSection::SystemActions || section == SettingsSection::Camera;
    m_closeButton = new QPushButton(back ? SettingsTexts::back() : SettingsTexts::ok(), m_card);
    m_closeButton->setObjectName(QStringLiteral("filled"));
    row->addWidget(m_closeButton);
    layout->addLayout(row);
    connect(m_closeButton, &QPushButton::clicked, sheet, [sheet] { sheet->closeSection(); });
    // Has to follow setWidget, because it walks the content that the scroll area holds.
    enableDragScrolling(m_scroll);
    // Comes last: it sets sizes on the grip and its handle and ends in place(), which also reads
    // the close button and the panel.
    setUnit(unit);
}

// Rescales the sheet's own margins, gaps and handle. Sizes inside the panel were fixed with the
// unit in use when it was built and aren't touched here.
void SectionSheet::setUnit(double unit) {
    m_unit = unit;
    auto* layout = static_cast<QVBoxLayout*>(m_card->layout());
    layout->setContentsMargins(px(unit, 24), px(unit, 6), px(unit, 24), px(unit, 18));
    layout->setSpacing(px(unit, 12));
    m_grip->layout()->setContentsMargins(0, px(unit, 4), 0, px(unit, 4));
    m_grip->layout()->setSpacing(px(unit, 10));
    // Finds the handle by its object name, so the name given in the constructor must stay the
    // same; the result is used without a null check.
    m_grip->findChild<QFrame*>(QStringLiteral("handle"))->setFixedSize(px(unit, 48), px(unit, 6));
    place();
}

// Works out the card's height from its content and puts it at the bottom edge, as wide as the
// settings card. It runs again on each change of unit or drag offset.
void SectionSheet::place() {
    setGeometry(m_sheet->rect());
    const QRect main = m_sheet->m_card->geometry();
    // As tall as its content, at most a little lower than the settings sheet so that its edge
    // shows above: a stack of sheets. Longer content scrolls.
    const auto* layout = static_cast<QVBoxLayout*>(m_card->layout());
    const QMargins margins = layout->contentsMargins();
    // The width left for the content, needed first because wrapped labels grow taller as it
    // shrinks.
    const int contentWidth = main.width() - margins.left() - margins.right();
    const QLayout* panelLayout = m_panel->layout();
    const int content = panelLayout->hasHeightForWidth()
                            ? panelLayout->totalHeightForWidth(contentWidth)
                            : panelLayout->totalSizeHint().height();
    // The card stacks three rows, grip, content and button, so two gaps are counted. The size hint
    // of the scroll area isn't used, as it wouldn't reflect the full content.
    const int wanted = margins.top() + margins.bottom() + 2 * layout->spacing() +
                       m_grip->sizeHint().height() + content + m_closeButton->sizeHint().height() +
                       px(m_unit, 4);
    const int inset = px(m_unit, 28);
    // With a unit of 1 and a settings card 800 high, a wanted height of 900 becomes 772 and the
    // content scrolls, while 150 is raised to 200.
    const int height = std::clamp(wanted, std::min(px(m_unit, 200), main.height()),
                                  std::max(1, main.height() - inset));
    // Anchored to the bottom and pushed down by the drag: in an overlay 1000 high, a card of 700
    // starts at 300, and at 350 after a drag of 50.
    m_card->setGeometry(
        QRect(main.left(), rect().height() - height + int(m_dragOffset), main.width(), height));
}

// Ends a drag and returns the card to its resting place. A long drag leaves the offset in place
// when it asks to close, so this is also the way back if the sheet stays open.
void SectionSheet::settle() {
    m_dragOffset = 0;
    m_dragStartY.reset();
    place();
}

void SectionSheet::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), QColor(0, 0, 0, 90));
}

// A press on the shaded area outside the card closes the section.
void SectionSheet::mousePressEvent(QMouseEvent* event) {
    if (!m_card->geometry().contains(event->position().toPoint()))
        m_sheet->closeSection();
}

void SectionSheet::keyPressEvent(QKeyEvent* event) {
    // Anywhere but on a button Enter is the close button.
    const auto close = [this] { m_sheet->closeSection(); };
    // The same action is passed for both of the handler's callbacks; a key it doesn't handle goes
    // to the base class.
    if (!handleModalKey(event, this, close, close))
        QWidget::keyPressEvent(event);
}

// Passes Tab and Shift+Tab to focusWithin with this sheet as the bound, in place of Qt's default
// focus chain.
bool SectionSheet::focusNextPrevChild(bool next) {
    return focusWithin(this, next);
}

// Lets the user pull the card down by grip or title. Press, move and release on these two are
// consumed, so they don't reach the handlers behind them.
bool SectionSheet::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_grip && watched != m_title)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        // The grip moves along with the card, so the start is kept in global coordinates.
        m_dragStartY = static_cast<QMouseEvent*>(event)->globalPosition().y();
        return true;
    case QEvent::MouseMove:
        if (m_dragStartY) {
            // Negative distances become 0, so the card can't be pulled above its resting place.
            m_dragOffset = std::max(0.0, static_cast<QMouseEvent*>(event)->globalPosition().y() -
                                             *m_dragStartY);
            place();
        }
        return true;
    case QEvent::MouseButtonRelease:
        if (m_dragStartY) {
            // The limit is 120 logical units or a quarter of the card's height, whichever is less:
            // at unit 1 a card 400 high closes after more than 100 pixels, one 800 high after more
            // than 120.
            const bool far = m_dragOffset > std::min(px(m_unit, 120), m_card->height() / 4);
            m_dragStartY.reset();
            if (far)
                m_sheet->closeSection(); // settles back when the check keeps it open
            else
                settle();
        }
        return true;
    default:
        return QWidget::eventFilter(watched, event);
    }
}

} // namespace lanternix
