#include "app/ui/home_page.h"

#include "app/future_steps.h"
#include "app/l10n/app_localizations.h"
#include "app/projection_controller.h"
#include "app/ui/settings_sheet.h"
#include "app/ui/sheet_widgets.h"
#include "render/canvas.h"
#include "render/chant/tonarix_render_cache.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPromise>
#include <QPushButton>
#include <QStyle>
#include <QStyleHints>
#include <QWheelEvent>
#include <cmath>
#include <cstdio>

namespace lanternix {

namespace {

constexpr int kOverlayMs = 2000;
constexpr int kHintMs = 2000;
constexpr int kCursorHideMs = 2000;
constexpr int kExitButtonMargin = 12;

// What the scrollable canvas's height depends on besides the window size: the frame's kind and
// text, the display parameters and the settings.
size_t contentKey(const lumora::OptionalFrame& frame, const lumora::ProjectionGlobals& globals,
                  const lumora::AppSettings& settings) {
    // The 1 added to the index keeps "no frame" (0) apart from the first frame kind, whose index
    // is also 0.
    size_t key = frame ? frame->index() + 1 : 0;
    const auto combine = [&key](size_t value) {
        key ^= value + 0x9e3779b97f4a7c15ULL + (key << 6) + (key >> 2);
    };
    if (frame) {
        if (const auto* text = std::get_if<lumora::TextFrame>(&*frame)) {
            combine(qHash(text->record.title));
            // The count separates lists that join to the same text: one line holding "a\nb" and
            // two lines "a" and "b" differ only here, 1 against 2.
            combine(size_t(text->record.lines.size()));
            combine(qHash(text->record.lines.join(QLatin1Char('\n'))));
        }
    }
    combine(qHash(globals.toStateRecord().toBytes()));
    combine(qHash(settings.describe()));
    return key;
}

bool isLogo(const lumora::OptionalFrame& frame) {
    return frame && std::holds_alternative<lumora::LogoFrame>(*frame);
}

// Announces the surface as a picture while it shows the logo, and as plain content otherwise.
class HomePageAccessible : public QAccessibleWidget {
public:
    explicit HomePageAccessible(HomePage* page) : QAccessibleWidget(page), m_page(page) {}
    QAccessible::Role role() const override {
        // Looked up on each query, so the role follows the page as the logo comes and goes.
        return m_page->showsLogo() ? QAccessible::Graphic : QAccessible::Client;
    }

private:
    HomePage* m_page;
};

QAccessibleInterface* homePageAccessible(const QString&, QObject* object) {
    if (auto* page = qobject_cast<HomePage*>(object))
        return new HomePageAccessible(page);
    // Null tells Qt that this factory does not handle the object, and it goes on to the others.
    return nullptr;
}

} // namespace

HomePage::HomePage(lumora::ProjectionController& controller, QWidget* parent)
    : QWidget(parent), m_controller(controller) {
    static const bool accessibleInstalled = [] {
        QAccessible::installFactory(homePageAccessible);
        return true;
    }();
    Q_UNUSED(accessibleInstalled);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    // A chant engraved in the background shows as soon as it is ready.
    connect(&lumora::TonarixRenderCache::instance(), &lumora::TonarixRenderCache::changed, this,
            [this] {
                m_fades.contentChanged();
                update();
            });

    m_exitButton = new QPushButton(this);
    m_exitButton->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    m_exitButton->hide();
    connect(m_exitButton, &QPushButton::clicked, this, [this] { m_controller.requestExit(); });

    m_hint = new QLabel(this);
    m_hint->setAlignment(Qt::AlignCenter);
    m_hint->setStyleSheet(
        QStringLiteral("QLabel { background: rgba(48, 48, 48, 230); color: white; "
                       "border-radius: 8px; padding: 10px 18px; font-size: 15px; }"));
    m_hint->hide();

    m_overlayTimer.setSingleShot(true);
    connect(&m_overlayTimer, &QTimer::timeout, this, [this] {
        if (m_exitButton->isVisible())
            m_exitButton->hide();
    });
    m_hintTimer.setSingleShot(true);
    connect(&m_hintTimer, &QTimer::timeout, m_hint, &QWidget::hide);
    m_longPressTimer.setSingleShot(true);
    connect(&m_longPressTimer, &QTimer::timeout, this, [this] {
        m_longPressFired = true;
        if (m_openSettings)
            m_openSettings();
    });
    m_cursorTimer.setSingleShot(true);
    connect(&m_cursorTimer, &QTimer::timeout, this, [this] { setCursor(Qt::BlankCursor); });
    m_cursorTimer.start(kCursorHideMs);

    m_openSettings = [this] { openSettingsSheet(); };

    connect(&m_controller, &lumora::ProjectionController::changed, this, &HomePage::rebuild);
    // An open settings sheet shows the sender names that the controller refilters.
    connect(&m_controller, &lumora::ProjectionController::changed, this, [this] {
        if (SettingsSheet* sheet = settingsSheet())
            sheet->senderNamesChanged();
    });
    retranslate();
    rebuild();
}

HomePage::~HomePage() = default;

void HomePage::setAppVersion(const QString& version, const QString& buildNumber) {
    m_version = version;
    m_buildNumber = buildNumber;
    // The version line is handed to the painter when it is made, so a new one is needed to show
    // it.
    rebuild();
}

bool HomePage::quickExitShown() const {
    return m_exitButton->isVisible();
}

std::unique_ptr<lumora::ProjectorPainter>
HomePage::makePainter(const lumora::OptionalFrame& frame) const {
    return std::make_unique<lumora::ProjectorPainter>(
        frame, m_controller.globals(), m_controller.settings(), AppLocalizations::logoTitle(),
        AppLocalizations::versionLine(m_version, m_buildNumber));
}

double HomePage::viewportHeight() const {
    return lumora::ProjectorPainter::contentSize(m_controller.settings(), QSizeF(size())).height();
}

double HomePage::canvasHeight() const {
    const double visible = viewportHeight();
    if (m_controller.settings().projAutoSize)
        return visible;
    if (m_canvasHeight && std::isfinite(*m_canvasHeight) && *m_canvasHeight > visible)
        return *m_canvasHeight;
    return visible;
}

void HomePage::rebuild() {
    m_controller.updateViewport(QSizeF(size()));
    const lumora::OptionalFrame frame = m_controller.activeFrame();
    if (!m_controller.settings().projAutoSize)
        scheduleHeightRefresh(frame, height(), width());
    std::shared_ptr<const lumora::ProjectorPainter> next = makePainter(frame);
    m_showsLogo = isLogo(frame);
    setAccessibleName(m_showsLogo ? AppLocalizations::startupLogoScreen() : QString());
    const bool repaint = !m_painter || next->shouldRepaint(*m_painter) || m_afterPaint;
    // The old screen as it is scrolled now, before the new content's height is known.
    m_fades.replace(m_painter, {canvasHeight(), m_scrollOffset}, *next);
    m_painter = std::move(next);
    scrollTo(m_scrollOffset); // the canvas may have become shorter
    if (repaint)
        update();
}

void HomePage::scheduleHeightRefresh(const lumora::OptionalFrame& frame, int height, int width) {
    const QSize measured(width, height);
    const size_t key = contentKey(frame, m_controller.globals(), m_controller.settings());
    if (m_lastMeasuredSize == measured && m_lastContentKey == key)
        return;
    m_lastMeasuredSize = measured;
    m_lastContentKey = key;
    // Measured once the frame being built now is on screen, so that a long text never delays
    // its first picture.
    m_afterPaint = [this, frame, height, width] {
        const double visible = viewportHeight();
        const double required = std::max(estimateCanvasHeight(frame, height, width), visible);
        const double current = m_canvasHeight.value_or(visible);
        if (!(std::abs(required - current) < 1.0)) {
            m_canvasHeight = required;
            scrollTo(m_scrollOffset);
            update();
        }
    };
}

double HomePage::estimateCanvasHeight(const lumora::OptionalFrame& frame, int height,
                                      int width) const {
    // Measured for the area inside the clip margins, turned as the projection is.
    const QSizeF window(width, height);
    return std::max(lumora::ProjectorPainter::contentSize(m_controller.settings(), window).height(),
                    makePainter(frame)->measureRequiredHeight(window));
}

void HomePage::scrollTo(double offset) {
    const double limit = std::max(canvasHeight() - viewportHeight(), 0.0);
    const double clamped = std::clamp(std::isfinite(offset) ? offset : 0.0, 0.0, limit);
    if (clamped != m_scrollOffset) {
        m_scrollOffset = clamped;
        update();
    }
}

void HomePage::wheelEvent(QWheelEvent* event) {
    const QPoint pixels = event->pixelDelta();
    // Pixel deltas are used where the device reports them, angle deltas otherwise. A usual wheel
    // notch is 120, so turning towards the user (-120) moves an offset of 300 to 420.
    scrollTo(m_scrollOffset - (pixels.isNull() ? event->angleDelta().y() : pixels.y()));
    event->accept();
}

void HomePage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    lumora::QPainterCanvas canvas(painter);
    if (m_painter)
        m_fades.paint(canvas, *m_painter, QSizeF(size()), {canvasHeight(), m_scrollOffset});
    if (m_afterPaint) {
        QTimer::singleShot(0, this, [this, step = std::exchange(m_afterPaint, {})] { step(); });
    }
    if (!m_firstPaintReported) {
        m_firstPaintReported = true;
        // The start-up benchmark runs the program with this set and reads the line.
        if (qEnvironmentVariableIsSet("LANTERNIX_EXIT_AFTER_FIRST_PAINT")) {
            std::printf("first paint\n");
            std::fflush(stdout);
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        }
    }
}

