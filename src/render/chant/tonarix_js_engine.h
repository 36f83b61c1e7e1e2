#pragma once

#include <QJSValue>
#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class QJSEngine;

namespace lumora {

// Interrupts a JavaScript engine whose call runs past its time. Armed before each call and
// disarmed after it; waits on a thread of its own, so it works whatever the calling thread is
// busy with.
class JsWatchdog {
public:
    JsWatchdog() = default;
    JsWatchdog(const JsWatchdog&) = delete;
    JsWatchdog& operator=(const JsWatchdog&) = delete;
    ~JsWatchdog();

    // Calls setInterrupted(true) on `engine` unless disarmed within `limit`.
    void arm(QJSEngine* engine, std::chrono::milliseconds limit);
    // Returns whether the call ran out of time (and was interrupted).
    bool disarm();

private:
    void watch();

    std::mutex m_lock;
    std::condition_variable m_wake;
    QJSEngine* m_engine = nullptr;
    std::optional<std::chrono::steady_clock::time_point> m_deadline;
    bool m_fired = false;
    bool m_stop = false;
    std::thread m_thread;
};

// The chant engraving engine: the bundle's JavaScript run in a QJSEngine. The bundle defines a
// global `Tonarix` with a function `render(requestJson) → resultJson`. Lives on one thread (the
// engine is made there on load) and is used only from it.
class TonarixJsEngine {
public:
    // A call running longer than `callLimit` is interrupted and fails.
    explicit TonarixJsEngine(std::chrono::milliseconds callLimit = std::chrono::seconds(5));
    TonarixJsEngine(const TonarixJsEngine&) = delete;
    TonarixJsEngine& operator=(const TonarixJsEngine&) = delete;
    ~TonarixJsEngine();

    // Evaluates the bundle in a new engine. An error (the engine's text) leaves no engine.
    std::optional<QString> load(const QString& bundle, const QString& fileName);
    bool isLoaded() const { return m_engine != nullptr; }

    struct CallResult {
        std::optional<QString> result;
        QString error; // when there is no result
    };
    // Calls Tonarix.render with the request as its one argument; the result is the returned
    // value as text. Errors: not loaded, an exception the script threw (of whatever type), or
    // the call being interrupted.
    CallResult render(const QString& requestJson);

    // Stops the call in progress, if any; from any thread.
    void interrupt();
    // Frees what earlier calls left behind, now rather than at the engine's next large call.
    void collectGarbage();

private:
    std::chrono::milliseconds m_callLimit;
    std::unique_ptr<QJSEngine> m_engine;
    std::atomic<QJSEngine*> m_running{nullptr}; // the engine while a call runs
    QJSValue m_render;                          // Tonarix.render, called through a catch of our own
    JsWatchdog m_watchdog;
};

} // namespace lumora
