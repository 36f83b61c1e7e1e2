// The musicians' screen in the program's own root, on an offscreen platform with two screens:
// where its window goes, what it draws beside the projection, and how it follows its screen
// being unplugged and plugged back. Also the command line's screen choices on their own.

#include "app/lanternix_app.h"
#include "app/screen_choice.h"
#include "app/stage_display.h"
#include "app/ui/home_page.h"
#include "app/ui/stage_page.h"
#include "support/app_settings_printer.h"
#include "support/log_capture.h"
#include "support/wait.h"

#include <QApplication>
#include <QFile>
#include <QScreen>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace lumora;
using lanternix::LanternixApp;
using lanternix::ScreenChoice;
using lanternix::ScreenFacts;
using lanternix::StageDisplay;
using lanternix::test::waitUntil;

namespace {

// The projection's screen and a smaller one beside it for the band.
constexpr QRect kProjector(0, 0, 1280, 720);
// The floor screen begins at x 1280, exactly where the 1280 pixels of the projector end, so no
// point lies on both. main() writes these same two rectangles into the platform's configuration,
// which ties the expected window geometries to the screens Qt reports.
constexpr QRect kFloor(1280, 0, 1024, 768);

// Stands in for the network: no socket is opened, the callbacks handed over are kept in `cb`, and
// a test calls them directly to play the part of a sender.
class SilentTransport : public LocalTransport {
public:
    void setCallbacks(TcpServerCallbacks callbacks) override { cb = std::move(callbacks); }
    void start(int) override {}
    void restart(int) override {}
    // The disconnection is reported back just when the caller asks for it, so a silent stop leaves
    // the connection state as it was.
    void stop(bool emitConnection) override {
        if (emitConnection)
            cb.onConnectionChanged(false);
    }
    // True from the beginning because start() does nothing here; code that asks sees a working
    // listener.
    bool isListening() const override { return true; }
    // Kept in the order sent, so sizes.last() is the most recent answer to a size request.
    void sendScreenSize(qint32 width, qint32 height) override { sizes.append({width, height}); }
    void sendCameraSignal(const CameraSignal&) override {}
    TcpServerCallbacks cb;
    QList<QSize> sizes;
};

// Ticks only when told, so a test decides when the startup logo is over.
class ManualTicker : public LogoTicker {
public:
    // The interval is ignored. Holding a callback is what counts as running, so there is no
    // separate flag to keep in step with it.
    void start(int, std::function<void()> onTick) override { m_onTick = std::move(onTick); }
    void stop() override { m_onTick = {}; }
    bool isRunning() const override { return bool(m_onTick); }
    // Ends when stop() empties m_onTick, which has to happen as a result of one of the ticks; a
    // callback that never led to stop() would loop here for good.
    void playToTheEnd() {
        while (m_onTick)
            m_onTick();
    }

private:
    std::function<void()> m_onTick;
};

// Builds the whole application root around a fake transport and a fake ticker. A test calls
// build() or buildWith() first, then drives the app through m_transport and m_ticker and looks at
// the windows. Tests that need several runs reset m_app between them.
class StageDisplayTest : public testing::Test {
protected:
    // The root on the projector screen with the stage asked for at `stage`.
    void build(const QString& stage, const AppSettings& projection = {},
               const StageSettings& stageSettings = {}, bool windowed = false) {
        // Both screens go in as command-line options here, so `projection` matters for things such
        // as the chord and notation filters, not for where the windows open.
        LanternixApp::Options options;
        options.windowed = windowed;
        options.screen = screen("projector");
        options.stageScreen = ScreenChoice::parse(stage);
        options.stage = stageSettings;
        buildWith(projection, std::move(options));
    }

    // The root as the program starts it with these stored settings and command-line options.
    void buildWith(const AppSettings& settings, LanternixApp::Options options) {
        // The settings travel through a real file: one store saves them, a second one on the same
        // path is given to the controller. save() returns an error text, so empty means success.
        // The ASSERT macros need a function returning void.
        ASSERT_TRUE(SettingsStore(m_dir.filePath("s.ini")).save(settings).isEmpty());
        ProjectionControllerDeps deps;
        auto transport = std::make_unique<SilentTransport>();
        // The plain pointer has to be taken before the move, which leaves the unique_ptr null.
        m_transport = transport.get();
        deps.transport = std::move(transport);
        deps.store = SettingsStore(m_dir.filePath("s.ini"));
        auto ticker = std::make_unique<ManualTicker>();
        m_ticker = ticker.get();
        deps.logoTicker = std::move(ticker);
        // An empty function, so a request to quit made through it cannot end the test program.
        deps.quitApplication = [] {};
        m_app = std::make_unique<LanternixApp>(std::move(deps), std::move(options));
        m_app->start();
        // Startup may still be under way when start() returns. Waiting for the status to change
        // keeps a test from sending states or checking windows too early.
        ASSERT_TRUE(waitUntil([&] { return m_app->controller().status() != "statusStarting"; }));
    }

