// The settings sheet's real widgets over a plain window, with its parameters played by fakes: what
// the user types, taps and presses, and what reaches onSave.

#include "app/l10n/app_localizations.h"
#include "app/ui/settings_draft.h"
#include "app/ui/settings_sections.h"
#include "app/ui/settings_sheet.h"
#include "app/ui/sheet_widgets.h"
#include "support/app_settings_printer.h"
#include "support/qstring_printer.h"
#include "support/wait.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPromise>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QTranslator>
#include <gtest/gtest.h>

using namespace lanternix;
using lanternix::test::settle;
using lanternix::test::waitUntil;
using lumora::AppSettings;

namespace {

// --- the working copy, without widgets -------------------------------------------------------

TEST(SettingsDraftTest, FieldsAreReadAsSaveReadsThem) {
    // The base holds values that differ from what the rows type, so a field that fell back to its
    // old value can be told from one that was read: "abc" must come out as 1024 and 7.0, where a
    // result of 0 would mean the text was taken as a number.
    AppSettings base;
    base.port = 1024;
    base.clipL = 7;
    // An expected std::nullopt stands for a refusal, not for a kept value. A row with a bad port
    // leaves its margin expectation empty, and that one is not looked at, because the loop tests
    // the port first.
    struct Case {
        const char* port;
        const char* clip;
        std::optional<int> port_;
        std::optional<double> clip_;
    };
    // No value: the field cannot be saved as it is.
    const Case cases[] = {
        {"2048", "12.5", 2048, 12.5},
        {" 80 ", " 3 ", 80, 3.0},
        {"0", "0", 0, 0.0},
        {"65535", "10000", 65535, 10000.0},
        {"abc", "abc", 1024, 7.0},  // letters keep the old values
        {"", "", 1024, 7.0},        // so does nothing at all
        {"12ab", "nan", 1024, 7.0}, // not-a-number is no number
        {"80", "1e309", 80, 7.0},   // nor is infinity
        {"80", "inf", 80, 7.0},
        {"70000", "0", std::nullopt, {}},
        {"-1", "0", std::nullopt, {}},
        {"123456789012345678901234567890", "0", std::nullopt, {}},
        {"-123456789012345678901234567890", "0", std::nullopt, {}},
        {"80", "-5", 80, std::nullopt},
        {"80", "1234567890123456789012345678901234567890", 80, std::nullopt},
        {"80", "10000.5", 80, std::nullopt},
    };
    // A row has three ways to end. "70000" is a number outside the range, so the whole read is a
    // DraftProblem. "1e309" is too large for a double and counts as no number, so the base's 7.0
    // stays. The forty-digit margin still fits a double, so it is a number, and one above 10000,
    // which is refused.
    for (const Case& c : cases) {
        SettingsDraft draft = SettingsDraft::from(base);
        draft.portText = QString::fromLatin1(c.port);
        draft.clipTexts[0] = QString::fromLatin1(c.clip);
        const auto read = readDraftNumbers(draft, base);
        SCOPED_TRACE(std::string(c.port) + " / " + c.clip);
        // The port is judged before the margin here, in step with the order in which a draft with
        // one bad field reports its problem. std::get throws when the variant holds the other
        // alternative, so an accepted value where a problem was expected also fails the test.
        if (!c.port_) {
            EXPECT_EQ(std::get<DraftProblem>(read), DraftProblem::PortOutOfRange);
        } else if (!c.clip_) {
            EXPECT_EQ(std::get<DraftProblem>(read), DraftProblem::ClipOutOfRange);
        } else {
            // The assertion has to come before the two reads below, as std::get on a DraftProblem
            // would throw instead of giving a readable failure.
            ASSERT_TRUE(std::holds_alternative<DraftNumbers>(read));
            EXPECT_EQ(std::get<DraftNumbers>(read).port, *c.port_);
            EXPECT_EQ(std::get<DraftNumbers>(read).clip[0], *c.clip_);
        }
    }
}

TEST(SettingsDraftTest, OpensFromTheSettings) {
    AppSettings s;
    // Just one margin is set, to pin down the order of clipTexts: index 0 is the left margin and
    // still shows "0.0", index 1 is the top one and shows "2.5". The texts carry a decimal even
    // for whole numbers.
    s.clipT = 2.5;
    s.appLanguage = QStringLiteral("xx");
    s.rotateQuarterTurns = 5;
    s.mqttUser = QStringLiteral("  ");
    SettingsDraft d = SettingsDraft::from(s);
    EXPECT_EQ(d.clipTexts[0], "0.0");
    EXPECT_EQ(d.clipTexts[1], "2.5");
    EXPECT_EQ(d.language, "") << "an unsupported language shows as the system default";
    EXPECT_TRUE(d.localNetworkMode) << "a blank user is the local network";
    EXPECT_EQ(d.txtColor, lumora::colors::white);
    EXPECT_EQ(d.hiColor, lumora::Color{0xFF00FFFF});
    // The leading blank matters: language codes are compared as they stand, unlike screens and
    // senders, which lose their surrounding blanks on the way out.
    s.appLanguage = QStringLiteral(" hu");
    EXPECT_EQ(SettingsDraft::from(s).language, "") << "only the exact code is supported";
    s.screen = QStringLiteral("HDMI-1");
    s.stageScreen = QStringLiteral("1");
    d = SettingsDraft::from(s);
    EXPECT_EQ(d.screenText, "HDMI-1");
    EXPECT_EQ(d.stageScreenText, "1");
    d.screenText = QStringLiteral(" 1280x720+0+0 ");
    d.stageScreenText = QStringLiteral("   ");
    // Saving takes two steps: readDraftNumbers turns the typed texts into numbers or a problem,
    // and toSettings needs those numbers. std::get is fine here because the draft's port and
    // margins came straight from valid settings.
    const AppSettings saved = toSettings(d, s, std::get<DraftNumbers>(readDraftNumbers(d, s)), {});
    EXPECT_EQ(saved.screen, "1280x720+0+0") << "blanks around a screen go";
    EXPECT_EQ(saved.stageScreen, "") << "blanks alone are no musicians' screen";
    // The short form drops the alpha byte and writes upper case: 0x80ab12cd loses its 80 and
    // becomes #AB12CD.
    EXPECT_EQ(shortColorHex(lumora::Color{0x80ab12cd}), "#AB12CD");
    // One light and one dark background, both opaque: the yellow calls for dark text on it, the
    // indigo does not.
    EXPECT_TRUE(prefersDarkText(lumora::Color{0xFFFFEB3B}));
    EXPECT_FALSE(prefersDarkText(lumora::Color{0xFF3F51B5}));
}

// The mode is not worked out from the text alone. setLocalNetwork(false) can select the relay
// while the sender is still empty, and setSenderText changes the mode when the text becomes empty
// or stops being so.
TEST(SettingsDraftTest, SenderTextSwitchesModesOnlyAtEmptiness) {
    SettingsDraft d = SettingsDraft::from(AppSettings{});
    ASSERT_TRUE(d.localNetworkMode);
    d.setSenderText(QStringLiteral("K"));
    EXPECT_FALSE(d.localNetworkMode) << "a first character selects the relay";
    d.setLocalNetwork(true);
    EXPECT_TRUE(d.localNetworkMode);
    EXPECT_EQ(d.senderText, "") << "the local network switch empties the sender";
    d.setLocalNetwork(false);
    d.setSenderText(QStringLiteral("Kó"));
    d.setSenderText(QStringLiteral("Kór"));
    // Switching to the local network in the middle of a name empties the sender, so the next text
    // counts as a first character again and brings the relay back, although it is five letters
    // long.
    d.setLocalNetwork(true);
    d.setSenderText(QStringLiteral("Kórus"));
    EXPECT_FALSE(d.localNetworkMode);
    d.setSenderText(QStringLiteral("   "));
    EXPECT_TRUE(d.localNetworkMode) << "emptied (after trimming) selects the local network";
    EXPECT_EQ(d.trimmedSender(), "");
}

// --- the sheet -------------------------------------------------------------------------------

class SettingsSheetTest : public testing::Test {
protected:
    // Fills in working parameters before the test body runs. A test that needs others replaces
    // them before open(), which builds the sheet from m_params. The fakes read the fixture's
    // members when they are called, so m_names, m_cameras and the promises may still change while
    // the sheet is open.
    void SetUp() override {
        m_window.resize(1280, 720);
        // The window must be shown, since isVisible() on a child is false as long as its parent is
        // hidden, and sheetOpen() and dialogLabel() rely on it.
        m_window.show();
        m_params.settings.port = 1024;
        m_params.senderNames = [this] { return m_names; };
        m_params.onSave = [this](const AppSettings& s) {
            // The settings are recorded before the result is known, so m_saved counts what was
            // handed over, whether or not storing it worked. Without a promise the answer is ready
            // at once and holds a default SaveResult, which the sheet takes as success.
            m_saved.append(s);
            return m_saveResult ? m_saveResult->future()
                                : QtFuture::makeReadyFuture(SettingsSheetParams::SaveResult{});
        };
        m_params.onRefreshUsers = [this] {
            // Counted before the answer, so a lookup still under way is in the number too.
            ++m_refreshes;
            return m_refreshResult ? m_refreshResult->future() : QtFuture::makeReadyFuture();
        };
        m_params.onSenderFilterChanged = [this](const QString& text) { m_filters.append(text); };
        // A directory with one member. The comparison ignores case and also accepts the name
        // without its accent, and the answer is the registered spelling: "korus" gives "Kórus",
        // while "Kamara" gives nothing and is thus not registered.
        m_params.registeredUsername = [](const QString& name) -> std::optional<QString> {
            if (name.toUpper() == "KORUS" || name.toUpper() == QString::fromUtf8("KÓRUS"))
                return QString::fromUtf8("Kórus");
            return std::nullopt;
        };
        m_params.onExit = [this] { ++m_exits; };
        m_params.onShutdown = [this] { ++m_shutdowns; };
        m_params.listCameraDevices = [this] {
            return m_camerasResult ? m_camerasResult->future()
                                   : QtFuture::makeReadyFuture(m_cameras);
        };
        m_params.loadDeviceAddress = [] {
            return QtFuture::makeReadyFuture(std::optional<QString>(QStringLiteral("10.1.2.3")));
        };
    }
    void TearDown() override {
        // The sheet has to go here and not with its parent. m_window is declared first and
        // therefore destroyed last, when the members that the callbacks reach through this are
        // already gone. If the sheet has deleted itself, the QPointer is null and the delete does
        // nothing.
        delete m_sheet;
        // Translators are installed for the whole application, so one left in place would turn the
        // texts of later tests Hungarian. Removing one that was not installed has no effect.
        QCoreApplication::removeTranslator(&m_translator);
    }