void HomePage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeOverlays();
    // The size is part of what scheduleHeightRefresh compares, so a resize leads to a new
    // measurement.
    rebuild();
}

void HomePage::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    m_pressActive = true;
    m_longPressFired = false;
    m_dragging = false;
    m_pressPos = event->position();
    m_dragStartOffset = m_scrollOffset;
    m_longPressTimer.start(QGuiApplication::styleHints()->mousePressAndHoldInterval());
}

void HomePage::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_pressActive)
        return;
    m_pressActive = false;
    m_longPressTimer.stop();
    // A tap is a press that neither lasted long enough to open the settings nor turned into a
    // drag.
    if (!m_longPressFired && !m_dragging)
        showSettingsHint();
}

void HomePage::mouseMoveEvent(QMouseEvent* event) {
    // A press that moves far enough drags the canvas instead of tapping or long-pressing.
    if (m_pressActive && !m_longPressFired) {
        const QPointF moved = event->position() - m_pressPos;
        if (!m_dragging &&
            moved.manhattanLength() >= QGuiApplication::styleHints()->startDragDistance()) {
            m_dragging = true;
            m_longPressTimer.stop();
        }
        if (m_dragging) {
            // The content follows the finger: what counts is the movement along the content's
            // own vertical, wherever that points on a turned or mirrored screen.
            const QTransform toSurface =
                lumora::ProjectorPainter::contentToSurface(m_controller.settings(), QSizeF(size()));
            const QPointF down = toSurface.map(QPointF(0.0, 1.0)) - toSurface.map(QPointF());
            scrollTo(m_dragStartOffset - QPointF::dotProduct(moved, down));
        }
    }
    unsetCursor();
    m_cursorTimer.start(kCursorHideMs);
    QWidget::mouseMoveEvent(event);
}

