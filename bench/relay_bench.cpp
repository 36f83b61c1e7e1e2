// How long a relay message takes from the sender's publish to the receiver's handler, beside the
// broker's own round trip for the same payload to a plain subscriber, measured in the same run
// against the same local broker. Target: the handler's median and 95th percentile within 1.5x the
// round trip plus 1 ms.

#include "core/model/app_settings.h"
#include "services/mqtt_publisher.h"
#include "services/mqtt_service.h"
#include "support/mosquitto_broker.h"
#include "support/percentiles.h"
#include "support/ratio_reporter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>
#include <mosquitto.h>

using namespace lumora;
using lanternix::bench::percentiles;

namespace {

// Bounds each wait for a subscription, a message or a delivery, so a silent broker ends in an
// error and not in a hang.
constexpr int kTimeoutMs = 10'000;
const QString kPassword = QString(AppSettings::defaultRelayPassword);
const QString kFloorTopic = QStringLiteral("bench/floor/dia");

// A verse as the sender publishes it on the "dia" topic.
QByteArray versePayload() {
    // The payload is one kind byte followed by the serialised record. Both benchmarks send exactly
    // these bytes, so the floor carries the same load.
    RecTextRecord verse{QStringLiteral("1"), QStringLiteral("Áldjad, lelkem"), {}};
    for (int i = 0; i < 8; ++i)
        verse.lines << QStringLiteral("Áldjad, lelkem, az Urat, és egész bensőm az ő szent nevét");
    return QByteArray(1, kDiaText) + verse.toBytes();
}

// The shared set-up of one run: the broker, the sender and both receiving ends.
struct Relay {
    // The broker knows two accounts: the receiver login and the sender's "Bench". It is declared
    // first, so it is destroyed last, after the sender that is connected to it.
    lanternix::test::MosquittoBroker broker{
        {{MqttService::receiverLogin(), kPassword}, {QStringLiteral("Bench"), kPassword}}};
    MqttPublisher sender;
    std::vector<qint64> handlerNs;
    std::vector<qint64> roundTripNs;
};
// Benchmark functions receive only their state, so the shared set-up reaches them through this
// pointer. main() sets it before running them and owns the object.
Relay* g_relay = nullptr;

// The floor: libmosquitto alone, driven by its own blocking loop, no event loop and no decoding.
class PlainSubscriber {
public:
    ~PlainSubscriber() {
        if (m_mosq)
            mosquitto_destroy(m_mosq);
    }

    bool start(int port) {
        // With no client id given, the library makes one up, which requires the clean session
        // asked for here. The object itself is passed along and comes back as the callbacks' self
        // argument.
        m_mosq = mosquitto_new(nullptr, true, this);
        mosquitto_username_pw_set(m_mosq, "receiver", kPassword.toUtf8().constData());
        mosquitto_int_option(m_mosq, MOSQ_OPT_TCP_NODELAY, 1);
        // The library takes plain C function pointers, so the lambdas capture nothing and reach
        // the object through self.
        mosquitto_subscribe_callback_set(m_mosq, [](mosquitto*, void* self, int, int, const int*) {
            static_cast<PlainSubscriber*>(self)->m_subscribed = true;
        });
        mosquitto_message_callback_set(m_mosq,
                                       [](mosquitto*, void* self, const mosquitto_message*) {
                                           static_cast<PlainSubscriber*>(self)->m_received = true;
                                       });
        // Success here does not yet mean that the subscription is in force. The loop below runs
        // until the broker's acknowledgement sets the flag, so no message is published too early.
        if (mosquitto_connect(m_mosq, "127.0.0.1", port, 15) != MOSQ_ERR_SUCCESS ||
            mosquitto_subscribe(m_mosq, nullptr, kFloorTopic.toUtf8().constData(), 1) !=
                MOSQ_ERR_SUCCESS)
            return false;
        return loopUntil(m_subscribed);
    }

    // Called after the publish. Clearing the flag then loses nothing: it is set only inside
    // mosquitto_loop(), which runs only in loopUntil(), so a message that came sooner is still
    // waiting to be read.
    bool awaitMessage() {
        m_received = false;
        return loopUntil(m_received);
    }

private:
    // The flag is taken by reference because the callbacks change it during the loop calls. Each
    // call waits at most about 100 ms, so the time limit is checked regularly; a library error
    // ends the wait at once.
    bool loopUntil(const bool& flag) {
        QElapsedTimer clock;
        clock.start();
        while (!flag) {
            if (clock.elapsed() > kTimeoutMs || mosquitto_loop(m_mosq, 100, 1) != MOSQ_ERR_SUCCESS)
                return false;
        }
        return true;
    }