    // The number of a screen as the command line gives it: its place in the system's list.
    static QString number(const QString& name) {
        // Looked up rather than written as a constant, so the tests do not depend on the order in
        // which the platform lists its screens.
        return QString::number(QGuiApplication::screens().indexOf(screen(name)));
    }

    // The name must match exactly; null when no screen bears it.
    static QScreen* screen(const QString& name) {
        for (QScreen* s : QGuiApplication::screens()) {
            if (s->name() == name)
                return s;
        }
        return nullptr;
    }

    // Needs a stage display to exist. stageDisplay() is null when no stage is wanted, while a
    // display whose page() is null means a stage was asked for but could not open, with the reason
    // in unavailable(). Check the pointer first where the former is possible.
    StageDisplay& stage() const { return *m_app->stageDisplay(); }

    // A verse with chords, sent as a sender with chords and notation on sends it.
    void sendVerseWithChords() {
        // Connection, then state, then text: the flags that decide how the verse is shown are in
        // place before it arrives. Word 2 and the dark blue blank colour are values the tests look
        // for again on both screens.
        ProjectionGlobals g;
        g.projecting = true;
        g.useAkkord = true;
        g.useKotta = true;
        g.wordToHighlight = 2;
        g.blankColor = Color::fromRgb(0, 0, 0x80);
        m_transport->cb.onConnectionChanged(true);
        // Turned into bytes and read back, so the controller gets what survives the record's byte
        // form and not the struct as filled in above.
        m_transport->cb.onState(RecStateRecord::fromBytes(g.toStateRecord().toBytes()));
        m_transport->cb.onText(RecTextRecord{"1", "Hymn", {"\\GD;Praise to the \\GA;Lord"}});
    }

    // Declared before m_app and therefore destroyed after it: the folder with the settings file
    // outlives the application that uses it.
    QTemporaryDir m_dir;
    // This pointer and the next are borrowed; ownership went into the app with the deps. After
    // m_app.reset() do not use them until buildWith() has set them again.
    SilentTransport* m_transport = nullptr;
    ManualTicker* m_ticker = nullptr;
    std::unique_ptr<LanternixApp> m_app;
};

} // namespace

TEST(ScreenChoice, ReadsNumbersRectanglesAndNames) {
    struct Case {
        const char* text;
        ScreenChoice::Kind kind;
        int index;
        QRect geometry;
    };
    // Only a complete WIDTHxHEIGHT with two signed offsets is a rectangle: "640X480-10+5" gives
    // 640 by 480 at x -10, y 5. A missing offset or a zero width does not raise an error but makes
    // the whole text a screen name.
    const Case cases[] = {
        {"1", ScreenChoice::Kind::Index, 1, {}},
        {"-1", ScreenChoice::Kind::Index, -1, {}},
        {"1280x720+1280+0", ScreenChoice::Kind::Geometry, 0, QRect(1280, 0, 1280, 720)},
        {"640X480-10+5", ScreenChoice::Kind::Geometry, 0, QRect(-10, 5, 640, 480)},
        {"HDMI-1", ScreenChoice::Kind::Name, 0, {}},
        {"1280x720", ScreenChoice::Kind::Name, 0, {}},
        {"0x720+0+0", ScreenChoice::Kind::Name, 0, {}},
        {"1280x720+0", ScreenChoice::Kind::Name, 0, {}},
    };
    for (const Case& c : cases) {
        const ScreenChoice choice = ScreenChoice::parse(QString::fromLatin1(c.text));
        EXPECT_EQ(choice.kind, c.kind) << c.text;
        // The text is kept unchanged whatever the kind, so messages can quote the choice as it was
        // typed.
        EXPECT_EQ(choice.text, QString::fromLatin1(c.text));
        // The value is compared just for its own kind; the 0 and {} in the other rows are fillers.
        if (c.kind == ScreenChoice::Kind::Index)
            EXPECT_EQ(choice.index, c.index) << c.text;
        if (c.kind == ScreenChoice::Kind::Geometry)
            EXPECT_EQ(choice.geometry, c.geometry) << c.text;
        if (c.kind == ScreenChoice::Kind::Name)
            EXPECT_EQ(choice.name, QString::fromLatin1(c.text)) << c.text;
    }
}

