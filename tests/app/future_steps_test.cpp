// The one continuation helper: a failed step is logged and the next one still runs without a
// value; a context that is gone before its step runs makes the step not run, harmlessly.

#include "app/future_steps.h"
#include "support/log_capture.h"
#include "support/qstring_printer.h"
#include "support/wait.h"

#include <QObject>
#include <QPromise>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>

using lanternix::test::LogCapture;
using lanternix::test::settle;
using lanternix::test::waitUntil;
using lumora::steps::after;

namespace {

// A future that runs until the test finishes it. The promise is held by the test because
// destroying an unfinished QPromise cancels its future, which would be a different case from a
// failure.
template <typename T> std::shared_ptr<QPromise<T>> pending() {
    auto promise = std::make_shared<QPromise<T>>();
    promise->start();
    return promise;
}

// The exception is only stored by setException(); the future counts as finished, and its
// continuations go ahead, after finish().
template <typename T> void fail(QPromise<T>& promise, const char* why) {
    promise.setException(std::make_exception_ptr(std::runtime_error(why)));
    promise.finish();
}

// The fixed prefix of the log line followed by the what() text that the tests pass to fail().
const QString kFailed = QStringLiteral("an asynchronous step failed: disk full");

} // namespace

TEST(FutureSteps, AFailedStepIsLoggedAndTheNextRunsWithoutAValue) {
    struct Case {
        const char* name;
        // Whether the failing future has already finished when the step is attached.
        bool finishedFirst;
    };
    for (const Case c : {Case{"finished before", true}, Case{"finishing after", false}}) {
        SCOPED_TRACE(c.name);
        LogCapture log("lanternix.steps");
        QObject context;

        auto number = pending<int>();
        auto nothing = pending<void>();
        if (c.finishedFirst) {
            fail(*number, "disk full");
            fail(*nothing, "disk full");
        }
        // The outer optional tells whether the step ran, the inner one what it was given: a step
        // that ran without a value leaves an outer optional holding nullopt.
        std::optional<std::optional<int>> got;
        bool ranAfterVoid = false;
        const QFuture<int> chained = after(&context, number->future(), [&](std::optional<int> v) {
            got = v;
            return 7;
        });
        after(&context, nothing->future(), [&] { ranAfterVoid = true; });
        if (!c.finishedFirst) {
            fail(*number, "disk full");
            fail(*nothing, "disk full");
        }
        ASSERT_TRUE(waitUntil([&] { return got.has_value() && ranAfterVoid; }));
        EXPECT_EQ(*got, std::nullopt) << "a failure is no value";
        // Two futures failed, the int and the void one, so the line is expected once for each.
        EXPECT_EQ(log.count(kFailed), 2) << log.lines.join('\n');
        // The chain goes on with what the step returned.
        ASSERT_TRUE(waitUntil([&] { return chained.isFinished(); }));
        EXPECT_EQ(chained.result(), 7);
    }
}

TEST(FutureSteps, AFailureInsideAChainIsLoggedOnce) {
    LogCapture log("lanternix.steps");
    QObject context;
    auto inner = pending<int>();
    std::optional<std::optional<int>> got;
    // The step returns a future itself, and after() flattens it: outer is a QFuture<int> that
    // finishes with inner.
    const QFuture<int> outer =
        after(&context, lumora::steps::done(), [&] { return inner->future(); });
    after(&context, outer, [&](std::optional<int> v) { got = v; });
    fail(*inner, "disk full");
    ASSERT_TRUE(waitUntil([&] { return got.has_value(); }));
    EXPECT_EQ(*got, std::nullopt);
    // The failure passes through two after() calls, the flattened one and the one attached to
    // outer, yet may leave one line.
    EXPECT_EQ(log.count(kFailed), 1) << log.lines.join('\n');
}

TEST(FutureSteps, AContextGoneFirstRunsNothingAndEndsTheChainCancelled) {
    LogCapture log("lanternix.steps");
    auto value = pending<int>();
    auto inner = pending<void>();
    bool ran = false;
    // A raw pointer, since the context has to die in the middle of the test.
    auto* context = new QObject;
    const QFuture<void> waiting =
        after(context, value->future(), [&](std::optional<int>) { ran = true; });
    // A chain whose inner step is still running when its context goes.
    const QFuture<void> flattened = after(context, lumora::steps::done(), [&] {
        return after(context, inner->future(), [&] { ran = true; });
    });
    delete context;
    // The value arrives normally, so the missing context is the one reason left for the step not
    // to run.
    value->addResult(1);
    value->finish();
    inner->finish();
    // Gives a step that was wrongly queued the time to run and set the flag.
    settle(20);
    EXPECT_FALSE(ran);
    EXPECT_TRUE(waiting.isFinished());
    EXPECT_TRUE(waiting.isCanceled());
    EXPECT_TRUE(flattened.isFinished());
    EXPECT_TRUE(flattened.isCanceled());
    EXPECT_TRUE(log.lines.isEmpty()) << "nothing failed: " << log.lines.join('\n');
}
