// The settings sheet's speed in the program's own window, at 1280 x 720, 1920 x 1080 and
// 3840 x 2160, each figure beside a floor measured in the same run on the same screen:
//  - a long press released → the sheet fully drawn in the window, against showing a bare
//    dimming overlay over the same projection, which repaints the projection beneath once
//    (target: 100 ms). The sheet opens when the hold is recognised, with the finger still down;
//    the release is sent at that very instant, which is the latest the sheet can be drawn after
//    a release: a longer hold has it drawn before the finger lifts;
//  - a keystroke in the search field → the filtered list drawn, against a keystroke in a bare line
//    edit of the same window (target: one frame, 16.7 ms).
//
// The root, controller and home page run full screen on offscreen screens of those sizes with
// the logo animation running underneath, as it does while a person opens the settings. "Drawn"
// is the end of the window's repaint that follows: every widget painted into the backing store.

#include "app/lanternix_app.h"
#include "app/ui/home_page.h"
#include "app/ui/settings_sheet.h"
#include "support/percentiles.h"
#include "support/projector_screen.h"
#include "support/run_until.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyleHints>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>
#include <vector>

using namespace lumora;
using lanternix::bench::percentiles;
using lanternix::bench::Percentiles;
using lanternix::bench::runUntil;

namespace {

constexpr int kWarmUp = 3;
constexpr int kOpenSamples = 40;
constexpr int kKeySamples = 200;
constexpr double kOpenTargetMs = 100.0;
constexpr double kFrameMs = 1000.0 / 60.0;

// Counts the window's repaints and notes when the last one ended (when the filter returns).
class RepaintWatch : public QObject {
public:
    int repaints = 0;
    QElapsedTimer clock;
    qint64 lastEndNs = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::UpdateRequest || m_inside)
            return false;
        m_inside = true;
        watched->event(event);
        m_inside = false;
        ++repaints;
        lastEndNs = clock.nsecsElapsed();
        return true;
    }

private:
    bool m_inside = false;
};

class NoSystem : public SystemChannel {
public:
    QFuture<SystemReply> requestShutdown() override {
        return QtFuture::makeReadyFuture(SystemReply{});
    }
    QFuture<SystemReply> requestExit() override { return QtFuture::makeReadyFuture(SystemReply{}); }
};

void mouse(QWidget* w, QEvent::Type type) {
    const QPointF at(w->width() / 2.0, w->height() / 2.0);
    QMouseEvent e(type, at, w->mapToGlobal(at), Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, {});
    QApplication::sendEvent(w, &e);
}

void key(QWidget* w, int code, const QString& text) {
    QKeyEvent press(QEvent::KeyPress, code, {}, text);
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, code, {}, text);
    QApplication::sendEvent(w, &release);
}

// Lets what an action set off settle between samples, outside the time.
void drain(RepaintWatch& watch) {
    for (int quiet = 0; quiet < 3;) {
        const int before = watch.repaints;
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        quiet = watch.repaints == before ? quiet + 1 : 0;
    }
}

// Nanoseconds from `act` to the end of the window's next repaint. That repaint shows all of it:
// with the logo stopped no second one follows (a later repaint here is the logo's next step).
std::optional<qint64> timeToRepaint(RepaintWatch& watch, const std::function<void()>& act) {
    const int target = watch.repaints + 1;
    const qint64 start = watch.clock.nsecsElapsed();
    act();
    if (!runUntil([&] { return watch.repaints >= target; }))
        return std::nullopt;
    return watch.lastEndNs - start;
}

// `count` samples of timeToRepaint after a warm-up; `act` gets the sample's number, `after` runs
// between samples, outside the time.
std::optional<Percentiles> sampleRepaints(RepaintWatch& watch, int count,
                                          const std::function<void(int)>& act,
                                          const std::function<void()>& after = {}) {
    std::vector<qint64> ns;
    for (int i = 0; i < kWarmUp + count; ++i) {
        const auto sample = timeToRepaint(watch, [&] { act(i); });
        if (!sample)
            return std::nullopt;
        if (i >= kWarmUp)
            ns.push_back(*sample);
        if (after)
            after();
    }
    return percentiles(ns);
}

// A keystroke that changes what the list shows: "t" finds several tiles, Backspace all again.
void typeOrErase(QWidget* field, int i) {
    if (i % 2 == 0)
        key(field, Qt::Key_T, QStringLiteral("t"));
    else
        key(field, Qt::Key_Backspace, {});
}

// The least any overlay over the projection costs: a bare dimming widget over the whole window,
// which has the projection beneath repainted once.
std::optional<Percentiles> overlaySamples(QWidget* page, RepaintWatch& watch) {
    QWidget* overlay = nullptr;
    return sampleRepaints(
        watch, kOpenSamples,
        [&](int) {
            overlay = new QWidget(page);
            overlay->setGeometry(page->rect());
            overlay->setAutoFillBackground(true);
            overlay->setPalette(QPalette(QColor(0, 0, 0, 150)));
            overlay->show();
        },
        [&] {
            delete overlay;
            drain(watch);
        });
}