    mosquitto* m_mosq = nullptr;
    bool m_subscribed = false;
    bool m_received = false;
};

void BM_RelayPublishToHandler(benchmark::State& state) {
    Relay& relay = *g_relay;
    const QByteArray payload = versePayload();
    QElapsedTimer clock;
    qint64 handledAt = -1;
    MqttServiceCallbacks callbacks;
    // Runs while events are processed below and notes the time since the publish began. Everything
    // it captures by reference is declared before the receiver, and so outlives it.
    callbacks.onText = [&](const RecTextRecord&) { handledAt = clock.nsecsElapsed(); };
    Deployment d;
    d.relayHost = QStringLiteral("127.0.0.1");
    d.relayMqttPort = relay.broker.port();
    MqttService receiver(d, callbacks);
    QFuture<void> opened = receiver.openReceiver(QStringLiteral("Bench"), kPassword);
    QElapsedTimer wait;
    wait.start();
    while (!opened.isFinished() && wait.elapsed() < kTimeoutMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    // Covers both a refused subscription and one that did not finish in time.
    if (!receiver.isOpen()) {
        state.SkipWithError("the receiver did not subscribe");
        return;
    }

    // The library may call this function several times while it settles the iteration count.
    // Clearing keeps only the samples of the last call.
    relay.handlerNs.clear();
    // The wait below blocks until an event comes. This timer supplies one when no message arrives,
    // so the loop can end.
    QTimer guard;
    guard.setSingleShot(true);
    for (auto _ : state) {
        handledAt = -1;
        guard.start(kTimeoutMs);
        // Started before the publish, so the sender's own work counts, as it does in the floor.
        // The publisher returns an error text, and an empty one means success.
        clock.start();
        if (!relay.sender.publish(receiver.topics().dia, payload, false).isEmpty()) {
            state.SkipWithError("publish failed");
            return;
        }
        while (handledAt < 0 && guard.isActive())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (handledAt < 0) {
            state.SkipWithError("the message did not arrive");
            return;
        }
        // Reports the time noted in the handler, in seconds, and not the time at which this loop
        // woke up.
        state.SetIterationTime(handledAt / 1e9);
        relay.handlerNs.push_back(handledAt);
        // Not part of the reported time: the sender finishes this delivery first, so its traffic
        // does not run into the next sample.
        relay.sender.waitUntilDelivered(kTimeoutMs);
    }
}

void BM_BrokerRoundTrip(benchmark::State& state) {
    Relay& relay = *g_relay;
    const QByteArray payload = versePayload();
    PlainSubscriber floor;
    // Subscribed before the first publish, since the messages are not retained and an earlier one
    // would be missed.
    if (!floor.start(relay.broker.port())) {
        state.SkipWithError("the plain subscriber did not subscribe");
        return;
    }
    relay.roundTripNs.clear();
    QElapsedTimer clock;
    for (auto _ : state) {
        clock.start();
        // If the publish fails, the wait is skipped and both cases end in the same error.
        if (!relay.sender.publish(kFloorTopic, payload, false).isEmpty() || !floor.awaitMessage()) {
            state.SkipWithError("the message did not arrive");
            return;
        }
        const qint64 ns = clock.nsecsElapsed();
        state.SetIterationTime(ns / 1e9);
        relay.roundTripNs.push_back(ns);
        relay.sender.waitUntilDelivered(kTimeoutMs);
    }
}

// Manual time makes the library use the values given to SetIterationTime(), which leaves out the
// delivery wait at the end of each iteration.
BENCHMARK(BM_RelayPublishToHandler)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BrokerRoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("lanternix.*.debug=false\n"
                                                    "lanternix.*.info=false"));
    Relay relay;
    // The broker has to be up before the sender connects, because its port is needed for that.
    // Both calls return an error text that is empty on success.
    if (const QString error = relay.broker.start(); !error.isEmpty()) {
        std::printf("no broker: %s\n", qPrintable(error));
        return 1;
    }
    if (const QString error = relay.sender.connectTo(
            QStringLiteral("127.0.0.1"), relay.broker.port(), QStringLiteral("Bench"), kPassword);
        !error.isEmpty()) {
        std::printf("no sender: %s\n", qPrintable(error));
        return 1;
    }
    g_relay = &relay;

    lanternix::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // The means come from the library's own figures, while the median and the 95th percentile come
    // from the samples kept in the shared set-up.
    const double handlerMean = reporter.figure("BM_RelayPublishToHandler").nanosecondsPerIteration;
    const double floorMean = reporter.figure("BM_BrokerRoundTrip").nanosecondsPerIteration;
    const auto handler = percentiles(relay.handlerNs);
    const auto floor = percentiles(relay.roundTripNs);
    // All three values are divisors or depend on a completed run, so nothing is printed if either
    // benchmark was skipped.
    if (handlerMean > 0 && floorMean > 0 && floor.medianUs > 0) {
        const auto line = [](const char* what, double value, double base) {
            // All values are in microseconds. For a round trip of 400 us the limit is 1.5 x 400 +
            // 1000 = 1600 us; the fixed part keeps a very fast broker from making the target
            // impossibly tight.
            const double limitUs = 1.5 * base + 1000;
            std::printf("relay publish-to-handler vs broker round trip, %s: %.1f us vs %.1f us, "
                        "%.2fx (target <= 1.5x + 1 ms = %.1f us: %s)\n",
                        what, value, base, value / base, limitUs,
                        value <= limitUs ? "met" : "MISSED");
        };
        std::printf("\n%zu handler samples, %zu round trip samples\n", relay.handlerNs.size(),
                    relay.roundTripNs.size());
        line("median", handler.medianUs, floor.medianUs);
        line("p95", handler.p95Us, floor.p95Us);
        // The library's means are in nanoseconds and are brought to microseconds to match the
        // percentiles.
        line("mean", handlerMean / 1e3, floorMean / 1e3);
    }
    benchmark::Shutdown();
    return 0;
}