void HomePage::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
        // The painter holds translated logo and version texts, so it has to be made again.
        rebuild();
    }
    QWidget::changeEvent(event);
}

void HomePage::showSettingsHint() {
    showQuickExitOverlay();
    // A new hint replaces the one showing rather than queueing behind it.
    m_hint->setText(AppLocalizations::settingsHint());
    m_hint->adjustSize();
    placeOverlays();
    m_hint->show();
    m_hint->raise();
    m_hintTimer.start(kHintMs);
}

void HomePage::showQuickExitOverlay() {
    m_overlayTimer.stop();
    if (!m_exitButton->isVisible()) {
        m_exitButton->show();
        m_exitButton->raise();
    }
    // Each tap starts the full two seconds anew.
    m_overlayTimer.start(kOverlayMs);
}

void HomePage::retranslate() {
    m_exitButton->setText(AppLocalizations::exitLabel());
    m_exitButton->adjustSize();
    // A hidden hint needs no update, since showSettingsHint sets its text each time.
    if (m_hint->isVisible())
        m_hint->setText(AppLocalizations::settingsHint());
    placeOverlays();
}

// Uses the button's current width, so its size must be adjusted before this call. In a window 1920
// wide, a button of 100 lands at x 1808 and a hint of 300 at x 810.
void HomePage::placeOverlays() {
    m_exitButton->move(width() - m_exitButton->width() - kExitButtonMargin, kExitButtonMargin);
    m_hint->adjustSize();
    m_hint->move((width() - m_hint->width()) / 2, height() - m_hint->height() - 48);
}

