#include "app/ui/stage_page.h"

#include "app/future_steps.h"
#include "app/l10n/app_localizations.h"
#include "app/projection_controller.h"
#include "core/model/receiver_filters.h"
#include "render/canvas.h"
#include "render/chant/tonarix_render_cache.h"
#include "render/kotta/kotta_assets.h"

#include <QEvent>
#include <QPainter>

namespace lanternix {

namespace {

constexpr int kCursorHideMs = 2000;

} // namespace

StagePage::StagePage(const lumora::ProjectionController& controller, lumora::StageSettings stage,
                     QWidget* parent)
    : QWidget(parent), m_controller(controller), m_display(stage.displaySettings()) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    setWindowTitle(AppLocalizations::stageTitle());
    // A chant engraved in the background and the notation glyphs show as soon as they are ready.
    const auto contentChanged = [this] {
        m_fades.contentChanged();
        update();
    };
    connect(&lumora::TonarixRenderCache::instance(), &lumora::TonarixRenderCache::changed, this,
            contentChanged);
    lumora::steps::after(this, lumora::KottaAssets::instance().ensureLoaded(), contentChanged);
    // The same notification as the projection's window, so both are asked to repaint in the same
    // turn of the event loop.
    connect(&m_controller, &lumora::ProjectionController::changed, this, &StagePage::rebuild);
    m_cursorTimer.setSingleShot(true);
    connect(&m_cursorTimer, &QTimer::timeout, this, [this] { setCursor(Qt::BlankCursor); });
    m_cursorTimer.start(kCursorHideMs);
    rebuild();
}

StagePage::~StagePage() = default;

void StagePage::setAppVersion(const QString& version, const QString& buildNumber) {
    m_version = version;
    m_buildNumber = buildNumber;
    rebuild();
}

void StagePage::rebuild() {
    // From the sender's own parameters: the projection's filters may have taken away what the
    // stage shows.
    auto next = std::make_shared<const lumora::ProjectorPainter>(
        m_controller.activeFrame(),
        lumora::applyReceiverDisplayFilters(m_controller.senderGlobals(), m_display), m_display,
        AppLocalizations::logoTitle(), AppLocalizations::versionLine(m_version, m_buildNumber));
    const bool repaint = !m_painter || next->shouldRepaint(*m_painter);
    m_fades.replace(m_painter, {}, *next);
    m_painter = std::move(next);
    if (repaint)
        update();
}

void StagePage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    lumora::QPainterCanvas canvas(painter);
    // With the text size fixed (ProjAutoSize off) a verse taller than the screen shows its top:
    // nobody scrolls a foot monitor.
    if (m_painter)
        m_fades.paint(canvas, *m_painter, QSizeF(size()));
}

void StagePage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    update();
}

void StagePage::mouseMoveEvent(QMouseEvent* event) {
    unsetCursor();
    m_cursorTimer.start(kCursorHideMs);
    QWidget::mouseMoveEvent(event);
}

void StagePage::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        setWindowTitle(AppLocalizations::stageTitle());
        rebuild();
    }
    QWidget::changeEvent(event);
}

} // namespace lanternix
