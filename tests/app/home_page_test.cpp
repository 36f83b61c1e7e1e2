// The home page over a controller on fakes: taps, long press, the logo's accessibility label and
// the interface language.

#include "app/l10n/app_localizations.h"
#include "app/lanternix_app.h"
#include "app/ui/home_page.h"
#include "support/wait.h"

#include <QAccessible>
#include <QApplication>
#include <QFuture>
#include <QImageReader>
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

class SilentTransport : public LocalTransport {
public:
    void setCallbacks(TcpServerCallbacks callbacks) override { cb = std::move(callbacks); }
    void start(int) override {}
    void restart(int) override {}
    void stop(bool emitConnection) override {
        if (emitConnection)
            cb.onConnectionChanged(false);
    }
    bool isListening() const override { return true; }
    void sendScreenSize(qint32, qint32) override {}
    void sendCameraSignal(const CameraSignal&) override {}
    TcpServerCallbacks cb;
};

class StillTicker : public LogoTicker {
public:
    void start(int, std::function<void()>) override { m_running = true; }
    void stop() override { m_running = false; }
    bool isRunning() const override { return m_running; }

private:
    bool m_running = false;
};

class HomePageTest : public testing::Test {
protected:
    void build(const QString& language = {}, bool projAutoSize = true) {
        AppSettings settings;
        settings.appLanguage = language;
        settings.projAutoSize = projAutoSize;
        ASSERT_TRUE(SettingsStore(m_dir.filePath("s.ini")).save(settings).isEmpty());
        ProjectionControllerDeps deps;
        auto transport = std::make_unique<SilentTransport>();
        m_transport = transport.get();
        deps.transport = std::move(transport);
        deps.store = SettingsStore(m_dir.filePath("s.ini"));
        deps.logoTicker = std::make_unique<StillTicker>();
        deps.quitApplication = [] {};
        m_app =
            std::make_unique<LanternixApp>(std::move(deps), LanternixApp::Options{true, nullptr});
        m_app->start();
        ASSERT_TRUE(waitUntil([&] { return m_app->controller().status() != "statusStarting"; }));
        m_page = m_app->homePage();
        m_page->setOpenSettings([this] { ++m_settingsOpened; });
    }

    QPushButton* exitButton() const {
        for (QPushButton* b : m_page->findChildren<QPushButton*>())
            return b;
        return nullptr;
    }

    QTemporaryDir m_dir;
    SilentTransport* m_transport = nullptr;
    std::unique_ptr<LanternixApp> m_app;
    HomePage* m_page = nullptr;
    int m_settingsOpened = 0;
};

} // namespace

TEST_F(HomePageTest, TapShowsExitUntilTwoSecondsAfterTheLastTap) {
    build();
    EXPECT_FALSE(m_page->quickExitShown());
    QTest::mouseClick(m_page, Qt::LeftButton, {}, QPoint(100, 100));
    EXPECT_TRUE(m_page->quickExitShown());
    EXPECT_EQ(exitButton()->text(), "Exit");
    settle(1500);
    QTest::mouseClick(m_page, Qt::LeftButton, {}, QPoint(100, 100));
    settle(1000);
    EXPECT_TRUE(m_page->quickExitShown()) << "a second tap restarts the two seconds";
    EXPECT_TRUE(waitUntil([&] { return !m_page->quickExitShown(); }, 3000));
    EXPECT_EQ(m_settingsOpened, 0);
}

TEST_F(HomePageTest, LongPressOpensTheSettingsAndShowsNoHint) {
    build();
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
    m_transport->cb.onConnectionChanged(true);
    m_transport->cb.onText(RecTextRecord{"id", "Title", {"line"}});
    EXPECT_EQ(m_page->accessibleName(), "");
    EXPECT_EQ(accessible->role(), QAccessible::Client);
}

TEST_F(HomePageTest, HungarianSettingTranslatesTheInterface) {
    build(QStringLiteral("hu"));
    settle(50); // the language change reaches the widgets as an event
    EXPECT_EQ(m_page->windowTitle(), QString::fromUtf8("Lantern\xC3\xADx"));
    EXPECT_EQ(m_page->accessibleName(),
              QString::fromUtf8("Indít\xC3\xB3 log\xC3\xB3 k\xC3\xA9perny\xC5\x91"));
    QTest::mouseClick(m_page, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(exitButton()->text(), QString::fromUtf8("Kil\xC3\xA9p\xC3\xA9s"));
}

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
    EXPECT_EQ(QImageReader::allocationLimit(), LanternixApp::kImageAllocationLimitMiB);
}

// A verse of `lines` lines at font size 40, sent with projection on.
void sendVerse(SilentTransport& transport, int lines) {
    transport.cb.onConnectionChanged(true);
    RecStateRecord state = ProjectionGlobals{}
                               .copyWith([](ProjectionGlobals& g) {
                                   g.projecting = true;
                                   g.fontSize = 40;
                               })
                               .toStateRecord();
    transport.cb.onState(state);
    transport.cb.onText(RecTextRecord{"id", "Title", QStringList(lines, QStringLiteral("A line"))});
}

void wheel(QWidget* widget, int degreesTimesEight) {
    QWheelEvent event(QPointF(50, 50), widget->mapToGlobal(QPointF(50, 50)), QPoint(),
                      QPoint(0, degreesTimesEight), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                      false);
    QCoreApplication::sendEvent(widget, &event);
}

TEST_F(HomePageTest, WithAFixedTextSizeALongVerseMakesTheCanvasTallerAndScrollable) {
    build({}, false);
    const double windowHeight = m_page->height();
    sendVerse(*m_transport, 30);
    const double needed = m_page->currentPainter()->measureRequiredHeight(QSizeF(m_page->size()));
    ASSERT_GT(needed, 1.5 * windowHeight) << "the verse is taller than the window";
    // Measured after the frame has been drawn, then drawn again at the new height.
    ASSERT_TRUE(waitUntil([&] { return m_page->canvasHeight() > windowHeight; }));
    EXPECT_NEAR(m_page->canvasHeight(), needed, 1.0);

    wheel(m_page, -120); // one notch towards the end
    EXPECT_DOUBLE_EQ(m_page->scrollOffset(), 120);
    wheel(m_page, -100000);
    EXPECT_DOUBLE_EQ(m_page->scrollOffset(), m_page->canvasHeight() - windowHeight);
    // Dragging down scrolls back; a drag is not a tap.
    QTest::mousePress(m_page, Qt::LeftButton, {}, QPoint(100, 100));
    QTest::mouseMove(m_page, QPoint(100, 150));
    QTest::mouseMove(m_page, QPoint(100, 400));
    QTest::mouseRelease(m_page, Qt::LeftButton, {}, QPoint(100, 400));
    EXPECT_DOUBLE_EQ(m_page->scrollOffset(), m_page->canvasHeight() - windowHeight - 300);
    EXPECT_FALSE(m_page->quickExitShown());

    // A verse that fits brings the canvas back to the window's height.
    sendVerse(*m_transport, 2);
    EXPECT_TRUE(waitUntil([&] { return m_page->canvasHeight() == windowHeight; }));
    EXPECT_DOUBLE_EQ(m_page->scrollOffset(), 0);
}

TEST_F(HomePageTest, WithAutoSizeTheCanvasIsTheWindowAndDoesNotScroll) {
    build();
    sendVerse(*m_transport, 30);
    settle(100);
    EXPECT_EQ(m_page->canvasHeight(), m_page->height());
    wheel(m_page, -120);
    EXPECT_EQ(m_page->scrollOffset(), 0);
}

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