void HomePage::handleShutdownRequested() {
    if (shutdownDialog())
        return;
    // Both questions are cards inside this window: without a window manager a dialog window of
    // its own could open behind the full-screen projection.
    m_shutdownDialog = OverlayDialog::open(
        this, AppLocalizations::shutdownTitle(), AppLocalizations::shutdownConfirmText(),
        {{AppLocalizations::cancel(), 0, false, true},
         {AppLocalizations::shutdownTitle(), 1, true}},
        [this](std::optional<int> answer) {
            if (answer != 1)
                return;
            lumora::steps::after(
                this, m_controller.requestShutdown(), [this](std::optional<bool> accepted) {
                    if (accepted.value_or(false))
                        return;
                    const QString message =
                        m_controller.status() == QLatin1String("statusShutdownUnsupported")
                            ? AppLocalizations::shutdownUnsupported()
                            : AppLocalizations::shutdownDenied();
                    m_shutdownDialog =
                        OverlayDialog::open(this, AppLocalizations::shutdownTitle(), message,
                                            {{AppLocalizations::ok(), 0, true}}, {});
                });
        });
}

OverlayDialog* HomePage::shutdownDialog() const {
    // A finished dialog lingers until the event loop deletes it.
    return m_shutdownDialog && m_shutdownDialog->isVisible() ? m_shutdownDialog.data() : nullptr;
}

SettingsSheet* HomePage::settingsSheet() const {
    // A closed sheet lingers until the event loop deletes it.
    return m_sheet && m_sheet->isVisible() ? m_sheet.data() : nullptr;
}

void HomePage::openSettingsSheet() {
    if (settingsSheet())
        return;
    lumora::ProjectionController& c = m_controller;
    SettingsSheetParams params;
    params.settings = c.settings();
    params.senderNames = [&c] { return c.senderNames(); };
    params.onSave = [this, &c](const lumora::AppSettings& settings) {
        using SaveResult = SettingsSheetParams::SaveResult;
        // The settings take effect even when the file cannot be written; the sheet then says so.
        const QFuture<lumora::SettingsApplyResult> applied = c.applySettings(settings);
        // Stored or not by now; only reopening the relay takes time (up to the broker's
        // patience). The sheet shows the save under way until it is done, but no longer than
        // kSaveWaitMs: then it hears how storing went, and the relay goes on connecting.
        auto answer = std::make_shared<QPromise<SaveResult>>();
        answer->start();
        const auto give = [answer](const SaveResult& result) {
            if (answer->future().isFinished())
                return;
            answer->addResult(result);
            answer->finish();
        };
        lumora::steps::after(
            this, applied, [give](std::optional<lumora::SettingsApplyResult> result) {
                give(result ? SaveResult{result->saveError}
                            : SaveResult{QStringLiteral("the program is closing")});
            });
        QTimer::singleShot(kSaveWaitMs, this,
                           [give, stored = SaveResult{c.settingsSaveError()}] { give(stored); });
        return answer->future();
    };
    params.onRefreshUsers = [&c] { return c.refreshMqttUsers(); };
    params.onSenderFilterChanged = [&c](const QString& text) { c.updateSenderFilter(text); };
    params.registeredUsername = [&c](const QString& name) {
        return c.registeredMqttUsername(name);
    };
    params.onExit = [&c] { c.requestExit(); };
    params.onShutdown = [this] { handleShutdownRequested(); };
    params.relayConfigured = c.relayConfigured();
    params.listCameraDevices = m_settingsPlatform.listCameraDevices;
    params.loadDeviceAddress = m_settingsPlatform.loadDeviceAddress;
    params.autostartEnabled = m_settingsPlatform.autostartEnabled;
    params.autostartEntryPath = m_settingsPlatform.autostartEntryPath;
    params.listScreens = m_settingsPlatform.listScreens;
    params.version = m_version;
    params.buildNumber = m_buildNumber;
    m_sheet = new SettingsSheet(std::move(params), this);
    // The shutdown question stays above the sheet that asked for it.
    if (OverlayDialog* dialog = shutdownDialog())
        dialog->raise();
}

} // namespace lanternix