    void open() {
        m_sheet = new SettingsSheet(m_params, &m_window);
        settle(20);
    }
    void hungarian() {
        // A failed ASSERT leaves this helper but not the test that called it. The callers install
        // the language before open(), so the sheet is built with the Hungarian texts.
        ASSERT_TRUE(loadAppTranslation(m_translator, QStringLiteral("hu")));
        QCoreApplication::installTranslator(&m_translator);
    }
    bool sheetOpen() const { return m_sheet && m_sheet->isVisible(); }
    // The sheet deletes itself once closed.
    bool sheetGone() const {
        // deleteLater() posts a DeferredDelete event that plain event processing can leave
        // waiting. Sending it here by hand makes the deletion happen, and the QPointer then reads
        // null. The function thus changes state, which is why it can be polled with waitUntil.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return !m_sheet;
    }
    QList<SettingsSection> shownTiles() const {
        QList<SettingsSection> shown;
        for (SettingsSection s : kSettingsSections) {
            // isVisibleTo asks whether the tile is hidden within the sheet, whatever the state of
            // the window around it. The list keeps the order of kSettingsSections, so results can
            // be compared with a QList directly.
            if (m_sheet->tile(s)->isVisibleTo(m_sheet))
                shown.append(s);
        }
        return shown;
    }
    template <typename T> T* inSection(const char* name) const {
        // Gives null when no section is open, and also when the open one has no child of that name
        // and type. A pointer from here belongs to the section and must not be used once that is
        // closed.
        return m_sheet->section() ? m_sheet->section()->findChild<T*>(QLatin1String(name))
                                  : nullptr;
    }
    // The section's switch whose accessible name is `title`.
    ToggleSwitch* switchNamed(const QString& title) const {
        // Needs an open section, which is not checked here. The titles are the translated ones, so
        // the same switch is "Auto start" in English and "Automatikus indítás" in Hungarian; a
        // title that matches nothing gives null.
        for (ToggleSwitch* t : m_sheet->section()->findChildren<ToggleSwitch*>()) {
            if (t->accessibleName() == title)
                return t;
        }
        return nullptr;
    }
    void typeInto(QLineEdit* field, const QString& text) {
        ASSERT_TRUE(field);
        // Selecting first lets the first key replace the old text. An empty text needs the
        // Backspace, as there would be no key to click. Real keys matter: QLineEdit emits
        // textEdited for them but not for setText().
        field->selectAll();
        if (text.isEmpty())
            QTest::keyClick(field, Qt::Key_Backspace);
        else
            QTest::keyClicks(field, text);
    }
    void closeSection() {
        ASSERT_TRUE(m_sheet->section());
        // This asks for the section to close and does not check that it did: with a sender that is
        // refused it stays open under a dialog. Tests that depend on the outcome look at section()
        // afterwards.
        QTest::mouseClick(m_sheet->section()->closeButton(), Qt::LeftButton);
        settle(10);
    }
    QString dialogTitle() const { return dialogLabel("sectionTitle"); }
    QString dialogText() const { return dialogLabel("dialogText"); }
    QString dialogLabel(const char* name) const {
        OverlayDialog* d = m_sheet ? m_sheet->dialog() : nullptr;
        // No sheet, no dialog, a hidden dialog and an absent label all give an empty text, so
        // comparing dialogTitle() with "" is how a test says that no dialog is up.
        if (!d || !d->isVisible())
            return {};
        auto* label = d->card()->findChild<QLabel*>(QLatin1String(name));
        return label ? label->text() : QString();
    }
    // Answers the open dialog and lets it go.
    void dismissDialog() {
        ASSERT_TRUE(m_sheet->dialog());
        m_sheet->dialog()->finish(0);
        settle(10);
    }

