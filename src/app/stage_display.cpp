/*
 * Opens and closes a second window as screens come and go, driven by Qt's screenAdded and
 * screenRemoved signals. start() and each later screenAdded lead to open(), which asks
 * chosenScreen() for a target unless a normal window is wanted, then builds a fresh page and shows
 * it. A removal that takes the page's screen leads to close(), which destroys the page. m_page
 * being null is what lets the next added screen try again, and m_unavailable holds the reason in
 * the meantime.
 */
#include "app/stage_display.h"

#include "app/ui/stage_page.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace lanternix {

Q_LOGGING_CATEGORY(lcStage, "lanternix.stage")

namespace {

constexpr QSize kWindowedSize{1280, 720};

} // namespace

// The controller and the projection window are kept by reference, so both must outlive this
// object.
StageDisplay::StageDisplay(const lumora::ProjectionController& controller,
                           lumora::StageSettings stage, Options options, const QWidget& projection,
                           QObject* parent)
    : QObject(parent), m_controller(controller), m_stage(stage), m_options(std::move(options)),
      m_projection(projection) {
    // A screen added before start() is ignored, and an open page is left where it is. While no
    // page is open, each added screen is a new try, so a failing choice logs its warning again.
    connect(qApp, &QGuiApplication::screenAdded, this, [this](QScreen*) {
        if (m_started && !m_page)
            open();
    });
    connect(qApp, &QGuiApplication::screenRemoved, this, &StageDisplay::onScreenRemoved);
}

// Defined here because the header only forward-declares StagePage, and unique_ptr needs the full
// type to delete it.
StageDisplay::~StageDisplay() = default;

void StageDisplay::start() {
    // Stays set even when open() finds no screen, so that a screen plugged in later is tried.
    m_started = true;
    open();
}

void StageDisplay::setAppVersion(const QString& version, const QString& buildNumber) {
    // Kept as well as passed on, since a page is destroyed on close and its successor needs the
    // same text.
    m_version = version;
    m_buildNumber = buildNumber;
    if (m_page)
        m_page->setAppVersion(version, buildNumber);
}

QString StageDisplay::source() const {
    // With no source given and the choice "HDMI-2", this yields "--stage-screen HDMI-2".
    return m_options.source.isEmpty() ? QStringLiteral("--stage-screen ") + m_options.choice.text
                                      : m_options.source;
}

QScreen* StageDisplay::chosenScreen() {
    const ScreenChoice& choice = m_options.choice;
    QScreen* screen = findScreen(choice);
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (!screen) {
        // The rectangle is tested first, so its message names the rectangle even on a single
        // screen. A choice of "HDMI-2" with only HDMI-1 present gives "there is only one screen
        // (HDMI-1)".
        if (choice.kind == ScreenChoice::Kind::Geometry)
            m_unavailable = QStringLiteral("no screen holds the rectangle %1").arg(choice.text);
        else if (screens.size() <= 1)
            m_unavailable = QStringLiteral("there is only one screen (%1)").arg(screenNames());
        else
            m_unavailable =
                QStringLiteral("no screen \"%1\"; screens: %2").arg(choice.text, screenNames());
        return nullptr;
    }
    // Full screen over the projection would hide it; a rectangle is placed as asked, where the
    // window system places windows.
    if (!placedOverRectangle(choice) && screen == m_projection.screen()) {
        m_unavailable =
            screens.size() <= 1
                ? QStringLiteral("there is only one screen (%1), and the projection is on it")
                      .arg(screenLabel(screen))
                : QStringLiteral("screen %1 is the projection's own").arg(describeScreen(screen));
        return nullptr;
    }
    return screen;
}

void StageDisplay::open() {
    QScreen* screen = nullptr;
    // In windowed mode `screen` stays null; only the other two branches below use it.
    if (!m_options.windowed) {
        screen = chosenScreen();
        if (!screen) {
            qCWarning(lcStage).noquote()
                << QStringLiteral("stage window (%1) not open: %2").arg(source(), m_unavailable);
            return;
        }
    }
    // Reached only once a window is sure to open, so a failed try keeps its reason.
    m_unavailable.clear();
    m_page = std::make_unique<StagePage>(m_controller, m_stage);
    m_page->setAppVersion(m_version, m_buildNumber);
    if (m_options.windowed) {
        m_page->resize(kWindowedSize);
        m_page->show();
        qCInfo(lcStage) << "stage window open, in a normal window";
    } else if (placedOverRectangle(m_options.choice)) {
        showOver(*m_page, m_options.choice.geometry);
        qCInfo(lcStage).noquote() << QStringLiteral("stage window open over %1 of screen %2")
                                         .arg(m_options.choice.text, describeScreen(screen));
    } else {
        showFullScreenOn(*m_page, screen);
        qCInfo(lcStage).noquote()
            << QStringLiteral("stage window open, full screen on %1").arg(describeScreen(screen));
    }
}

void StageDisplay::close(const QString& why) {
    m_unavailable = why;
    // Destroyed rather than hidden: a hidden window would be moved to another screen and keep
    // its full-screen image.
    m_page.reset();
    qCWarning(lcStage).noquote() << QStringLiteral("stage window closed: %1").arg(why);
}

// Compares the screen the page is on now, not the one the choice names, so losing any other screen
// leaves the page open.
void StageDisplay::onScreenRemoved(QScreen* screen) {
    // Still valid here: Qt reports the removal before it moves the windows left on the screen.
    if (m_page && m_page->screen() == screen)
        close(QStringLiteral("its screen %1 was unplugged; it opens again when a matching "
                             "screen is plugged in")
                  .arg(screenLabel(screen)));
}

} // namespace lanternix
