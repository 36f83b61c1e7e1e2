// The home page over a controller on fakes: taps, long press, the logo's accessibility label and
// the interface language.

#include "app/l10n/app_localizations.h"
#include "app/lanternix_app.h"
#include "app/ui/home_page.h"
#include "app/ui/settings_sheet.h"
#include "app/ui/sheet_widgets.h"
#include "support/wait.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFuture>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPromise>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

using namespace lumora;
using lanternix::HomePage;
using lanternix::LanternixApp;
using lanternix::test::settle;
using lanternix::test::waitUntil;

namespace {

// Opens no socket. The controller hands its callbacks over as with a real transport, and the tests
// play the sender by calling them through cb.
class SilentTransport : public LocalTransport {
public:
    void setCallbacks(TcpServerCallbacks callbacks) override { cb = std::move(callbacks); }
    void start(int) override {}
    void restart(int) override {}
    // Reports the lost connection only when asked to, and at once, within the call.
    void stop(bool emitConnection) override {
        if (emitConnection)
            cb.onConnectionChanged(false);
    }
    bool isListening() const override { return true; }
    void sendScreenSize(qint32, qint32) override {}
    void sendCameraSignal(const CameraSignal&) override {}
    TcpServerCallbacks cb;
};

// The logo stands still unless the test steps it.
class StepTicker : public LogoTicker {
public:
    // The interval is ignored: the callback is kept and runs when a test calls tick(). A stored
    // callback is also what isRunning() reports.
    void start(int, std::function<void()> onTick) override { m_onTick = std::move(onTick); }
    void stop() override { m_onTick = nullptr; }
    bool isRunning() const override { return bool(m_onTick); }
    void tick() {
        // Calls a copy, because the callback may lead to stop(), which clears m_onTick and would
        // destroy the function while it is running.
        if (const auto onTick = m_onTick)
            onTick();
    }

private:
    std::function<void()> m_onTick;
};

// A relay whose broker takes its time: opening finishes when the test says so.
class SlowRelay : public RelayTransport {
public:
    void setCallbacks(MqttServiceCallbacks callbacks) override { m_cb = std::move(callbacks); }
    // Each call is counted and gets a promise of its own in pendingOpen, so a test finishes the
    // latest opening. The promise is started but not finished, which leaves the caller waiting.
    QFuture<void> openReceiver(const QString&, const QString&) override {
        ++opens;
        pendingOpen = std::make_shared<QPromise<void>>();
        pendingOpen->start();
        return pendingOpen->future();
    }
    QFuture<void> closeReceiver() override { return QtFuture::makeReadyFuture(); }
    bool isOpen() const override { return false; }
    void dispose() override {}
    QFuture<void> fillUserList() override { return QtFuture::makeReadyFuture(); }
    // The one known sender. Its accent matters: a test types the name without it and expects this
    // spelling in the settings.
    QList<MqttUser> users() const override { return {MqttUser{QString::fromUtf8("Kórus")}}; }

    int opens = 0;
    std::shared_ptr<QPromise<void>> pendingOpen;

private:
    MqttServiceCallbacks m_cb;
};

// Answers shutdown requests as told and counts them.
class AnsweringSystem : public SystemChannel {
public:
    // The reply is ready at once and carries whatever answer holds at the time of the call; by
    // default that is a refusal.
    QFuture<SystemReply> requestShutdown() override {
        ++shutdownCalls;
        return QtFuture::makeReadyFuture(SystemReply{answer, {}});
    }
    QFuture<SystemReply> requestExit() override { return QtFuture::makeReadyFuture(SystemReply{}); }
    int shutdownCalls = 0;
    SystemAnswer answer = SystemAnswer::answeredFalse;
};

// Builds the whole application on the fakes above. m_transport, m_ticker and m_system are plain
// pointers to objects whose ownership went to the application, so they are valid after build() and
// for as long as m_app lives.
class HomePageTest : public testing::Test {
protected:
    // Settings travel by way of a file, as in a real start: they are saved to s.ini, and the
    // controller gets a second store on the same path. `change` runs last and can override the
    // language and auto size given here. With keepSettingsHook the page opens its real sheet;
    // otherwise opening is merely counted.
    void build(const QString& language = {}, bool projAutoSize = true,
               const std::function<void(AppSettings&)>& change = {},
               bool keepSettingsHook = false) {
        AppSettings settings;
        settings.appLanguage = language;
        settings.projAutoSize = projAutoSize;
        if (change)
            change(settings);
        ASSERT_TRUE(SettingsStore(m_dir.filePath("s.ini")).save(settings).isEmpty());
        ProjectionControllerDeps deps;
        auto transport = std::make_unique<SilentTransport>();
        // The plain pointer is taken before the move, after which the local unique_ptr is empty.
        // The ticker and the system channel below follow the same order.
        m_transport = transport.get();
        deps.transport = std::move(transport);
        deps.store = SettingsStore(m_dir.filePath("s.ini"));
        auto ticker = std::make_unique<StepTicker>();
        m_ticker = ticker.get();
        deps.logoTicker = std::move(ticker);
        // A test that wants its own relay has to set m_relay before build(), which moves it out;
        // otherwise the dependency keeps its default.
        if (m_relay)
            deps.relay = std::move(m_relay);
        // Quitting does nothing here, so that a test cannot end the test program.
        deps.quitApplication = [] {};
        auto system = std::make_unique<AnsweringSystem>();
        m_system = system.get();
        deps.systemChannel = std::move(system);
        LanternixApp::Options options;
        options.windowed = true;
        m_app = std::make_unique<LanternixApp>(std::move(deps), std::move(options));
        m_app->start();
        // Starting goes on after start() returns, so the page is used once the status has left its
        // initial value.
        ASSERT_TRUE(waitUntil([&] { return m_app->controller().status() != "statusStarting"; }));
        m_page = m_app->homePage();
        if (!keepSettingsHook)
            m_page->setOpenSettings([this] { ++m_settingsOpened; });
    }