    QWidget m_window;
    SettingsSheetParams m_params;
    // A QPointer, because the sheet deletes itself after closing: the pointer turns null then,
    // which is what sheetGone() waits for.
    QPointer<SettingsSheet> m_sheet;
    QTranslator m_translator;
    QStringList m_names;
    QList<AppSettings> m_saved;
    // These three promises are null by default, and the fakes then answer at once. A test that
    // wants to hold an answer back creates one, calls start() on it before the sheet asks, and
    // later finishes it.
    std::shared_ptr<QPromise<SettingsSheetParams::SaveResult>> m_saveResult;
    std::shared_ptr<QPromise<void>> m_refreshResult;
    std::shared_ptr<QPromise<QList<lumora::CameraDevice>>> m_camerasResult;
    QList<lumora::CameraDevice> m_cameras;
    QStringList m_filters;
    int m_refreshes = 0;
    int m_exits = 0;
    int m_shutdowns = 0;
};

TEST_F(SettingsSheetTest, SearchFindsKeywordsOfTheActiveLanguageOnly) {
    open();
    QTest::keyClicks(m_sheet->searchField(), "tcp");
    EXPECT_EQ(shownTiles(), QList{SettingsSection::LocalNetwork});
    m_sheet->searchField()->setText(QStringLiteral("  STREAM "));
    EXPECT_EQ(shownTiles(), QList{SettingsSection::Camera}) << "trimmed, any case";
    // The word is a Hungarian one written without accents. That it finds nothing here shows that
    // the keywords come from the language in use and not from a list of both.
    m_sheet->searchField()->setText(QStringLiteral("kozvetites"));
    EXPECT_TRUE(shownTiles().isEmpty()) << "Hungarian keywords are not searched in English";
    EXPECT_TRUE(m_sheet->findChild<QLabel*>("noResults")->isVisibleTo(m_sheet));
    m_sheet->searchField()->clear();
    // An empty search is no filter: the tiles of all eight sections are back.
    EXPECT_EQ(shownTiles().size(), 8);
}

TEST_F(SettingsSheetTest, HungarianSearchAndTexts) {
    hungarian();
    open();
    QTest::keyClicks(m_sheet->searchField(), "tcp");
    EXPECT_EQ(shownTiles(), QList{SettingsSection::LocalNetwork});
    // "tcp" finds a tile in both languages, while this word finds none, so the tiles go and the
    // message comes. Below, one keyword is given with its accents and one without, and both are
    // found.
    m_sheet->searchField()->setText(QString::fromUtf8("hálózat"));
    EXPECT_TRUE(shownTiles().isEmpty());
    QLabel* none = m_sheet->findChild<QLabel*>("noResults");
    EXPECT_TRUE(none->isVisibleTo(m_sheet));
    EXPECT_EQ(none->text(), QString::fromUtf8("Nincs találat a keresésre."));
    m_sheet->searchField()->setText(QString::fromUtf8("előnézet"));
    EXPECT_EQ(shownTiles(), QList{SettingsSection::Camera});
    m_sheet->searchField()->clear();
    EXPECT_EQ(m_sheet->tile(SettingsSection::LocalNetwork)->summary(),
              "TCP szerver: BE, port: 1024");
    EXPECT_EQ(m_sheet->tile(SettingsSection::LocalNetwork)->secondLine(), "Eszköz IP: 10.1.2.3");
    EXPECT_EQ(m_sheet->saveButton()->text(), "Ment");
    m_sheet->searchField()->setText(QStringLiteral("kepernyo"));
    EXPECT_EQ(shownTiles(), QList{SettingsSection::General});
    m_sheet->openSection(SettingsSection::General);
    EXPECT_TRUE(switchNamed(QString::fromUtf8("Automatikus indítás")));
    EXPECT_EQ(inSection<QComboBox>("screenField")->accessibleName(),
              QString::fromUtf8("Vetítés képernyője"));
    EXPECT_EQ(inSection<QComboBox>("stageScreenField")->lineEdit()->placeholderText(), "Nincs");
}

TEST_F(SettingsSheetTest, SenderTextSwitchesBetweenRelayAndLocalNetwork) {
    // A sender in the settings opens the draft in relay mode, so the Internet section starts with
    // its field visible and filled.
    m_params.settings.mqttUser = QString::fromUtf8("Kórus");
    open();
    m_sheet->openSection(SettingsSection::Internet);
    auto* sender = inSection<QLineEdit>("senderField");
    ASSERT_TRUE(sender && sender->isVisibleTo(m_sheet));
    EXPECT_EQ(sender->text(), QString::fromUtf8("Kórus"));
    // Emptying the field has the same effect as the switch: the draft goes to the local network.
    // The field is hidden but not destroyed, so the pointer stays good when the switch brings it
    // back.
    typeInto(sender, QString());
    EXPECT_TRUE(m_sheet->draft().localNetworkMode);
    EXPECT_FALSE(sender->isVisibleTo(m_sheet)) << "the relay's controls go with the relay";
    EXPECT_EQ(m_sheet->tile(SettingsSection::LocalNetwork)->summary(),
              "TCP server: ON, port: 1024");
    // The switch brings the field back; the first character keeps the relay on.
    switchNamed("Internet relay")->click();
    // The count is one in total, so opening the section with the relay already on did not ask for
    // the list; turning the switch on did.
    EXPECT_EQ(m_refreshes, 1) << "turning the relay on reloads the sender list";
    QTest::keyClicks(sender, "k");
    EXPECT_FALSE(m_sheet->draft().localNetworkMode);
    EXPECT_EQ(m_filters.last(), "k") << "the filter gets the text as typed";
    EXPECT_EQ(m_sheet->tile(SettingsSection::Internet)->summary(), "Internet relay: On, User: k");
    // A tap on a listed name takes it.
    m_names = {QString::fromUtf8("Kórus"), QStringLiteral("Kamara")};
    // Changing m_names alone tells the sheet nothing. This call makes it fetch the names again
    // through senderNames.
    m_sheet->senderNamesChanged();
    auto* list = inSection<QListWidget>("senderNames");
    ASSERT_TRUE(list && list->isVisibleTo(m_sheet));
    ASSERT_EQ(list->count(), 2);
    // List items are drawn by the view and are no widgets of their own, so the click goes to the
    // viewport, at the middle of the item's rectangle, which is given in the viewport's
    // coordinates.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(1)).center());
    EXPECT_EQ(sender->text(), "Kamara");
    // The local network switch overrides the typed text.
    closeSection(); // "Kamara" is not registered: the section stays
    EXPECT_EQ(dialogTitle(), "Invalid MQTT sender");
    m_sheet->dialog()->finish(0);
    settle(10);
    ASSERT_TRUE(m_sheet->section());
    // Turning the relay off empties the sender, so closing has no name left to check and succeeds
    // where it was refused a moment ago.
    switchNamed("Internet relay")->click();
    EXPECT_TRUE(m_sheet->draft().localNetworkMode);
    EXPECT_EQ(m_sheet->draft().senderText, "");
    closeSection();
    EXPECT_FALSE(m_sheet->section());
}

TEST_F(SettingsSheetTest, PortOutOfRangeSavesNothingAndLettersKeepTheOldPort) {
    open();
    m_sheet->openSection(SettingsSection::LocalNetwork);
    // The range is enforced by Save: 70000 survives the closing of the section, and the toast
    // appears when saving is tried. onSave is not called and the sheet stays open for a
    // correction.
    typeInto(inSection<QLineEdit>("portField"), "70000");
    closeSection();
    QTest::mouseClick(m_sheet->saveButton(), Qt::LeftButton);
    EXPECT_EQ(m_sheet->toastText(), "Port must be between 0 and 65535.");
    EXPECT_TRUE(m_saved.isEmpty());
    EXPECT_TRUE(sheetOpen());

    m_sheet->openSection(SettingsSection::LocalNetwork);
    typeInto(inSection<QLineEdit>("portField"), "http");
    closeSection();
    QTest::mouseClick(m_sheet->saveButton(), Qt::LeftButton);
    // One entry after two attempts: the first handed nothing over. "http" is no number, so the
    // port of the settings, 1024, is what gets saved.
    ASSERT_EQ(m_saved.size(), 1);
    EXPECT_EQ(m_saved[0].port, 1024);
    EXPECT_EQ(m_saved[0].mqttUser, "");
    EXPECT_TRUE(waitUntil([&] { return sheetGone(); })) << "a save closes the sheet";
}

TEST_F(SettingsSheetTest, ClipMarginsTheProjectionCannotUseAreRefused) {
    m_params.settings.clipL = 4;
    open();
    m_sheet->openSection(SettingsSection::ProjectionImage);
    // Two bad margins with different fates. "nan" is no number and falls back to the old 4, while
    // "-5" is a number below 0 and stops the save. Correcting the right margin alone is therefore
    // enough for the second attempt.
    typeInto(inSection<QLineEdit>("clipLeft"), "nan");
    typeInto(inSection<QLineEdit>("clipRight"), "-5");
    closeSection();
    m_sheet->save();
    EXPECT_EQ(m_sheet->toastText(), "Margins must be numbers from 0 to 10000.");
    EXPECT_TRUE(m_saved.isEmpty());
    m_sheet->openSection(SettingsSection::ProjectionImage);
    typeInto(inSection<QLineEdit>("clipRight"), "12.5");
    closeSection();
    m_sheet->save();
    ASSERT_EQ(m_saved.size(), 1);
    EXPECT_EQ(m_saved[0].clipL, 4.0) << "nan keeps the old value";
    EXPECT_EQ(m_saved[0].clipR, 12.5);
}

TEST_F(SettingsSheetTest, SavesTheRegisteredSpellingOfTheSender) {
    m_params.settings.mqttUser = QStringLiteral("korus");
    open();
    // No section is opened and nothing typed: Save itself looks the sender up, and what it hands
    // over is the directory's answer, so "korus" from the settings becomes "Kórus".
    m_sheet->save();
    ASSERT_EQ(m_saved.size(), 1);
    EXPECT_EQ(m_saved[0].mqttUser, QString::fromUtf8("Kórus"));
}

TEST_F(SettingsSheetTest, UnregisteredSenderKeepsTheSheetOpenUntilTheLocalNetworkIsChosen) {
    m_params.settings.mqttUser = QStringLiteral("Nobody");
    open();
    m_sheet->save();
    EXPECT_EQ(dialogTitle(), "Invalid MQTT sender");
    EXPECT_TRUE(m_saved.isEmpty());
    m_sheet->save(); // pressed again behind the dialog
    // Return answers the dialog and must not reach the sheet behind it, where Enter in the search
    // field would save.
    QTest::keyClick(m_sheet->dialog(), Qt::Key_Return);
    settle(10);
    EXPECT_TRUE(sheetOpen());
    EXPECT_TRUE(m_saved.isEmpty());
    m_sheet->openSection(SettingsSection::LocalNetwork);
    // Choosing the local network here clears the sender kept in the Internet section, since both
    // sections edit one draft. The next save has no name to look up and goes through.
    switchNamed("Local network (TCP/IP)")->click();
    closeSection();
    m_sheet->save();
    ASSERT_EQ(m_saved.size(), 1);
    EXPECT_EQ(m_saved[0].mqttUser, "");
}

TEST_F(SettingsSheetTest, WithoutARelayHostChoosingASenderExplainsWhy) {
    m_params.relayConfigured = false;
    open();
    m_sheet->openSection(SettingsSection::Internet);
    switchNamed("Internet relay")->click();
    auto* explanation = m_sheet->section()->findChild<QLabel*>("banner");
    ASSERT_TRUE(explanation);
    EXPECT_TRUE(explanation->isVisibleTo(m_sheet));
    EXPECT_TRUE(explanation->text().contains("RelayHost"));
    // The fake directory knows this name, so the refusal that follows comes from the unconfigured
    // relay and not from the lookup. That is why the dialog has another title than the one for an
    // unknown sender.
    QTest::keyClicks(inSection<QLineEdit>("senderField"), "Korus");
    closeSection();
    EXPECT_EQ(dialogTitle(), "Internet relay not set up");
    EXPECT_TRUE(m_sheet->section()) << "the section stays open";
}

TEST_F(SettingsSheetTest, ColourButtonsFollowTheServerColorsSwitchAtOnce) {
    open();
    m_sheet->openSection(SettingsSection::LocalColors);
    // Swatches and change buttons are found in the same order, so an index names one colour in
    // both lists; index 1 is the text colour. They start disabled because the server's colours are
    // in use by default.
    const auto swatches = m_sheet->section()->findChildren<ColorSwatch*>();
    const auto changes = m_sheet->section()->findChildren<QPushButton*>("outlined");
    ASSERT_EQ(swatches.size(), 4);
    ASSERT_EQ(changes.size(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(swatches[i]->isEnabled());
        EXPECT_FALSE(changes[i]->isEnabled());
    }
    closeSection();
    m_sheet->openSection(SettingsSection::ProjectionFilters);
    switchNamed("Server colors")->click();
    EXPECT_EQ(m_sheet->tile(SettingsSection::ProjectionFilters)->summary(),
              "Color source: Local colors, Scrollable: Off");
    closeSection();
    m_sheet->openSection(SettingsSection::LocalColors);
    // Fetched anew, as the swatches found earlier belonged to the section that has been closed.
    // This one lives on through the picker, so its colour can be checked after the choice.
    auto* text = m_sheet->section()->findChildren<ColorSwatch*>().at(1);
    EXPECT_TRUE(text->isEnabled());
    // The picker: 24 swatches, the current colour marked; a tap takes one.
    QTest::mouseClick(m_sheet->section()->findChildren<QPushButton*>("outlined").at(1),
                      Qt::LeftButton);
    ASSERT_TRUE(m_sheet->dialog());
    const auto offered = m_sheet->dialog()->findChildren<ColorSwatch*>();
    ASSERT_EQ(offered.size(), 24);
    // The text colour starts as white, which is the fifth of the offered colours, so that swatch
    // must be marked and hold the focus. The eleventh is the one taken below.
    EXPECT_EQ(offered[4]->color(), lumora::colors::white);
    EXPECT_TRUE(offered[4]->hasFocus()) << "the current colour is where the keyboard starts";
    QTest::mouseClick(offered[10], Qt::LeftButton);
    settle(10);
    EXPECT_EQ(text->color(), lumora::Color{0xFFF44336});
    EXPECT_EQ(m_sheet->tile(SettingsSection::LocalColors)->summary(),
              "Background: #000000, Text: #F44336");
    closeSection();
    m_sheet->save();
    ASSERT_EQ(m_saved.size(), 1);
    EXPECT_FALSE(m_saved[0].receiverUseServerColors);
    EXPECT_EQ(m_saved[0].txtColor, lumora::Color{0xFFF44336});
}

TEST_F(SettingsSheetTest, UnsupportedLanguageShowsAsSystemDefaultAndIsSavedEmpty) {
    m_params.settings.appLanguage = QStringLiteral("xx");
    open();
    EXPECT_EQ(m_sheet->tile(SettingsSection::General)->summary(),
              "Language: System default, Autostart: Off");
    m_sheet->openSection(SettingsSection::General);
    EXPECT_EQ(inSection<QComboBox>("language")->currentText(), "System default");
    closeSection();
    // Saving without a change still rewrites the language: "xx" was turned into the system default
    // when the draft was opened, so the unsupported code is not carried along.
    m_sheet->save();
    ASSERT_EQ(m_saved.size(), 1);
    EXPECT_EQ(m_saved[0].appLanguage, "");
}

TEST_F(SettingsSheetTest, TheGeneralSectionEditsBothScreensAndOffersThoseOfTheMoment) {
    m_params.settings.screen = QStringLiteral("DP-2");
    // The second screen lies 100 pixels above the first one's top edge, which checks how offsets
    // are written: a negative one brings its own minus sign and gets no plus, as in +1920-100.
    m_params.listScreens = [] {
        return QList<ScreenFacts>{{QStringLiteral("eDP-1"), QRect(0, 0, 1920, 1080)},
                                  {QStringLiteral("HDMI-1"), QRect(1920, -100, 1280, 720)}};
    };
    open();
    QTest::keyClicks(m_sheet->searchField(), "screen");
    EXPECT_EQ(shownTiles(), QList{SettingsSection::General});
    m_sheet->openSection(SettingsSection::General);
    auto* projection = inSection<QComboBox>("screenField");
    auto* stage = inSection<QComboBox>("stageScreenField");
    ASSERT_TRUE(projection && stage);
    // A screen not plugged in now still shows as chosen.
    EXPECT_EQ(projection->currentText(), "DP-2");
    EXPECT_EQ(stage->currentText(), "");
    EXPECT_EQ(stage->lineEdit()->placeholderText(), "None");
    EXPECT_EQ(projection->lineEdit()->placeholderText(), "Last screen");
    // The two entries are the connected screens. There is none for "no screen": an empty field
    // stands for that and shows the placeholder.
    ASSERT_EQ(stage->count(), 2);
    EXPECT_EQ(stage->itemText(1), "HDMI-1");
    QStringList help;
    for (QLabel* l : m_sheet->section()->findChildren<QLabel*>("help"))
        help << l->text();
    EXPECT_TRUE(
        help.contains("Screens now: eDP-1 1920\u00D71080+0+0, HDMI-1 1280\u00D7720+1920-100"))
        << help.join('\n').toStdString();

    typeInto(projection->lineEdit(), QStringLiteral(" 1280x720+0+0 "));
    // Emitting the signal stands for a choice from the list. The emission does not change the
    // combo box by itself, so the text checked next was put there by the sheet's own handler.
    stage->activated(1);
    EXPECT_EQ(stage->currentText(), "HDMI-1");
    closeSection();
    m_sheet->save();
    ASSERT_EQ(m_saved.size(), 1);
    EXPECT_EQ(m_saved[0].screen, "1280x720+0+0");
    EXPECT_EQ(m_saved[0].stageScreen, "HDMI-1");
}

TEST_F(SettingsSheetTest, TheAutoStartSwitchShowsWhetherTheSessionStartsTheProgram) {
    // The file says off, but an entry starts the program: the switch shows it on.
    bool enabled = true;
    m_params.settings.boot = false;
    // Captured by reference, so that flipping the local variable later changes what the sheet is
    // told. The setting in the file says off and this says on; the switch must follow this one.
    m_params.autostartEnabled = [&] { return enabled; };
    m_params.autostartEntryPath = QStringLiteral("/home/k/.config/autostart/lanternix.desktop");
    open();
    EXPECT_EQ(m_sheet->tile(SettingsSection::General)->summary(),
              "Language: System default, Autostart: On");
    m_sheet->openSection(SettingsSection::General);
    ToggleSwitch* autostart = switchNamed("Auto start");
    ASSERT_TRUE(autostart);
    EXPECT_TRUE(autostart->isChecked());

    // Turned off, but the entry stays (the store could not remove it): said, and shown again.
    autostart->click();
    closeSection();
    m_sheet->save();
    // After the save the sheet asks again whether the entry is there. The answer is still yes,
    // although boot was handed over as false, so the sheet stays open with a banner and the tile
    // goes back to On.
    settle(20);
    ASSERT_EQ(m_saved.size(), 1);
    EXPECT_FALSE(m_saved[0].boot);
    ASSERT_TRUE(sheetOpen());
    auto* banner = m_sheet->findChild<QLabel*>("banner");
    EXPECT_TRUE(banner->isVisibleTo(m_sheet));
    EXPECT_TRUE(banner->text().startsWith("Auto start not set: "));
    EXPECT_TRUE(banner->text().contains("lanternix.desktop) could not be removed"))
        << banner->text().toStdString();
    EXPECT_EQ(m_sheet->tile(SettingsSection::General)->summary(),
              "Language: System default, Autostart: On");

    // Off once more, and this time the entry goes: Save closes the sheet.
    m_sheet->openSection(SettingsSection::General);
    ASSERT_TRUE(switchNamed("Auto start")->isChecked());
    switchNamed("Auto start")->click();
    closeSection();
    // Flipped before the save, as though storing had removed the entry. The check that follows now
    // agrees with the saved value, so there is nothing to report and the sheet closes.
    enabled = false;
    m_sheet->save();
    EXPECT_TRUE(waitUntil([&] { return sheetGone(); }));
    ASSERT_EQ(m_saved.size(), 2);
    EXPECT_FALSE(m_saved[1].boot);
}

TEST_F(SettingsSheetTest, CamerasAreListedWhenTheStreamIsTurnedOn) {
    open();
    m_sheet->openSection(SettingsSection::Camera);
    switchNamed("Enable camera stream")->click();
    settle(10);
    QLabel* none = m_sheet->section()->findChild<QLabel*>("noCamera");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->isVisibleTo(m_sheet)) << "no camera here, and the section says so";
    EXPECT_EQ(none->text(), "No camera found");

    // A device whose name is blank is listed by its position instead, counted from 1: index 0
    // shows as "Camera source 1". The second keeps its own name.
    m_cameras = {{QStringLiteral("  "), QStringLiteral("/dev/video0")},
                 {QStringLiteral("USB Cam"), QStringLiteral("/dev/video2")}};
    // The earlier, empty answer stands until someone asks again; the new devices appear through
    // this button.
    QTest::mouseClick(inSection<QPushButton>("refreshDevices"), Qt::LeftButton);
    settle(10);
    auto* devices = inSection<QComboBox>("cameraDevices");
    ASSERT_TRUE(devices && devices->isVisibleTo(m_sheet));
    EXPECT_EQ(devices->itemText(0), "Camera source 1");
    EXPECT_EQ(devices->itemText(1), "USB Cam");
    EXPECT_EQ(m_sheet->draft().cameraStreamDeviceId, "/dev/video0") << "the first by default";
    devices->activated(1);
    EXPECT_EQ(m_sheet->draft().cameraStreamDeviceId, "/dev/video2");
    closeSection();
    m_sheet->save();
    ASSERT_EQ(m_saved.size(), 1);
    EXPECT_TRUE(m_saved[0].cameraStreamEnabled);
    EXPECT_EQ(m_saved[0].cameraStreamDeviceId, "/dev/video2");
}

TEST_F(SettingsSheetTest, ExitAndShutdownActAtOnceAndSaveNothing) {
    open();
    m_sheet->openSection(SettingsSection::SystemActions);
    // A change left in the draft on purpose: m_saved must still be empty at the end, so neither
    // the two buttons nor leaving by Escape hands it over.
    switchNamed("Remote shutdown")->click();
    for (QPushButton* b : m_sheet->section()->findChildren<QPushButton*>("outlined"))
        QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_EQ(m_exits, 1);
    EXPECT_EQ(m_shutdowns, 1);
    // Escape goes one level at a time. Sent to the section it closes just that, and the sheet goes
    // with the second one, sent to the search field.
    QTest::keyClick(m_sheet->section(), Qt::Key_Escape);
    EXPECT_FALSE(m_sheet->section()) << "Escape closes the section first";
    QTest::keyClick(m_sheet->searchField(), Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return sheetGone(); }));
    EXPECT_TRUE(m_saved.isEmpty());
}

