#pragma once

#include <QFuture>
#include <QFutureWatcher>
#include <QLoggingCategory>
#include <QObject>
#include <QPromise>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

// Sequencing of asynchronous steps on one object's thread, for Qt 6.4, whose
// QFuture::then(context, ...) asserts when the context is gone by the time the future finishes.
// Here a step is bound to its context through a QFutureWatcher child: when the context is
// destroyed first, the step never runs and the future of the chain ends cancelled. A step after
// a future that failed still runs (with no value), and the failure is logged, never lost.

namespace lumora::steps {

inline QFuture<void> done() {
    return QtFuture::makeReadyFuture();
}

template <typename T> QFuture<T> done(T value) {
    return QtFuture::makeReadyFuture(std::move(value));
}

namespace detail {

inline const QLoggingCategory& stepsLog() {
    static const QLoggingCategory category("lanternix.steps");
    return category;
}

// Logs what a finished future failed with; true when it failed.
template <typename T> bool logFailure(const QFuture<T>& future) {
    if (future.isCanceled() && future.resultCount() == 0) {
        // A cancelled future may also carry an exception; asking for it rethrows it.
        try {
            QFuture<T>(future).waitForFinished();
        } catch (const std::exception& e) {
            qCWarning(stepsLog()).noquote() << "an asynchronous step failed:" << e.what();
            return true;
        } catch (...) {
            qCWarning(stepsLog()) << "an asynchronous step failed with an unknown error";
            return true;
        }
    }
    return false;
}

template <typename R> struct Unwrap {
    using type = R;
    static constexpr bool isFuture = false;
};
template <typename R> struct Unwrap<QFuture<R>> {
    using type = R;
    static constexpr bool isFuture = true;
};

// The value of a finished future, or none when it was cancelled, failed (logged) or carries no
// value.
template <typename T> std::optional<T> resultOf(const QFuture<T>& future) {
    if (logFailure(future) || future.isCanceled() || future.resultCount() == 0)
        return std::nullopt;
    return future.result();
}

// A step after a QFuture<void> takes nothing; after a QFuture<T> it takes std::optional<T>.
template <typename T, typename Step> decltype(auto) invokeStep(Step& step, const QFuture<T>& f) {
    if constexpr (std::is_void_v<T>) {
        logFailure(f);
        return step();
    } else {
        return step(resultOf(f));
    }
}

template <typename T, typename Step>
using StepResult =
    decltype(invokeStep<T>(std::declval<Step&>(), std::declval<const QFuture<T>&>()));

} // namespace detail

// Runs `step` on `context`'s thread once `future` has finished (at once when it already has)
// and returns a future of what the step returns. A step that returns a future is waited for in
// turn, so chains flatten: after(ctx, a, [] { return b(); }) finishes when b's future does.
template <typename T, typename Step>
auto after(QObject* context, QFuture<T> future, Step step)
    -> QFuture<typename detail::Unwrap<detail::StepResult<T, Step>>::type> {
    using Raw = detail::StepResult<T, Step>;
    using R = typename detail::Unwrap<Raw>::type;

    auto promise = std::make_shared<QPromise<R>>();
    promise->start();
    QFuture<R> result = promise->future();

    auto run = [context, promise, step = std::move(step)](const QFuture<T>& finished) mutable {
        if constexpr (detail::Unwrap<Raw>::isFuture) {
            QFuture<R> inner = detail::invokeStep<T>(step, finished);
            if constexpr (std::is_void_v<R>) {
                after(context, inner, [promise] { promise->finish(); });
            } else {
                after(context, inner, [promise](std::optional<R> value) {
                    if (value)
                        promise->addResult(std::move(*value));
                    promise->finish();
                });
            }
        } else if constexpr (std::is_void_v<R>) {
            detail::invokeStep<T>(step, finished);
            promise->finish();
        } else {
            promise->addResult(detail::invokeStep<T>(step, finished));
            promise->finish();
        }
    };

    if (future.isFinished()) {
        run(future);
        return result;
    }
    auto* watcher = new QFutureWatcher<T>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, run]() mutable {
        watcher->deleteLater();
        run(watcher->future());
    });
    watcher->setFuture(future);
    return result;
}

} // namespace lumora::steps