TEST(ScreenChoice, ResolvesAgainstTheScreensOfTheMoment) {
    // Plain facts instead of real screens, so the lookup is tested without the platform. HDMI-1
    // covers x 1920 to 3199.
    const QList<ScreenFacts> two{{"eDP-1", QRect(0, 0, 1920, 1080)},
                                 {"HDMI-1", QRect(1920, 0, 1280, 720)}};
    struct Case {
        const char* text;
        std::optional<qsizetype> expected;
    };
    // "-1" is a valid number to the parser but matches no screen; it does not count from the end.
    // The rectangle 1920x1080+1000+0 starts on eDP-1, yet its centre is near x 1960, y 540, which
    // is on HDMI-1. The one at x 5000 lies beyond both.
    const Case cases[] = {
        {"0", 0},
        {"1", 1},
        {"2", std::nullopt},
        {"-1", std::nullopt},
        {"HDMI-1", 1},
        {"hdmi-1", std::nullopt},
        {"1280x720+1920+0", 1},
        // A rectangle belongs to the screen that holds its centre.
        {"1920x1080+1000+0", 1},
        {"100x100+5000+0", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lanternix::resolveScreen(ScreenChoice::parse(c.text), two), c.expected) << c.text;
    // With no screens at all even number 0 finds nothing.
    EXPECT_EQ(lanternix::resolveScreen(ScreenChoice::parse("0"), {}), std::nullopt);
}

TEST_F(StageDisplayTest, OpensFullScreenOnTheChosenScreenByNumberOrName) {
    for (const QString& choice : {number("floor"), QStringLiteral("floor")}) {
        SCOPED_TRACE(choice.toStdString());
        build(choice);
        lanternix::StagePage* page = stage().page();
        ASSERT_TRUE(page);
        EXPECT_TRUE(stage().unavailable().isEmpty());
        EXPECT_TRUE(page->isVisible());
        EXPECT_TRUE(page->isFullScreen());
        EXPECT_EQ(page->screen(), screen("floor"));
        EXPECT_EQ(page->geometry(), kFloor);
        EXPECT_EQ(m_app->homePage()->geometry(), kProjector);
        // The old root must go before the next build(): assigning to m_app would construct the new
        // one while the old one and its windows still existed.
        m_app.reset();
    }
}

TEST_F(StageDisplayTest, RectangleIsTakenAsGivenEvenOnTheProjectionsScreen) {
    // The lower right quarter of the projector. A number or name for that screen is refused as the
    // projection's own, but a rectangle may share it.
    build("640x360+640+360");
    ASSERT_TRUE(stage().page());
    EXPECT_EQ(stage().page()->geometry(), QRect(640, 360, 640, 360));
    EXPECT_FALSE(stage().page()->isFullScreen());
}

TEST_F(StageDisplayTest, ShowsTheFrameOfTheProjectionWithItsOwnFilters) {
    // The two sides are given opposite values on purpose. The sender turns chords and notation on,
    // the projection filters them out and the stage lets them through, so settings leaking from
    // one window to the other would show.
    AppSettings projection;
    projection.receiverUseAkkord = false;
    projection.receiverUseKotta = false;
    StageSettings own;
    own.useServerColors = false;
    own.blankColor = Color::fromRgb(0x40, 0, 0);
    own.mirror = true;
    build(number("floor"), projection, own);
    sendVerseWithChords();
    ASSERT_TRUE(stage().page());
    const ProjectorPainter* main = m_app->homePage()->currentPainter();
    const ProjectorPainter* band = stage().page()->currentPainter();
    ASSERT_TRUE(main && band);
    // The frame is optional and a variant, so both are checked before std::get, which throws on
    // the wrong alternative.
    ASSERT_TRUE(band->frame() && std::holds_alternative<TextFrame>(*band->frame()));
    EXPECT_EQ(std::get<TextFrame>(*band->frame()).record,
              std::get<TextFrame>(*main->frame()).record);
    EXPECT_FALSE(main->globals().useAkkord);
    EXPECT_FALSE(main->globals().useKotta);
    EXPECT_TRUE(band->globals().useAkkord);
    EXPECT_TRUE(band->globals().useKotta);
    EXPECT_EQ(band->globals().wordToHighlight, 2u);
    // The projection takes the sender's blue; the stage, with useServerColors off, keeps its own
    // dark red.
    EXPECT_EQ(main->globals().blankColor, Color::fromRgb(0, 0, 0x80));
    EXPECT_EQ(band->globals().blankColor, Color::fromRgb(0x40, 0, 0));
    EXPECT_EQ(band->settings(), own.displaySettings());
    EXPECT_FALSE(main->settings().mirror);

    // The blank screen on both, each in its colour, once the startup logo is over.
    m_ticker->playToTheEnd();
    ProjectionGlobals off;
    off.blankColor = Color::fromRgb(0, 0, 0x80);
    m_transport->cb.onState(RecStateRecord::fromBytes(off.toStateRecord().toBytes()));
    // The painters are asked for again instead of using `main` and `band`, which were fetched
    // before the new state came in.
    EXPECT_FALSE(m_app->homePage()->currentPainter()->frame().has_value());
    EXPECT_FALSE(stage().page()->currentPainter()->frame().has_value());
    EXPECT_EQ(stage().page()->currentPainter()->globals().blankColor, Color::fromRgb(0x40, 0, 0));

    // The sender hears the projection's size, never the stage's.
    m_transport->cb.onAskSize();
    ASSERT_FALSE(m_transport->sizes.isEmpty());
    EXPECT_EQ(m_transport->sizes.last(), kProjector.size());
}

TEST_F(StageDisplayTest, TheStageFadesTheChangesTheProjectionFades) {
    build(number("floor"));
    ASSERT_TRUE(stage().page());
    lanternix::FadePlayer& main = m_app->homePage()->fades();
    lanternix::FadePlayer& band = stage().page()->fades();
    // Sends one slide with transitions on. Calling it twice with the same line and another
    // highlight changes nothing but the highlighted word.
    const auto send = [&](const QString& line, quint32 highlight) {
        ProjectionGlobals g;
        g.projecting = true;
        g.useTransitions = true;
        g.wordToHighlight = highlight;
        m_transport->cb.onState(RecStateRecord::fromBytes(g.toStateRecord().toBytes()));
        m_transport->cb.onText(RecTextRecord{"1", "Hymn", {line}});
    };
    m_transport->cb.onConnectionChanged(true);
    send("Praise to the Lord", 0);
    EXPECT_TRUE(main.fading());
    EXPECT_TRUE(band.fading());
    // A fade begins at its first painted step and ends at the first paint 300 ms later.
    qint64 now = 0;
    // Both players read the same `now` by reference, so one assignment moves time for both windows
    // and no real waiting is needed.
    main.setClock([&] { return now; });
    band.setClock([&] { return now; });
    // grab() paints the widget at once, which gives the fade its first step at time 0; the second
    // pair of grabs paints at 300 and ends it.
    m_app->homePage()->grab();
    stage().page()->grab();
    now = 300;
    m_app->homePage()->grab();
    stage().page()->grab();
    EXPECT_FALSE(main.fading());
    EXPECT_FALSE(band.fading());
    send("Praise to the Lord", 2);
    EXPECT_FALSE(main.fading()) << "the highlight steps at once";
    EXPECT_FALSE(band.fading());
    // New text fades again, which shows that the missing fade before came from the unchanged line
    // and not from a player that had stopped working.
    send("the Almighty", 0);
    EXPECT_TRUE(main.fading());
    EXPECT_TRUE(band.fading());
}

TEST_F(StageDisplayTest, WithoutItsScreenTheProjectionRunsAloneAndTheLogSaysWhy) {
    struct Case {
        QString choice;
        QString reason;
    };
    // The screens end at x 2304, so the rectangle at x 9000 has its centre on neither of them.
    const Case cases[] = {
        {number("projector"), "is the projection's own"},
        {"projector", "is the projection's own"},
        {"7", "no screen \"7\"; screens: " + lanternix::screenNames()},
        {"HDMI-9", "no screen \"HDMI-9\""},
        {"100x100+9000+0", "no screen holds the rectangle 100x100+9000+0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.choice.toStdString());
        // Created before build(), because the line is logged while the app starts. A fresh capture
        // for each case makes the expected count of 1 belong to that case alone.
        lanternix::test::LogCapture log("lanternix.stage");
        build(c.choice);
        EXPECT_FALSE(stage().page());
        EXPECT_TRUE(stage().unavailable().contains(c.reason))
            << stage().unavailable().toStdString();
        EXPECT_EQ(log.countStartingWith(
                      QStringLiteral("stage window (--stage-screen %1) not open").arg(c.choice)),
                  1)
            << log.lines.join('\n').toStdString();
        EXPECT_TRUE(m_app->homePage()->isVisible());
        m_app.reset();
    }
}

TEST_F(StageDisplayTest, UnpluggedScreenClosesTheWindowAndItReturnsWithTheScreen) {
    build("floor");
    QScreen* floor = screen("floor");
    ASSERT_TRUE(stage().page());
    // The platform's signals as an unplug and a replug raise them; the offscreen screens stay.
    emit qApp->screenRemoved(screen("projector"));
    EXPECT_TRUE(stage().page()) << "another screen going leaves the stage alone";
    emit qApp->screenRemoved(floor);
    EXPECT_FALSE(stage().page());
    EXPECT_TRUE(stage().unavailable().contains("unplugged"));
    EXPECT_TRUE(m_app->homePage()->isVisible());
    emit qApp->screenAdded(floor);
    // page() was null while the screen was away, so it is asked for afresh; a page pointer from
    // before the unplug must not be kept.
    ASSERT_TRUE(stage().page());
    EXPECT_EQ(stage().page()->screen(), floor);
    EXPECT_EQ(stage().page()->geometry(), kFloor);
    EXPECT_TRUE(stage().unavailable().isEmpty());
}

// --- the screens of the settings ---------------------------------------------------------------

TEST_F(StageDisplayTest, TheSettingsPlaceBothWindowsAndTheCommandLineOverridesThemForOneRun) {
    AppSettings settings;
    settings.screen = QStringLiteral("floor");
    settings.stageScreen = number("projector");
    buildWith(settings, {});
    EXPECT_EQ(m_app->homePage()->screen(), screen("floor"));
    EXPECT_TRUE(m_app->homePage()->isFullScreen());
    ASSERT_TRUE(m_app->stageDisplay() && stage().page());
    EXPECT_EQ(stage().page()->screen(), screen("projector"));
    EXPECT_EQ(stage().page()->geometry(), kProjector);
    m_app.reset();

    // Both chosen on the command line: the projection on the projector, no stage at all.
    LanternixApp::Options options;
    options.screen = screen("projector");
    // Overrides the stage screen stored in the settings, which still name one in this run.
    options.noStageScreen = true;
    buildWith(settings, std::move(options));
    EXPECT_EQ(m_app->homePage()->screen(), screen("projector"));
    EXPECT_FALSE(m_app->stageDisplay());
    // Nor does saving the settings again move anything in this run.
    AppSettings again = m_app->controller().settings();
    again.stageScreen = QStringLiteral("floor");
    m_app->controller().applySettings(again);
    // Nothing is expected to happen, so there is no condition to wait for; the event loop gets a
    // fixed time in which a wrong move would show up.
    lanternix::test::settle(200);
    EXPECT_EQ(m_app->homePage()->screen(), screen("projector"));
    EXPECT_FALSE(m_app->stageDisplay());
    m_app.reset();

    // A stage on the command line replaces the settings' one; the projection still follows them.
    LanternixApp::Options stageOnly;
    stageOnly.stageScreen = ScreenChoice::parse(QStringLiteral("640x360+0+0"));
    buildWith(settings, std::move(stageOnly));
    EXPECT_EQ(m_app->homePage()->screen(), screen("floor"));
    ASSERT_TRUE(stage().page());
    EXPECT_EQ(stage().page()->geometry(), QRect(0, 0, 640, 360));
}

TEST_F(StageDisplayTest, SavedScreensTakeEffectAtOnce) {
    buildWith({}, {});
    // No choice: the last screen, and no stage.
    EXPECT_EQ(m_app->homePage()->screen(), QGuiApplication::screens().last());
    EXPECT_FALSE(m_app->stageDisplay());

    AppSettings chosen = m_app->controller().settings();
    // The stage takes the screen that the projection leaves.
    QScreen* last = QGuiApplication::screens().last();
    QScreen* other = QGuiApplication::screens().first();
    // The spaces around the name are deliberate: a name from the settings must still match with
    // blanks at its ends.
    chosen.screen = QStringLiteral(" %1 ").arg(other->name());
    // This is the screen the projection occupies right now. The stage has to be judged against the
    // projection's new place, or it would be refused as the projection's own.
    chosen.stageScreen = last->name();
    m_app->controller().applySettings(chosen);
    // The new placement is waited for, not expected on return from applySettings(). stageDisplay()
    // is tested before stage(), which would dereference null until the display exists.
    ASSERT_TRUE(waitUntil([&] {
        return m_app->homePage()->screen() == other && m_app->stageDisplay() && stage().page();
    }));
    EXPECT_EQ(m_app->homePage()->geometry(), other->geometry());
    EXPECT_EQ(stage().page()->screen(), last);
    EXPECT_EQ(stage().page()->geometry(), last->geometry());

    // A rectangle for the projection; the stage emptied is closed.
    chosen.screen = QStringLiteral("640x360+100+50");
    chosen.stageScreen.clear();
    m_app->controller().applySettings(chosen);
    ASSERT_TRUE(waitUntil([&] { return !m_app->stageDisplay(); }));
    EXPECT_EQ(m_app->homePage()->geometry(), QRect(100, 50, 640, 360));
    EXPECT_FALSE(m_app->homePage()->isFullScreen());
}

TEST_F(StageDisplayTest, TheProjectionWaitsForTheScreenOfTheSettings) {
    lanternix::test::LogCapture log("lanternix.app");
    AppSettings settings;
    settings.screen = QStringLiteral("projector");
    buildWith(settings, {});
    // Stays valid throughout, since the signals below are raised by hand and the screen itself is
    // not destroyed.
    QScreen* projector = screen("projector");
    ASSERT_EQ(m_app->homePage()->screen(), projector);

    // Unplugged: the projection goes to the screen that is left, and says why.
    emit qApp->screenRemoved(projector);
    EXPECT_EQ(m_app->homePage()->screen(), screen("floor"));
    EXPECT_EQ(m_app->homePage()->geometry(), kFloor);
    EXPECT_EQ(log.countStartingWith(
                  "the projection's screen \"projector\" (Screen in the settings) is not plugged "
                  "in; the projection shows on floor until it is"),
              1)
        << log.lines.join('\n').toStdString();
    // Back with its screen.
    emit qApp->screenAdded(projector);
    EXPECT_EQ(m_app->homePage()->screen(), projector);
    EXPECT_EQ(m_app->homePage()->geometry(), kProjector);
    m_app.reset();

    // Missing from the start: the last screen meanwhile, told once however often screens come.
    log.lines.clear();
    // No screen has this name. Adding the projector below is a chance to look again, which must
    // neither find it nor repeat the message.
    settings.screen = QStringLiteral("HDMI-9");
    buildWith(settings, {});
    EXPECT_EQ(m_app->homePage()->screen(), QGuiApplication::screens().last());
    EXPECT_TRUE(m_app->homePage()->isVisible());
    emit qApp->screenAdded(projector);
    EXPECT_EQ(log.countStartingWith("the projection's screen \"HDMI-9\""), 1)
        << log.lines.join('\n').toStdString();
}

TEST_F(StageDisplayTest, DesktopTrialOpensANormalWindow) {
    // The same choice is refused as the projection's own in a full-screen run; with windowed set,
    // the stage opens beside it as an ordinary window.
    build(number("projector"), {}, {}, true);
    ASSERT_TRUE(stage().page());
    EXPECT_TRUE(stage().page()->isVisible());
    EXPECT_FALSE(stage().page()->isFullScreen());
}

int main(int argc, char** argv) {
    // Two screens side by side, unless the caller brings a platform of its own.
    QTemporaryDir dir;
    // An unset variable reads as empty. Plain "offscreen" is replaced too, while a value with its
    // own parameters, or another platform, is left alone.
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.isEmpty() || platform == "offscreen") {
        const QString config = dir.filePath("screens.json");
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        // Each arg() fills the lowest place marker still left, so the calls must stay in the order
        // %1 to %8: x, y, width, height of the projector, then of the floor.
        file.write(
            QStringLiteral(R"({"screens": [{"name": "projector", "x": %1, "y": %2, "width": %3,)"
                           R"( "height": %4, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},)"
                           R"( {"name": "floor", "x": %5, "y": %6, "width": %7, "height": %8,)"
                           R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})")
                .arg(kProjector.x())
                .arg(kProjector.y())
                .arg(kProjector.width())
                .arg(kProjector.height())
                .arg(kFloor.x())
                .arg(kFloor.y())
                .arg(kFloor.width())
                .arg(kFloor.height())
                .toUtf8());
        // Closing writes out the buffered text before the platform reads the file.
        file.close();
        // Must come before QApplication is constructed, since that is when Qt picks and loads its
        // platform. `dir` lives until main() returns, so the file is there for the whole run.
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.toLocal8Bit());
    }
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