TEST_F(SettingsSheetTest, SaveTwiceHandsOverOnceAndAFailedStoreIsShown) {
    // A promise that is started but not finished keeps the save under way, so the attempts that
    // follow meet one that has no answer yet.
    m_saveResult = std::make_shared<QPromise<SettingsSheetParams::SaveResult>>();
    m_saveResult->start();
    open();
    // Three ways to save in a row: Enter in the search, the button and the direct call. The first
    // hands the settings over and the others do nothing while it is pending.
    QTest::keyClick(m_sheet->searchField(), Qt::Key_Return); // Enter saves
    QTest::mouseClick(m_sheet->saveButton(), Qt::LeftButton);
    m_sheet->save();
    EXPECT_EQ(m_saved.size(), 1);
    // Under way, and seen to be.
    EXPECT_FALSE(m_sheet->saveButton()->isEnabled());
    EXPECT_EQ(m_sheet->saveButton()->text(), QString::fromUtf8("Saving…"));
    EXPECT_TRUE(m_sheet->findChild<QPushButton*>("cancel")->isEnabled()) << "Cancel still works";
    // A text in the result is the reason the store failed. The banner passes it on and adds that
    // the settings are in effect, since they were handed over even though they could not be
    // stored.
    m_saveResult->addResult(QStringLiteral("Permission denied"));
    m_saveResult->finish();
    settle(20);
    ASSERT_TRUE(sheetOpen()) << "the sheet stays to say the settings were not stored";
    auto* banner = m_sheet->findChild<QLabel*>("banner");
    EXPECT_TRUE(banner->isVisibleTo(m_sheet));
    EXPECT_TRUE(banner->text().contains("Permission denied"));
    EXPECT_TRUE(banner->text().contains("in effect"));
    EXPECT_TRUE(m_sheet->saveButton()->isEnabled()) << "saving again is allowed";
    EXPECT_EQ(m_sheet->saveButton()->text(), "Save");
}