bool appSamples(QScreen* screen, const QString& settingsPath, Percentiles& open,
                Percentiles& overlay, Percentiles& keystroke) {
    AppSettings settings;
    settings.port = 0; // no listener: nothing but the screen is measured
    SettingsStore(settingsPath).save(settings);
    ProjectionControllerDeps deps;
    deps.store = SettingsStore(settingsPath);
    deps.systemChannel = std::make_unique<NoSystem>();
    deps.logoTicker = std::make_unique<TimerLogoTicker>();
    deps.quitApplication = [] {};
    lanternix::LanternixApp::Options options;
    options.screen = screen;
    lanternix::LanternixApp root(std::move(deps), std::move(options));
    root.start();
    lanternix::HomePage* page = root.homePage();
    const QSize size = screen->geometry().size();
    if (!runUntil([&] { return page->isVisible() && page->size() == size; })) {
        std::printf("the window is %dx%d, not %dx%d\n", page->width(), page->height(), size.width(),
                    size.height());
        return false;
    }
    RepaintWatch watch;
    watch.clock.start();
    page->installEventFilter(&watch);
    const auto bare = overlaySamples(page, watch);
    if (!bare)
        return false;
    overlay = *bare;
    // The press-and-hold time is the platform's; it is waited out, not measured.
    QGuiApplication::styleHints()->setMousePressAndHoldInterval(20);

    std::vector<qint64> openNs;
    std::optional<qint64> releasedAt;
    int repaintsAtRelease = 0;
    // The hold is recognised: the finger lifts at once, and the sheet opens as it does.
    page->setOpenSettings([&] {
        releasedAt = watch.clock.nsecsElapsed();
        repaintsAtRelease = watch.repaints;
        mouse(page, QEvent::MouseButtonRelease);
        page->openSettingsSheet();
    });
    for (int i = 0; i < kWarmUp + kOpenSamples; ++i) {
        releasedAt.reset();
        mouse(page, QEvent::MouseButtonPress);
        if (!runUntil([&] { return releasedAt.has_value(); }))
            return false;
        if (!runUntil([&] { return watch.repaints > repaintsAtRelease; }))
            return false;
        if (!page->settingsSheet())
            return false;
        const qint64 ns = watch.lastEndNs - *releasedAt;
        if (i >= kWarmUp)
            openNs.push_back(ns);
        if (i + 1 < kWarmUp + kOpenSamples) {
            page->settingsSheet()->cancel();
            runUntil([&] { return page->settingsSheet() == nullptr; });
            drain(watch);
        }
    }
    open = percentiles(openNs);

    QLineEdit* search = page->settingsSheet()->searchField();
    const auto keys = sampleRepaints(watch, kKeySamples, [&](int i) { typeOrErase(search, i); });
    if (!keys)
        return false;
    keystroke = *keys;
    return true;
}

// The least a window does to show a keystroke in a text field.
bool floorSamples(QScreen* screen, Percentiles& keystroke) {
    QWidget window;
    window.setScreen(screen);
    window.setGeometry(screen->geometry());
    window.showFullScreen();
    if (!runUntil([&] { return window.isVisible(); }))
        return false;
    RepaintWatch watch;
    watch.clock.start();
    window.installEventFilter(&watch);
    auto* field = new QLineEdit(&window);
    field->setGeometry(100, 100, 800, 40);
    field->show();
    field->setFocus();
    const auto keys = sampleRepaints(watch, kKeySamples, [&](int i) { typeOrErase(field, i); });
    if (!keys)
        return false;
    keystroke = *keys;
    return true;
}

void report(const char* what, const Percentiles& app, const Percentiles& floor, double targetMs,
            const char* floorWhat) {
    std::printf("%s:\n", what);
    std::printf("  lanternix  median %7.2f ms  p95 %7.2f ms  (target %.1f ms: %s)\n",
                app.medianUs / 1e3, app.p95Us / 1e3, targetMs,
                app.p95Us / 1e3 <= targetMs ? "met" : "NOT met");
    std::printf("  floor      median %7.2f ms  p95 %7.2f ms  (%s)\n", floor.medianUs / 1e3,
                floor.p95Us / 1e3, floorWhat);
    std::printf("  ratio      median %7.2fx     p95 %7.2fx\n",
                floor.medianUs > 0 ? app.medianUs / floor.medianUs : 0.0,
                floor.p95Us > 0 ? app.p95Us / floor.p95Us : 0.0);
}

} // namespace

int main(int argc, char** argv) {
    const QList<QSize> sizes = {{1280, 720}, {1920, 1080}, {3840, 2160}};
    QTemporaryDir dir;
    if (!dir.isValid() || !lanternix::bench::useOffscreenScreens(dir, sizes))
        return 1;
    // Google Benchmark's flags (the bench script passes some) mean nothing here.
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("lanternix.*.debug=false\n"
                                                    "lanternix.*.info=false"));
    for (QScreen* screen : QGuiApplication::screens()) {
        const QSize size = screen->geometry().size();
        Percentiles floorOpen, floorKey, appOpen, appKey;
        if (!floorSamples(screen, floorKey)) {
            std::printf("floor bench failed at %dx%d\n", size.width(), size.height());
            return 1;
        }
        if (!appSamples(screen, dir.filePath(QStringLiteral("lanternix.ini")), appOpen, floorOpen,
                        appKey)) {
            std::printf("settings sheet bench failed at %dx%d\n", size.width(), size.height());
            return 1;
        }
        std::printf("\nSettings sheet in a %dx%d window, logo running beneath:\n", size.width(),
                    size.height());
        report("long press released -> sheet fully drawn", appOpen, floorOpen, kOpenTargetMs,
               "a bare dimming overlay shown over the same projection");
        report("search keystroke -> list drawn", appKey, floorKey, kFrameMs,
               "a keystroke in a bare line edit of the same window");
        std::fflush(stdout);
    }
    return 0;
}