    // Empty when no dialog is visible or it has no text label, so a test can tell from the text
    // alone whether a question is up.
    QString shutdownText() const {
        lanternix::OverlayDialog* d = m_page->shutdownDialog();
        if (!d || !d->isVisible())
            return {};
        for (QLabel* l : d->findChildren<QLabel*>()) {
            if (l->objectName() == "dialogText")
                return l->text();
        }
        return {};
    }
    // Finds the button by its visible caption, so the caption must be in the interface language
    // the test built with. Null when there is none.
    QPushButton* shutdownButton(const QString& text) const {
        for (QPushButton* b : m_page->shutdownDialog()->findChildren<QPushButton*>()) {
            if (b->text() == text)
                return b;
        }
        return nullptr;
    }

    // Takes the first push button found under the page. The tests that use it open neither the
    // sheet nor the shutdown dialog before.
    QPushButton* exitButton() const {
        for (QPushButton* b : m_page->findChildren<QPushButton*>())
            return b;
        return nullptr;
    }

    // Declared before m_app and therefore destroyed after it: the directory with s.ini outlives
    // the application that writes there.
    QTemporaryDir m_dir;
    SilentTransport* m_transport = nullptr;
    StepTicker* m_ticker = nullptr;
    // The relay to build with, when a test gives one.
    std::unique_ptr<RelayTransport> m_relay;
    AnsweringSystem* m_system = nullptr;
    std::unique_ptr<LanternixApp> m_app;
    HomePage* m_page = nullptr;
    int m_settingsOpened = 0;
};

} // namespace

// Declared ahead of the tests that use them; the definitions follow further down. The default
// argument stands here because C++ allows it in one declaration only.
void sendVerse(SilentTransport& transport, int lines, const QString& lastLine = {});
std::vector<int> rowsWithWhiteRuns(const QImage& image, int run);

TEST_F(HomePageTest, TapShowsExitUntilTwoSecondsAfterTheLastTap) {
    build();
    EXPECT_FALSE(m_page->quickExitShown());
    QTest::mouseClick(m_page, Qt::LeftButton, {}, QPoint(100, 100));
    EXPECT_TRUE(m_page->quickExitShown());
    EXPECT_EQ(exitButton()->text(), "Exit");
    settle(1500);
    QTest::mouseClick(m_page, Qt::LeftButton, {}, QPoint(100, 100));
    // Now 2.5 s have passed since the first tap but 1 s since the second. Had the second tap not
    // restarted the time, the button would have gone at 2 s.
    settle(1000);
    EXPECT_TRUE(m_page->quickExitShown()) << "a second tap restarts the two seconds";
    EXPECT_TRUE(waitUntil([&] { return !m_page->quickExitShown(); }, 3000));
    EXPECT_EQ(m_settingsOpened, 0);
}

