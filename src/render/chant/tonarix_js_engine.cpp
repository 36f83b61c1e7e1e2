/*
 * Runs a script bundle in a QJSEngine and puts a time limit on evaluating it and on each later
 * render call. load() builds a fresh engine, checks it and wraps the bundle's function; render()
 * then calls the wrapper and turns a timeout, throw or error value into error text. Around both
 * runs the watchdog is armed and disarmed; its thread shares the engine pointer, deadline and
 * fired flag with the caller under one lock.
 */
#include "render/chant/tonarix_js_engine.h"

#include <QJSEngine>

namespace lumora {

namespace {

// What a script threw, as text; never empty, so that a throw always reads as a failure.
QString thrownText(const QJSValue& thrown) {
    const QString text = thrown.toString();
    return text.isEmpty() ? QStringLiteral("an exception without a message") : text;
}

} // namespace

JsWatchdog::~JsWatchdog() {
    {
        std::lock_guard guard(m_lock);
        // Set under the lock, so the watcher cannot miss it between testing m_stop and starting to
        // wait.
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void JsWatchdog::arm(QJSEngine* engine, std::chrono::milliseconds limit) {
    {
        std::lock_guard guard(m_lock);
        m_engine = engine;
        m_deadline = std::chrono::steady_clock::now() + limit;
        m_fired = false;
        // The thread starts with the first arm() and serves later ones; it blocks on m_lock until
        // this scope ends.
        if (!m_thread.joinable())
            m_thread = std::thread([this] { watch(); });
    }
    m_wake.notify_all();
}

bool JsWatchdog::disarm() {
    // The watcher calls setInterrupted with this lock held, so once disarm() returns it no longer
    // touches the engine.
    std::lock_guard guard(m_lock);
    m_deadline.reset();
    m_engine = nullptr;
    return m_fired;
}

void JsWatchdog::watch() {
    std::unique_lock guard(m_lock);
    while (!m_stop) {
        if (!m_deadline) {
            m_wake.wait(guard);
            continue;
        }
        // Waiting releases the lock, so arm() may set a new deadline meanwhile. Armed at 0 s and
        // again at 2 s with a 5 s limit, a wake at 5 s finds 7 s stored and waits again.
        const auto deadline = *m_deadline;
        if (m_wake.wait_until(guard, deadline) == std::cv_status::timeout && m_deadline &&
            *m_deadline == deadline && m_engine) {
            // setInterrupted may be called from any thread.
            m_engine->setInterrupted(true);
            m_fired = true;
            // Clearing the deadline limits firing to once per arm().
            m_deadline.reset();
        }
    }
}

TonarixJsEngine::TonarixJsEngine(std::chrono::milliseconds callLimit) : m_callLimit(callLimit) {}

TonarixJsEngine::~TonarixJsEngine() {
    m_watchdog.disarm();
}

std::optional<QString> TonarixJsEngine::load(const QString& bundle, const QString& fileName) {
    auto engine = std::make_unique<QJSEngine>();
    m_watchdog.arm(engine.get(), m_callLimit);
    const QJSValue evaluated = engine->evaluate(bundle, fileName);
    const bool timedOut = m_watchdog.disarm();
    const bool threw = engine->hasError();
    const QJSValue thrown = threw ? engine->catchError() : QJSValue();
    QString error;
    // The timeout is tested first, so an overrun is reported as such even if the interrupted
    // script also left an error.
    if (timedOut)
        error = QStringLiteral("the bundle ran longer than %1 ms").arg(m_callLimit.count());
    else if (threw)
        error = thrownText(thrown);
    else if (evaluated.isError())
        error = evaluated.toString();
    if (!error.isEmpty())
        return error;
    QJSValue tonarix = engine->globalObject().property(QStringLiteral("Tonarix"));
    QJSValue render = tonarix.property(QStringLiteral("render"));
    if (!render.isCallable())
        return QStringLiteral("the bundle defines no function Tonarix.render");
    // The engine reports a thrown Error but hands back a thrown string as if it were returned;
    // calling through a catch of our own makes every throw a failure.
    const QJSValue guard = engine->evaluate(QStringLiteral(
        "(function (f, self) { return function (arg) { try { return { ok: true, value: "
        "f.call(self, arg) }; } catch (e) { return { ok: false, error: String(e) }; } }; })"));
    // Passing `tonarix` as `self` keeps it as `this` inside the bundle's function.
    m_render = guard.call({render, tonarix});
    if (!m_render.isCallable())
        return QStringLiteral("the engine cannot call Tonarix.render");
    // The engine is adopted only after the checks pass; isLoaded() depends on it.
    m_engine = std::move(engine);
    return std::nullopt;
}

TonarixJsEngine::CallResult TonarixJsEngine::render(const QString& requestJson) {
    if (!m_engine)
        return {std::nullopt,
                QStringLiteral("Tonarix engine used before ensureLoaded() completed")};
    // Clears an interrupt left from earlier, which would otherwise stop this call too.
    m_engine->setInterrupted(false);
    m_running.store(m_engine.get());
    m_watchdog.arm(m_engine.get(), m_callLimit);
    const QJSValue result = m_render.call({QJSValue(requestJson)});
    const bool timedOut = m_watchdog.disarm();
    m_running.store(nullptr);
    // Whatever the script threw (a string as well as an Error object) is an error of the call.
    const bool threw = m_engine->hasError();
    const QJSValue thrown = threw ? m_engine->catchError() : QJSValue();
    QString error;
    if (timedOut)
        error = QStringLiteral("the call ran longer than %1 ms and was stopped")
                    .arg(m_callLimit.count());
    else if (threw)
        error = thrownText(thrown);
    else if (result.isError())
        error = result.toString();
    else if (!result.property(QStringLiteral("ok")).toBool())
        error = thrownText(result.property(QStringLiteral("error")));
    m_engine->setInterrupted(false);
    if (!error.isEmpty())
        return {std::nullopt, QStringLiteral("Tonarix render failed: ") + error};
    return {result.property(QStringLiteral("value")).toString(), {}};
}

void TonarixJsEngine::collectGarbage() {
    if (m_engine)
        m_engine->collectGarbage();
}

void TonarixJsEngine::interrupt() {
    // m_running is set only while render() runs the script; at other times this does nothing.
    if (QJSEngine* engine = m_running.load())
        engine->setInterrupted(true);
}

} // namespace lumora