TEST_F(SettingsSheetTest, SavingShowsInHungarianToo) {
    hungarian();
    m_saveResult = std::make_shared<QPromise<SettingsSheetParams::SaveResult>>();
    m_saveResult->start();
    open();
    m_sheet->save();
    EXPECT_EQ(m_sheet->saveButton()->text(), QString::fromUtf8("Mentés…"));
    m_saveResult->addResult(SettingsSheetParams::SaveResult{});
    m_saveResult->finish();
    EXPECT_TRUE(waitUntil([&] { return sheetGone(); }));
}

TEST_F(SettingsSheetTest, ClosingWhileALookupIsPendingIsHarmless) {
    // Both lookups are left open, so that the sheet is closed with two answers outstanding. They
    // are finished after it has been destroyed.
    m_refreshResult = std::make_shared<QPromise<void>>();
    m_refreshResult->start();
    m_camerasResult = std::make_shared<QPromise<QList<lumora::CameraDevice>>>();
    m_camerasResult->start();
    open();
    m_sheet->openSection(SettingsSection::Internet);
    switchNamed("Internet relay")->click();
    QToolButton* refresh = inSection<QToolButton>("refreshSenders");
    EXPECT_FALSE(refresh->isEnabled()) << "one lookup at a time";
    // click() on a disabled button does nothing, so the count stays at the one lookup started by
    // the switch.
    refresh->click();
    EXPECT_EQ(m_refreshes, 1);
    closeSection();
    m_sheet->openSection(SettingsSection::Camera);
    switchNamed("Enable camera stream")->click();
    auto* searching = m_sheet->section()->findChild<QProgressBar*>();
    EXPECT_TRUE(searching && searching->isVisibleTo(m_sheet));
    m_sheet->cancel();
    EXPECT_TRUE(waitUntil([&] { return sheetGone(); }));
    // The late answers arrive when the sheet no longer exists. Whatever it attached to these
    // futures must not touch it any more; settle() gives such a continuation the chance to run
    // before the test ends.
    m_refreshResult->finish();
    m_camerasResult->addResult(QList<lumora::CameraDevice>{});
    m_camerasResult->finish();
    settle(20);
    EXPECT_TRUE(m_saved.isEmpty());
}