TEST_F(HomePageTest, LongPressOpensTheSettingsAndShowsNoHint) {
    build();
    // The button stays down until the hook has been called, so it is the page's own timer that
    // ends the wait. The release afterwards must not be taken for a tap.
    QTest::mousePress(m_page, Qt::LeftButton, {}, QPoint(50, 50));
    ASSERT_TRUE(waitUntil([&] { return m_settingsOpened == 1; }, 3000));
    QTest::mouseRelease(m_page, Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_FALSE(m_page->quickExitShown());
}

TEST_F(HomePageTest, LogoIsAnnouncedAndContentIsNot) {
    build();
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(m_page);
    ASSERT_TRUE(accessible);
    EXPECT_EQ(m_page->accessibleName(), "Startup logo screen");
    EXPECT_EQ(accessible->role(), QAccessible::Graphic);
    // Content takes the place of the logo. The interface fetched above is asked again, not fetched
    // anew, so its role has to follow the state of the page.
    m_transport->cb.onConnectionChanged(true);
    m_transport->cb.onText(RecTextRecord{"id", "Title", {"line"}});
    EXPECT_EQ(m_page->accessibleName(), "");
    EXPECT_EQ(accessible->role(), QAccessible::Client);
}

TEST_F(HomePageTest, HungarianSettingTranslatesTheInterface) {
    build(QStringLiteral("hu"));
    settle(50); // the language change reaches the widgets as an event
    EXPECT_EQ(m_page->windowTitle(), QString::fromUtf8("Lantern\xC3\xADx"));
    // The escapes are UTF-8 bytes. A hex escape runs on as far as there are hex digits, so a
    // letter from a to f must not directly follow one in the same literal.
    EXPECT_EQ(m_page->accessibleName(),
              QString::fromUtf8("Indít\xC3\xB3 log\xC3\xB3 k\xC3\xA9perny\xC5\x91"));
    QTest::mouseClick(m_page, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(exitButton()->text(), QString::fromUtf8("Kil\xC3\xA9p\xC3\xA9s"));
}

TEST_F(HomePageTest, LongPressOpensTheSheetWhoseSaveTheControllerApplies) {
    build({}, true, {}, true);
    // The group is added to the file after the application has loaded its settings, so the
    // application has not seen it. Saving must still leave it there and not rewrite the file from
    // the known settings alone.
    QFile ini(m_dir.filePath("s.ini"));
    ASSERT_TRUE(ini.open(QIODevice::Append));
    ini.write("[Deployment]\nStopWords=0x53544F50,0x45584954\n");
    ini.close();
    QTest::mousePress(m_page, Qt::LeftButton, {}, QPoint(50, 50));
    ASSERT_TRUE(waitUntil([&] { return m_page->settingsSheet() != nullptr; }, 3000));
    QTest::mouseRelease(m_page, Qt::LeftButton, {}, QPoint(50, 50));
    lanternix::SettingsSheet* sheet = m_page->settingsSheet();
    EXPECT_FALSE(m_page->quickExitShown());
    sheet->openSection(lanternix::SettingsSection::LocalNetwork);
    auto* port = sheet->findChild<QLineEdit*>("portField");
    port->setText("4321");
    // QLineEdit::setText() does not emit textEdited, which stands for typing by the user, so the
    // test emits it itself.
    port->textEdited("4321");
    QTest::keyClick(port, Qt::Key_Return); // closes the section
    sheet->searchField()->setFocus();
    QTest::keyClick(sheet->searchField(), Qt::Key_Return); // saves
    // Port 4321 is looked for twice: here in the running controller, and below in the file, since
    // a save has to reach both.
    EXPECT_TRUE(waitUntil([&] { return m_app->controller().settings().port == 4321; }));
    EXPECT_FALSE(m_page->settingsSheet());
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    const QByteArray stored = ini.readAll();
    EXPECT_TRUE(stored.contains("Port=4321")) << stored.constData();
    EXPECT_TRUE(stored.contains("[Deployment]")) << "the installation's values stay";
}

TEST_F(HomePageTest, ASaveThatCannotBeStoredKeepsTheSheetOpenAndSaysSo) {
    build({}, true, {}, true);
    // A directory where the settings file should be: no one, root included, can write it.
    ASSERT_TRUE(QFile::remove(m_dir.filePath("s.ini")));
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("s.ini"));
    // Opens the sheet directly, as the long press is covered by the test above. The file was
    // replaced after build(), so loading had worked and just the save fails.
    m_page->openSettingsSheet();
    lanternix::SettingsSheet* sheet = m_page->settingsSheet();
    ASSERT_TRUE(sheet);
    sheet->openSection(lanternix::SettingsSection::LocalNetwork);
    auto* port = sheet->findChild<QLineEdit*>("portField");
    port->setText("4321");
    port->textEdited("4321");
    QTest::keyClick(port, Qt::Key_Return);
    sheet->searchField()->setFocus();
    QTest::keyClick(sheet->searchField(), Qt::Key_Return);
    EXPECT_TRUE(waitUntil([&] { return m_app->controller().settings().port == 4321; }))
        << "in force even though not stored";
    // The label is looked up by its object name and may exist while hidden, so its visibility is
    // awaited before its text is read.
    auto* banner = sheet->findChild<QLabel*>("banner");
    ASSERT_TRUE(banner);
    EXPECT_TRUE(waitUntil([&] { return banner->isVisible(); }));
    EXPECT_TRUE(banner->text().contains("s.ini")) << banner->text().toStdString();
    EXPECT_EQ(m_page->settingsSheet(), sheet) << "the sheet stays so that the failure is seen";
}

// The sheet is a child of the page that covers it: beneath it the controller, its transports
// and the logo go on, and what arrived meanwhile is on screen when the sheet closes.
TEST_F(HomePageTest, TheProjectionRunsOnUnderTheOpenSheet) {
    build({}, true, {}, true);
    QTest::mousePress(m_page, Qt::LeftButton, {}, QPoint(50, 50));
    ASSERT_TRUE(waitUntil([&] { return m_page->settingsSheet() != nullptr; }, 3000));
    QTest::mouseRelease(m_page, Qt::LeftButton, {}, QPoint(50, 50));
    lanternix::SettingsSheet* sheet = m_page->settingsSheet();
    // Describes what the page's painter holds, not what the controller holds, so a frame that
    // never reached the page would show up as a difference.
    const auto shown = [&] { return describeFrame(m_page->currentPainter()->frame()); };

    // The logo steps, and the page draws each step.
    ASSERT_TRUE(m_ticker->isRunning());
    const QString before = shown();
    ASSERT_TRUE(before.startsWith("logo")) << before.toStdString();
    m_ticker->tick();
    m_ticker->tick();
    EXPECT_NE(shown(), before);
    // The page has not just changed but holds the very frame the controller is at.
    EXPECT_EQ(shown(), describeFrame(m_app->controller().activeFrame()));

    // A verse arrives and is what the page holds, white on blue, while the sheet still covers it.
    sendVerse(*m_transport, 2);
    EXPECT_TRUE(shown().startsWith("text")) << shown().toStdString();
    EXPECT_EQ(m_page->settingsSheet(), sheet);
    // Closes the sheet without saving. The verse came before that, so it must be on the page
    // without being sent again.
    sheet->cancel();
    ASSERT_TRUE(waitUntil([&] { return m_page->settingsSheet() == nullptr; }));
    // In RGB32 every pixel reads as opaque, which lets it be compared with qRgb() directly. The
    // point near the lower left corner is clear of the text and shows the blue that sendVerse()
    // sets.
    const QImage shot = m_page->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(shot.pixel(5, shot.height() - 5), qRgb(0, 0, 255));
    EXPECT_FALSE(rowsWithWhiteRuns(shot, 3).empty()) << "the verse's letters";
}

// Saving a relay sender reopens the relay, which may take as long as the broker does. Save says
// the save is under way meanwhile, and the sheet closes after a bounded wait; the relay opening
// later changes nothing for it.
TEST_F(HomePageTest, ASaveWaitingForTheRelayShowsItAndNeverHoldsTheSheet) {
    auto relay = std::make_unique<SlowRelay>();
    // The pointer is kept because the relay moves first into m_relay and then, in build(), into
    // the application.
    SlowRelay* slow = relay.get();
    m_relay = std::move(relay);
    build({}, true, {}, true);
    m_page->openSettingsSheet();
    lanternix::SettingsSheet* sheet = m_page->settingsSheet();
    ASSERT_TRUE(sheet);
    sheet->openSection(lanternix::SettingsSection::Internet);
    auto* sender = sheet->findChild<QLineEdit*>("senderField");
    ASSERT_TRUE(sender);
    sender->setText("korus");
    sender->textEdited("korus");
    sheet->save();
    // One opening in all: build() had no sender configured and opened nothing, so this one comes
    // from the save.
    ASSERT_EQ(slow->opens, 1);
    // The name typed as korus has been matched with the entry of users() and took its spelling. It
    // is in force while the relay is still opening.
    EXPECT_EQ(m_app->controller().settings().mqttUser, QString::fromUtf8("Kórus"));
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    EXPECT_EQ(sheet->saveButton()->text(), QString::fromUtf8("Saving…"));
    EXPECT_EQ(m_page->settingsSheet(), sheet);
    ASSERT_TRUE(
        waitUntil([&] { return m_page->settingsSheet() == nullptr; }, HomePage::kSaveWaitMs + 5000))
        << "the sheet waits for the relay for ever";
    QFile ini(m_dir.filePath("s.ini"));
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    // The check stops after the first letter, so it does not depend on how the ini file writes the
    // accented one.
    EXPECT_TRUE(ini.readAll().contains("Username=K")) << "stored before the relay answered";
    // The broker answers after all.
    slow->pendingOpen->finish();
    // Leaves time for whatever still waits on the opening to run against a sheet that is already
    // gone.
    settle(50);
    EXPECT_FALSE(m_page->settingsSheet());
}

TEST_F(HomePageTest, ShutdownIsAskedFirstAndARefusalIsReported) {
    build();
    // The request is made again before each answer, as each of them ends the question. The count
    // staying at 0 shows that none of the first three reached the system.
    m_page->handleShutdownRequested();
    EXPECT_EQ(shutdownText(), "Are you sure you want to shut down the computer?");
    QTest::keyClick(m_page->shutdownDialog(), Qt::Key_Escape);
    settle(20);
    EXPECT_EQ(m_system->shutdownCalls, 0) << "Escape is no answer, which counts as Cancel";
    m_page->handleShutdownRequested();
    // The dialog covers more than its box: the point (2, 2) in its corner belongs to the dialog
    // but lies beside the question.
    QTest::mouseClick(m_page->shutdownDialog(), Qt::LeftButton, {}, QPoint(2, 2));
    settle(20);
    EXPECT_EQ(m_system->shutdownCalls, 0) << "nor is a tap beside the question";
    m_page->handleShutdownRequested();
    QTest::keyClick(m_page->shutdownDialog(), Qt::Key_Return);
    settle(20);
    EXPECT_EQ(m_system->shutdownCalls, 0) << "Enter presses Cancel, the safe answer";
    m_page->handleShutdownRequested();
    QTest::mouseClick(shutdownButton("Shutdown"), Qt::LeftButton);
    // The question is a text too, so a non-empty text alone would prove nothing; together with the
    // counted call it waits for the system to have been asked.
    EXPECT_TRUE(waitUntil([&] { return !shutdownText().isEmpty() && m_system->shutdownCalls; }));
    EXPECT_EQ(m_system->shutdownCalls, 1);
    // The refusal comes from the default answer of AnsweringSystem and appears in the same dialog
    // as the question.
    EXPECT_EQ(shutdownText(), "The operating system denied the shutdown request.");
}

// The list is gone through in order and the first entry in a supported language wins, whatever its
// script or region. In the first case three German entries are passed over and hu is taken; en-GB
// before hu gives en. Where nothing matches, as with de-DE and fr or an empty list, the result is
// en.
TEST(Localization, FirstSupportedOfThePreferredLanguages) {
    struct Case {
        QStringList preferred;
        QString language;
    };
    const Case cases[] = {
        // LANGUAGE=de:hu on a German system.
        {{"de", "de-Latn-DE", "de-DE", "hu", "hu-Latn-HU", "hu-HU"}, "hu"},
        {{"hu-HU", "hu-Latn-HU", "hu"}, "hu"},
        {{"en-GB", "hu"}, "en"},
        {{"de-DE", "fr"}, "en"},
        {{"C"}, "en"},
        {{}, "en"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preferred.join(',').toStdString());
        EXPECT_EQ(lanternix::supportedLanguageFor(c.preferred), c.language);
    }
}

TEST_F(HomePageTest, TheRootSetsThePictureMemoryLimit) {
    build();
    // The limit is a static setting of QImageReader, in MiB, and holds for every reader in the
    // process, which is why the application sets it and not each place that loads a picture.
    EXPECT_EQ(QImageReader::allocationLimit(), LanternixApp::kImageAllocationLimitMiB);
}

// A verse of `lines` lines at font size 40, sent with projection on, white on blue; the last
// line is `lastLine` when given.
void sendVerse(SilentTransport& transport, int lines, const QString& lastLine) {
    transport.cb.onConnectionChanged(true);
    RecStateRecord state = ProjectionGlobals{}
                               .copyWith([](ProjectionGlobals& g) {
                                   g.projecting = true;
                                   g.fontSize = 40;
                                   g.bkColor = Color{0xFF0000FFu};
                                   g.txtColor = Color{0xFFFFFFFFu};
                               })
                               .toStateRecord();
    // The state goes first, so projection, size and colours are in force when the text arrives.
    transport.cb.onState(state);
    QStringList verse(lines, QStringLiteral("A line"));
    // back() on an empty list is undefined, hence the check of the line count.
    if (!lastLine.isEmpty() && lines > 0)
        verse.back() = lastLine;
    transport.cb.onText(RecTextRecord{"id", "Title", verse});
}

// Qt counts wheel angles in eighths of a degree: the usual notch of 15 degrees is 120, and a
// negative value turns towards the user. sendEvent() delivers before it returns, so the scroll
// offset can be read right after the call.
void wheel(QWidget* widget, int degreesTimesEight) {
    QWheelEvent event(QPointF(50, 50), widget->mapToGlobal(QPointF(50, 50)), QPoint(),
                      QPoint(0, degreesTimesEight), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                      false);
    QCoreApplication::sendEvent(widget, &event);
}

TEST_F(HomePageTest, WithAFixedTextSizeALongVerseMakesTheCanvasTallerAndScrollable) {
    // Auto size is off, so the text keeps its size of 40 and the canvas has to grow; with auto
    // size on there would be nothing to scroll.
    build({}, false);
    const double windowHeight = m_page->height();
    sendVerse(*m_transport, 30);
    // The expected height comes from the painter itself, so the test does not depend on the fonts
    // of the machine. The next check makes sure there is enough to scroll for the steps that
    // follow.
    const double needed = m_page->currentPainter()->measureRequiredHeight(QSizeF(m_page->size()));
    ASSERT_GT(needed, 1.5 * windowHeight) << "the verse is taller than the window";
    // Measured after the frame has been drawn, then drawn again at the new height.
    ASSERT_TRUE(waitUntil([&] { return m_page->canvasHeight() > windowHeight; }));
    EXPECT_NEAR(m_page->canvasHeight(), needed, 1.0);

    wheel(m_page, -120); // one notch towards the end
    EXPECT_DOUBLE_EQ(m_page->scrollOffset(), 120);
    // Far more than the canvas has: the offset stops where the last part of the canvas fills the
    // window, at canvas height minus window height.
    wheel(m_page, -100000);
    EXPECT_DOUBLE_EQ(m_page->scrollOffset(), m_page->canvasHeight() - windowHeight);
    // Dragging down scrolls back; a drag is not a tap.
    QTest::mousePress(m_page, Qt::LeftButton, {}, QPoint(100, 100));
    QTest::mouseMove(m_page, QPoint(100, 150));
    QTest::mouseMove(m_page, QPoint(100, 400));
    QTest::mouseRelease(m_page, Qt::LeftButton, {}, QPoint(100, 400));
    // The pointer went from y = 100 to y = 400 in two moves, and the whole 300 pixels come off the
    // offset, including the first 50.
    EXPECT_DOUBLE_EQ(m_page->scrollOffset(), m_page->canvasHeight() - windowHeight - 300);
    EXPECT_FALSE(m_page->quickExitShown());

    // A verse that fits brings the canvas back to the window's height.
    sendVerse(*m_transport, 2);
    EXPECT_TRUE(waitUntil([&] { return m_page->canvasHeight() == windowHeight; }));
    // The old offset would point beyond the shorter canvas, so it has to return to 0.
    EXPECT_DOUBLE_EQ(m_page->scrollOffset(), 0);
}

// Rows of the picture that hold a white run at least `run` pixels long.
std::vector<int> rowsWithWhiteRuns(const QImage& image, int run) {
    std::vector<int> rows;
    for (int y = 0; y < image.height(); ++y) {
        int length = 0;
        // Counts neighbouring white pixels and starts again at any other colour; with run = 3, the
        // pixels white, white, blue, white, white, white count 1, 2, 0, 1, 2, 3. The scan of a row
        // ends as soon as the run is long enough. Just pure white counts, so the softened edges of
        // letters do not.
        for (int x = 0; x < image.width() && length < run; ++x)
            length = image.pixel(x, y) == qRgb(255, 255, 255) ? length + 1 : 0;
        if (length >= run)
            rows.push_back(y);
    }
    return rows;
}

TEST_F(HomePageTest, ALongVerseScrollsToItsLastLineWhileTheMarginsStayOnScreen) {
    build({}, false, [](AppSettings& s) {
        s.clipT = 40;
        s.clipB = 60;
        s.clipL = 30;
        s.clipR = 30;
    });
    // The last line is a bar of full blocks: the only long white run on the screen.
    sendVerse(*m_transport, 30, QString(12, QChar(0x2588)));
    const QSize window = m_page->size();
    // The 100 are the top and bottom margins, 40 + 60; what is left is the height in which the
    // text scrolls.
    const double visible = window.height() - 100.0;
    ASSERT_DOUBLE_EQ(m_page->viewportHeight(), visible);
    ASSERT_TRUE(waitUntil([&] { return m_page->canvasHeight() > visible; }));
    // Measured for the area inside the margins, where the text is drawn.
    const double needed = m_page->currentPainter()->measureRequiredHeight(QSizeF(window));
    EXPECT_NEAR(m_page->canvasHeight(), needed, 1.0);

    // Looks at every third pixel in both directions to keep the check quick. ASSERT_EQ leaves the
    // lambda at the first wrong pixel, which avoids a flood of messages, while the test itself
    // goes on.
    const auto expectMarginsBlack = [&](const QImage& shot, const char* when) {
        for (int y = 0; y < window.height(); y += 3) {
            for (int x = 0; x < window.width(); x += 3) {
                const bool margin =
                    y < 40 || y >= window.height() - 60 || x < 30 || x >= window.width() - 30;
                if (margin) {
                    ASSERT_EQ(shot.pixel(x, y), qRgb(0, 0, 0)) << when << " at " << x << "," << y;
                }
            }
        }
    };
    QImage shot = m_page->grab().toImage().convertToFormat(QImage::Format_RGB32);
    expectMarginsBlack(shot, "at the top");
    EXPECT_TRUE(rowsWithWhiteRuns(shot, 100).empty()) << "the last line is not yet in view";

    wheel(m_page, -100000);
    // The end is reckoned from the height inside the margins. With the window height instead, the
    // last 100 pixels of the canvas could not be reached.
    EXPECT_DOUBLE_EQ(m_page->scrollOffset(), m_page->canvasHeight() - visible);
    shot = m_page->grab().toImage().convertToFormat(QImage::Format_RGB32);
    expectMarginsBlack(shot, "scrolled to the end");
    const std::vector<int> bar = rowsWithWhiteRuns(shot, 100);
    ASSERT_FALSE(bar.empty()) << "the last line is in view";
    // The rows of the bar span its height, so a bar cut down to a thin strip would fail here; the
    // next check keeps it above the 60 pixel margin.
    EXPECT_GT(bar.back() - bar.front(), 20) << "whole, not cut by the bottom margin";
    EXPECT_LT(bar.back(), window.height() - 60);
    // Nothing but the background between the last line and the bottom margin.
    for (int y = bar.back() + 8; y < window.height() - 60; ++y)
        EXPECT_EQ(shot.pixel(window.width() / 2, y), qRgb(0, 0, 255)) << y;
}

TEST_F(HomePageTest, OnATurnedScreenTheVerseScrollsAlongItsOwnLines) {
    build({}, false, [](AppSettings& s) { s.rotateQuarterTurns = 1; });
    sendVerse(*m_transport, 60);
    // Turned a quarter, the content's height runs across the window.
    const double visible = m_page->width();
    ASSERT_DOUBLE_EQ(m_page->viewportHeight(), visible);
    // The 400 leave room below the offset of 320 reached at the end, so the limit of scrolling
    // plays no part in the numbers.
    ASSERT_TRUE(waitUntil([&] { return m_page->canvasHeight() > visible + 400; }));
    EXPECT_NEAR(m_page->canvasHeight(),
                m_page->currentPainter()->measureRequiredHeight(QSizeF(m_page->size())), 1.0);
    wheel(m_page, -120);
    EXPECT_DOUBLE_EQ(m_page->scrollOffset(), 120);
    // The content's top is at the window's right edge: dragging to the right pulls more of
    // the verse into view, a vertical drag does nothing.
    QTest::mousePress(m_page, Qt::LeftButton, {}, QPoint(100, 100));
    QTest::mouseMove(m_page, QPoint(150, 100));
    QTest::mouseMove(m_page, QPoint(300, 100));
    QTest::mouseMove(m_page, QPoint(300, 250));
    QTest::mouseRelease(m_page, Qt::LeftButton, {}, QPoint(300, 250));
    // The wheel gave 120 and the drag from x = 100 to x = 300 adds 200. The last move, 150 pixels
    // down, adds nothing.
    EXPECT_DOUBLE_EQ(m_page->scrollOffset(), 320);
}

TEST_F(HomePageTest, WithAutoSizeTheCanvasIsTheWindowAndDoesNotScroll) {
    build();
    sendVerse(*m_transport, 30);
    // Gives a canvas that wrongly grew after the first drawing the time to do so before it is
    // measured.
    settle(100);
    EXPECT_EQ(m_page->canvasHeight(), m_page->height());
    wheel(m_page, -120);
    EXPECT_EQ(m_page->scrollOffset(), 0);
}

// The sender's fades on the window, on the page's clock: a new verse on another background fades
// in over 300 ms, the highlight moving on shows at once, and with transitions off a verse
// replaces the last one in the very next paint.
TEST_F(HomePageTest, WithTransitionsAVerseFadesInAndTheHighlightStepsAtOnce) {
    build();
    qint64 now = 0;
    // Time stands still unless the test changes now, so the fades are checked at exact moments
    // however slow the machine is.
    m_page->fades().setClock([&] { return now; });
    m_transport->cb.onConnectionChanged(true);
    const auto send = [&](QRgb background, const QString& line, quint32 highlight,
                          bool transitions) {
        m_transport->cb.onState(ProjectionGlobals{}
                                    .copyWith([&](ProjectionGlobals& g) {
                                        g.projecting = true;
                                        g.useTransitions = transitions;
                                        g.bkColor = Color{background};
                                        g.wordToHighlight = highlight;
                                    })
                                    .toStateRecord());
        m_transport->cb.onText(RecTextRecord{"id", "Title", {line}});
    };
    // The background, far from the short verse.
    const auto corner = [&] {
        // grab() paints the page, so each call also moves a running fade to the time in now. That
        // is why corner() is called below even where its colour is not used.
        const QImage shot = m_page->grab().toImage();
        return QColor(shot.pixel(shot.width() - 3, shot.height() - 3));
    };
    const auto near = [](QColor got, QColor expected) {
        // Allows for rounding when two colours are mixed: half of 255 is 127.5.
        return std::abs(got.red() - expected.red()) <= 2 &&
               std::abs(got.green() - expected.green()) <= 2 &&
               std::abs(got.blue() - expected.blue()) <= 2;
    };

    send(qRgb(255, 0, 0), "Amazing grace", 0, true);
    corner(); // the first step: the logo, from which the verse fades in
    now = 300;
    EXPECT_EQ(corner(), QColor(255, 0, 0));
    EXPECT_FALSE(m_page->fades().fading());

    send(qRgb(0, 0, 255), "How sweet the sound", 0, true);
    EXPECT_TRUE(m_page->fades().fading());
    EXPECT_EQ(corner(), QColor(255, 0, 0)) << "the first step is the verse on screen";
    // The second fade began at 300 and lasts until 600, so 450 is its middle: red has fallen to
    // about 128 and blue has risen to as much.
    now = 450;
    EXPECT_TRUE(near(corner(), QColor(128, 0, 128))) << "halfway";
    now = 600;
    EXPECT_EQ(corner(), QColor(0, 0, 255));
    EXPECT_FALSE(m_page->fades().fading());
    EXPECT_GT(m_page->fades().fade().pictureBytes(), 0) << "kept for a fade that follows";
    EXPECT_TRUE(waitUntil([&] { return m_page->fades().fade().pictureBytes() == 0; }))
        << "the pictures are given back a moment later";

    const QImage before = m_page->grab().toImage();
    // Text and background are as before and just the highlighted word differs, so no fade may
    // start although transitions are on.
    send(qRgb(0, 0, 255), "How sweet the sound", 2, true);
    EXPECT_FALSE(m_page->fades().fading());
    EXPECT_NE(m_page->grab().toImage(), before) << "the highlight shows in the next paint";

    // now stays at 600, so the new colour can come from an immediate change alone, not from a fade
    // that had time to run.
    send(qRgb(0, 128, 0), "That saved a wretch", 0, false);
    EXPECT_FALSE(m_page->fades().fading());
    EXPECT_EQ(corner(), QColor(0, 128, 0));
}

int main(int argc, char** argv) {
    // Lets the tests run without a display while leaving a platform chosen from outside in force.
    // It has to come before QApplication, which picks its platform plugin when it is constructed.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Widgets need a QApplication, so one is made here, ahead of the tests, and shared by all of
    // them.
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