TEST_F(SettingsSheetTest, ASenderNameNoOneCouldRegisterIsRefusedByTheSheetItself) {
    // A directory that knows every name: the refusal can only be the sheet's.
    QStringList asked;
    // Names that get this far would be accepted unchanged. An empty list of asked names later
    // proves that the sheet refused the name before any lookup.
    m_params.registeredUsername = [&asked](const QString& name) -> std::optional<QString> {
        asked << name;
        return name;
    };
    const QString rule =
        QStringLiteral("A sender name has at most 64 characters and no control characters.");
    struct Case {
        const char* name;
        QString sender;
        bool plausible;
    };
    const Case cases[] = {
        {"10,000 characters", QString(10000, QLatin1Char('x')), false},
        {"65 characters", QString(65, QLatin1Char('y')), false},
        {"control characters", QStringLiteral("K\x01\x1b[2Jus"), false},
        {"a line break", QStringLiteral("Kor\nus"), false},
        {"64 characters", QString(64, QLatin1Char('z')), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        asked.clear();
        m_saved.clear();
        open();
        m_sheet->openSection(SettingsSection::Internet);
        switchNamed("Internet relay")->click();
        auto* sender = inSection<QLineEdit>("senderField");
        // setText() does not emit textEdited, which QLineEdit keeps for the user's own edits, so
        // the signal is sent by hand. This puts in long texts and control characters without going
        // through key events.
        sender->setText(c.sender);
        sender->textEdited(c.sender);
        m_sheet->grab(); // draws the summary of a name of any length
        EXPECT_FALSE(m_sheet->tile(SettingsSection::Internet)->summary().contains(QChar(0x1b)));
        closeSection();
        if (!c.plausible) {
            EXPECT_EQ(dialogTitle(), "Invalid MQTT sender");
            EXPECT_EQ(dialogText(), rule);
            dismissDialog();
            ASSERT_TRUE(m_sheet->section()) << "the section stays open";
            // Save checks the same, and hands nothing over.
            m_sheet->save();
            EXPECT_EQ(dialogText(), rule);
            dismissDialog();
            EXPECT_TRUE(m_saved.isEmpty());
            EXPECT_TRUE(asked.isEmpty()) << "not looked up";
        } else {
            EXPECT_EQ(dialogTitle(), "");
            EXPECT_FALSE(m_sheet->section());
            m_sheet->save();
            // 64 characters is the last length allowed: this row is saved as typed, while the row
            // with 65 is refused.
            ASSERT_EQ(m_saved.size(), 1);
            EXPECT_EQ(m_saved[0].mqttUser, c.sender);
        }
        // After a refusal the sheet is still open, so it is deleted before the next round opens
        // another. If a save has already removed it, this does nothing.
        delete m_sheet;
    }
    // The rule in Hungarian.
    hungarian();
    // Here the name comes from the settings and no field is touched: Save applies the rule to a
    // name that was stored earlier as well.
    m_params.settings.mqttUser = QString(65, QLatin1Char('y'));
    open();
    m_sheet->save();
    EXPECT_EQ(dialogText(),
              QString::fromUtf8("A küldőnév legfeljebb 64 karakter, vezérlőkarakter nélkül."));
}

TEST_F(SettingsSheetTest, TheDirectoryDownSlowOrTalkingGarbageLeavesTheInternetSectionUsable) {
    enum class Directory { Down, Slow, Garbage };
    struct Case {
        const char* name;
        Directory directory;
    };
    const Case cases[] = {
        {"down", Directory::Down},
        {"slow (no answer while the section is open)", Directory::Slow},
        {"garbage", Directory::Garbage},
    };
    const QString huge(10000, QLatin1Char('w'));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_names = {};
        m_saved.clear();
        // A fresh promise for each round, since a finished one cannot be used again. Started and
        // unanswered, it keeps the loading line visible until the round decides how the directory
        // behaves.
        m_refreshResult = std::make_shared<QPromise<void>>();
        m_refreshResult->start();
        open();
        m_sheet->openSection(SettingsSection::Internet);
        switchNamed("Internet relay")->click(); // asks the directory
        QLabel* loading = nullptr;
        for (QLabel* l : m_sheet->section()->findChildren<QLabel*>()) {
            if (l->text() == "Loading the sender list…")
                loading = l;
        }
        ASSERT_TRUE(loading && loading->isVisibleTo(m_sheet));
        switch (c.directory) {
        case Directory::Down:
            // A failed lookup reaches the sheet as an exception in the future. It has to end the
            // loading state like an ordinary answer and enable the refresh button again.
            m_refreshResult->setException(
                std::make_exception_ptr(std::runtime_error("Connection refused")));
            m_refreshResult->finish();
            break;
        case Directory::Slow:
            break;
        case Directory::Garbage:
            // What a broken directory might list, as the controller hands it on.
            m_names = {huge, QStringLiteral("K\x07\x1b[31mus"), QString::fromUtf8("Kórus")};
            // The names are announced before the lookup ends, so the list is filled by this call
            // and the finished promise just ends the loading state.
            m_sheet->senderNamesChanged();
            m_refreshResult->finish();
            break;
        }
        settle(20);
        auto* refresh = inSection<QToolButton>("refreshSenders");
        auto* names = inSection<QListWidget>("senderNames");
        EXPECT_EQ(loading->isVisibleTo(m_sheet), c.directory == Directory::Slow);
        EXPECT_EQ(refresh->isEnabled(), c.directory != Directory::Slow)
            << "another lookup once this one is over";
        if (c.directory == Directory::Garbage) {
            ASSERT_EQ(names->count(), 3);
            // The escape character is taken out of the shown text only. The click below shows that
            // the item still stands for the full name: all 10,000 characters land in the field,
            // and closing the section then refuses them.
            EXPECT_FALSE(names->item(1)->text().contains(QChar(0x1b))) << "shown, not obeyed";
            // A listed name no one could register is refused like a typed one.
            QTest::mouseClick(names->viewport(), Qt::LeftButton, {},
                              names->visualItemRect(names->item(0)).center());
            EXPECT_EQ(inSection<QLineEdit>("senderField")->text(), huge);
            closeSection();
            EXPECT_TRUE(dialogText().startsWith("A sender name has at most")) << dialogText();
            dismissDialog();
            QTest::mouseClick(names->viewport(), Qt::LeftButton, {},
                              names->visualItemRect(names->item(2)).center());
        } else {
            EXPECT_FALSE(names->isVisibleTo(m_sheet)) << "no list, and no stale one";
            // Typing a name still works: the registered check does not wait for the list.
            QTest::keyClicks(inSection<QLineEdit>("senderField"), "korus");
        }
        closeSection();
        EXPECT_FALSE(m_sheet->section()) << "the section closes with a registered sender";
        m_sheet->save();
        ASSERT_EQ(m_saved.size(), 1);
        EXPECT_EQ(m_saved[0].mqttUser, QString::fromUtf8("Kórus"));
        ASSERT_TRUE(waitUntil([&] { return sheetGone(); }));
        // A slow answer that comes after the sheet has gone changes nothing.
        if (c.directory == Directory::Slow) {
            // Just the slow round has a promise left open at this point; the other two finished
            // theirs above.
            m_refreshResult->finish();
            settle(20);
        }
    }
}

TEST_F(SettingsSheetTest, DraggingTheListScrollsItAndATapStillOpens) {
    // A low window: the tiles do not fit the sheet and scroll.
    m_window.resize(800, 300);
    open();
    QScrollArea* scroll = nullptr;
    // The sheet may hold more than one scroll area, so the one wanted is found by the tile inside
    // it.
    for (QScrollArea* a : m_sheet->findChildren<QScrollArea*>()) {
        if (a->isAncestorOf(m_sheet->tile(SettingsSection::Internet)))
            scroll = a;
    }
    ASSERT_TRUE(scroll);
    QScrollBar* bar = scroll->verticalScrollBar();
    // The list must be able to scroll further than the 60 pixels of the first drag; otherwise the
    // bar would stop early and the exact comparison would fail.
    ASSERT_GT(bar->maximum(), 60) << "the list is taller than the sheet";
    ASSERT_EQ(bar->value(), 0);

    // Pressed on a tile and moved by the offsets, in the screen's coordinates: a finger moves
    // on the glass, whatever the content does beneath it.
    const auto drag = [](QWidget* tile, std::initializer_list<int> offsets) {
        const QPoint start = tile->rect().center();
        const QPointF globalStart = tile->mapToGlobal(QPointF(start));
        QTest::mousePress(tile, Qt::LeftButton, {}, start);
        for (int dy : offsets) {
            const QPointF global = globalStart + QPointF(0, dy);
            // Built by hand to give both positions. The local one is worked out anew for each
            // step, as the tile has shifted under the finger since the last. A move has no button
            // of its own, but the left one must be among those held.
            QMouseEvent move(QEvent::MouseMove, tile->mapFromGlobal(global), global, Qt::NoButton,
                             Qt::LeftButton, {});
            QApplication::sendEvent(tile, &move);
        }
    };
    // Up by 60: the list follows, and the tile is not opened by the release.
    SectionTile* tile = m_sheet->tile(SettingsSection::LocalNetwork);
    drag(tile, {-10, -30, -60});
    EXPECT_EQ(bar->value(), 60);
    // The release lands inside the tile, where a plain button would count it as a click. The
    // section staying closed shows that the drag has cancelled it.
    QTest::mouseRelease(tile, Qt::LeftButton, {}, tile->rect().center());
    settle(10);
    EXPECT_FALSE(m_sheet->section()) << "a drag is no tap";
    EXPECT_EQ(bar->value(), 60);

    // Back down past the top: it stops there.
    tile = m_sheet->tile(SettingsSection::ProjectionImage);
    // From 60, a pull of 200 downwards would lead to -140; the bar stops at 0.
    drag(tile, {20, 200});
    QTest::mouseRelease(tile, Qt::LeftButton, {}, tile->rect().center());
    EXPECT_EQ(bar->value(), 0);
    settle(10);
    EXPECT_FALSE(m_sheet->section());

    // A press that does not move is a tap.
    QTest::mouseClick(m_sheet->tile(SettingsSection::General), Qt::LeftButton);
    ASSERT_TRUE(m_sheet->section());
    EXPECT_EQ(m_sheet->section()->section(), SettingsSection::General);
}

TEST_F(SettingsSheetTest, KeyboardAndDragReachEverything) {
    open();
    EXPECT_TRUE(m_sheet->searchField()->hasFocus());
    // The filter leaves the network tile as the next stop after the search field, so a single Tab
    // must reach it.
    QTest::keyClicks(m_sheet->searchField(), "port");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), m_sheet->tile(SettingsSection::LocalNetwork))
        << QApplication::focusWidget()->metaObject()->className();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(m_sheet->section());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    auto* port = inSection<QLineEdit>("portField");
    EXPECT_EQ(QApplication::focusWidget(), port);
    port->selectAll();
    QTest::keyClicks(port, "2048");
    // Enter inside a section closes it and does not save: at the end of the test m_saved holds one
    // entry, the one from Enter in the search field.
    QTest::keyClick(port, Qt::Key_Return);
    EXPECT_FALSE(m_sheet->section()) << "Enter closes the section";
    EXPECT_EQ(QApplication::focusWidget(), m_sheet->tile(SettingsSection::LocalNetwork));
    // Tab stays inside the sheet: the tile, Cancel, Save, and round to the search.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), m_sheet->saveButton());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), m_sheet->searchField());

    // Dragging a section down by its grip closes it.
    m_sheet->openSection(SettingsSection::General);
    QWidget* grip = m_sheet->section()->findChild<QLabel*>("sectionTitle");
    QTest::mousePress(grip, Qt::LeftButton, {}, QPoint(10, 5));
    // The pointer goes from 5 to 305, 300 pixels down, in one step. The event is built by hand so
    // that the left button counts as held during the move.
    QMouseEvent move(QEvent::MouseMove, QPointF(10, 305), grip->mapToGlobal(QPointF(10, 305)),
                     Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(grip, &move);
    QTest::mouseRelease(grip, Qt::LeftButton, {}, QPoint(10, 305));
    EXPECT_FALSE(m_sheet->section());

    // The port typed into the section long closed is still in the draft, and this save hands it
    // over.
    QTest::keyClick(m_sheet->searchField(), Qt::Key_Return);
    ASSERT_EQ(m_saved.size(), 1);
    EXPECT_EQ(m_saved[0].port, 2048);
}

TEST_F(SettingsSheetTest, ScalesWithTheWindow) {
    open();
    const int small = m_sheet->tile(SettingsSection::Internet)->sizeHint().height();
    m_window.resize(3840, 2160);
    settle(20);
    // The window grows from 1280x720 to 3840x2160, three times in both directions, and the tile's
    // height must follow exactly while the sheet is open.
    EXPECT_EQ(m_sheet->tile(SettingsSection::Internet)->sizeHint().height(), small * 3);
    EXPECT_EQ(m_sheet->geometry(), m_window.rect());
}

} // namespace
