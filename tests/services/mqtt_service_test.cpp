// The relay receiver against a real mosquitto on loopback.

#include "core/model/app_settings.h"
#include "core/model/projection_globals.h"
#include "services/mqtt_publisher.h"
#include "services/mqtt_service.h"
#include "support/mosquitto_broker.h"
#include "support/relay_recorder.h"
#include "support/wait.h"

#include <QTcpServer>
#include <gtest/gtest.h>

using namespace lumora;
using lanternix::test::MosquittoBroker;
using lanternix::test::RelayRecorder;
using lanternix::test::waitUntil;

namespace {

// These tests run an MqttService receiver against a broker started afresh for each test and
// compare what it reports. A separate publisher, logged in as one user, sends raw payloads to the
// relay topics; the service's callbacks turn what it makes of them into lines in the recorder's
// event list. Delivery is asynchronous, so a test publishes its messages, then a sentinel verse on
// a topic the receiver is listening to, and reads the list only once the sentinel has come
// through. Opening and closing the receiver add events too, which tests clear, skip or check.
const QString kReceiverPassword = QString(AppSettings::defaultRelayPassword);
const QString kKorus = QStringLiteral("Kórus");
const QString kKorusPassword = QStringLiteral("korus-secret");
const QString kZenekar = QStringLiteral("Zenekar");

// Projecting is set before the change runs, so a change may still turn it off. Fields it leaves
// alone keep the ProjectionGlobals defaults, which is where font=20 in the kept-state test comes
// from.
RecStateRecord stateOf(const std::function<void(ProjectionGlobals&)>& change) {
    ProjectionGlobals g;
    g.projecting = true;
    change(g);
    return g.toStateRecord();
}

// A dia payload is one kind byte followed by the record; the receiver tells text from picture by
// that byte.
QByteArray dia(char kind, const QByteArray& record) {
    return QByteArray(1, kind) + record;
}

// Recorded as "text <title>|line": the first field does not show in the event, so tests tell
// verses apart by title.
QByteArray verse(const QString& title) {
    return RecTextRecord{QStringLiteral("first"), title, {QStringLiteral("line")}}.toBytes();
}

class MqttServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        const QString error = m_broker.start();
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        ASSERT_TRUE(
            m_sender.connectTo("127.0.0.1", m_broker.port(), kKorus, kKorusPassword).isEmpty());
    }

    // The directory address is on loopback as well, so nothing in this deployment points outside
    // the machine.
    Deployment relayOnLoopback(int port) const {
        Deployment d;
        d.relayHost = QStringLiteral("127.0.0.1");
        d.relayMqttPort = port;
        d.directoryUrl = QStringLiteral("https://127.0.0.1:1/api/v1/users/list");
        return d;
    }

    // Port 0 stands for the running broker's port; a test passes another one to reach a port where
    // nothing listens. The callbacks belong to the fixture's recorder, which outlives a service
    // held in a test body.
    std::unique_ptr<MqttService> makeService(int port = 0) {
        return std::make_unique<MqttService>(relayOnLoopback(port ? port : m_broker.port()),
                                             m_recorder.callbacks());
    }

    // A fatal assertion leaves only this helper, not the calling test, so tests check isOpen()
    // themselves afterwards.
    static void finish(const QFuture<void>& future) {
        ASSERT_TRUE(waitUntil([&] { return future.isFinished(); }, 20'000));
    }

    // The last argument is false, so the broker does not keep the message for later subscribers.
    // Tests that need a kept message call deliver directly with true.
    void publish(const QString& topic, const QByteArray& payload) {
        const QString error = m_sender.deliver(topic, payload, false);
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    }

    // Publishes a last verse and waits for it: everything published before has been handled.
    void publishSentinel(const RelayTopics& topics) {
        // This relies on messages from one connection arriving in the order they were sent. The
        // topics must be those the receiver is subscribed to now, or the wait runs out.
        publish(topics.dia, dia(kDiaText, verse(QStringLiteral("sentinel"))));
        ASSERT_TRUE(waitUntil([&] {
            return !m_recorder.events.isEmpty() &&
                   m_recorder.events.last() == QStringLiteral("text sentinel|line");
        })) << m_recorder.events.join('\n').toStdString();
        // The sentinel is taken out again so that expected lists hold only the test's own
        // messages.
        m_recorder.events.removeLast();
    }

    // Declared before the sender, so it is destroyed after it and the broker outlives the sender's
    // connection.
    MosquittoBroker m_broker{{{MqttService::receiverLogin(), kReceiverPassword},
                              {kKorus, kKorusPassword},
                              {kZenekar, QStringLiteral("zenekar-secret")}}};
    MqttPublisher m_sender;
    RelayRecorder m_recorder;
};

} // namespace

TEST_F(MqttServiceTest, TopicsReachTheirHandlers) {
    auto service = makeService();
    // Surrounding blanks are not part of the name.
    finish(service->openReceiver(QStringLiteral("  Kórus \t"), kReceiverPassword));
    ASSERT_TRUE(service->isOpen()) << m_recorder.events.join('\n').toStdString();
    EXPECT_EQ(service->topics().filter, QStringLiteral("Lumora/Kórus/1/#"));
    // Opening reports "disconnected" before "connected", even on a new service.
    EXPECT_EQ(m_recorder.events, (QStringList{"disconnected", "connected"}));
    m_recorder.events.clear();

    const RelayTopics t = RelayTopics::forUser(kKorus, QStringLiteral("1"));
    const QByteArray full = stateOf([](ProjectionGlobals& g) {
                                g.bkColor = Color{0xFF102030};
                                g.fontSize = 60;
                                g.endProgram = 0x53544F50;
                            }).toBytes();
    const QByteArray picture = RecImageRecord::encode("PNGBYTES", "a.png");
    struct Message {
        QString topic;
        QByteArray payload;
    };
    // Thirteen messages leave nine events. The unknown kind and the empty dia together account for
    // the single "text |", and the last three leave none: a topic has to match in full, so "dia2"
    // and "state/extra" do not pass for dia and state.
    const Message messages[] = {
        // Projection ends before any state: all zeros, not projecting.
        {t.state, {}},
        {t.state, full},
        // Projection ends: the last colours stay, the command does not.
        {t.state, {}},
        {t.dia, dia(kDiaText, verse(QStringLiteral("Verse")))},
        {t.dia, dia(kDiaPicture, picture)},
        {t.dia, dia('X', verse(QStringLiteral("unknown kind")))},
        {t.dia, {}},
        {t.blank, picture},
        {t.blank, {}},
        // A state cut short is read as far as it goes.
        {t.state, full.first(13)},
        {t.prefix + QStringLiteral("other"), full},
        {t.state + QStringLiteral("/extra"), full},
        {t.prefix + QStringLiteral("dia2"), dia(kDiaText, verse(QStringLiteral("not mine")))},
    };
    for (const Message& m : messages)
        publish(m.topic, m.payload);
    publishSentinel(t);

    // An empty state keeps font=60 from the state before it, but the shortened one gives font=0: a
    // field beyond the cut is not filled in from the last state.
    EXPECT_EQ(m_recorder.events, (QStringList{
                                     "state projecting=0 bk=000000 font=0 end=0",
                                     "state projecting=1 bk=102030 font=60 end=53544f50",
                                     "state projecting=0 bk=102030 font=60 end=0",
                                     "text Verse|line",
                                     "image PNGBYTES",
                                     "text |",
                                     "blank PNGBYTES",
                                     "blank ",
                                     "state projecting=0 bk=102030 font=0 end=0",
                                 }));
}

TEST_F(MqttServiceTest, ChangingTheUserLeavesTheFirstOnesTopicsAndLastState) {
    auto service = makeService();
    finish(service->openReceiver(kKorus, kReceiverPassword));
    const RelayTopics korus = service->topics();
    // Gives the service a colour to forget. The sentinel after it makes sure this state was
    // handled before the user changes.
    publish(korus.state,
            stateOf([](ProjectionGlobals& g) { g.bkColor = Color{0xFF102030}; }).toBytes());
    publishSentinel(korus);

    // The same service is opened again without being closed first, so the switch itself has to
    // drop the old subscription.
    finish(service->openReceiver(kZenekar, kReceiverPassword));
    ASSERT_TRUE(service->isOpen());
    const RelayTopics zenekar = service->topics();
    m_recorder.events.clear();

    // Sent ahead of the new user's messages: if the old topics were still subscribed, this verse
    // would show up before the sentinel.
    publish(korus.dia, dia(kDiaText, verse(QStringLiteral("Kórus verse"))));
    publish(zenekar.dia, dia(kDiaText, verse(QStringLiteral("Zenekar verse"))));
    // The new user's projection ends: nothing of the first user's state is carried over.
    publish(zenekar.state, {});
    publishSentinel(zenekar);
    // With the first user's state carried over, the second line would read bk=102030.
    EXPECT_EQ(m_recorder.events, (QStringList{"text Zenekar verse|line",
                                              "state projecting=0 bk=000000 font=0 end=0"}));

    finish(service->closeReceiver());
    EXPECT_FALSE(service->isOpen());
    EXPECT_EQ(m_recorder.events.last(), "disconnected");
}

TEST_F(MqttServiceTest, OnlyAStateTheBrokerKeptIsMarkedAsKept) {
    const RelayTopics korus = RelayTopics::forUser(kKorus, QStringLiteral("1"));
    const QByteArray stop =
        stateOf([](ProjectionGlobals& g) { g.endProgram = 0x53544F50; }).toBytes();
    // Stored by the broker before any receiver exists, so it arrives on subscribing, marked as
    // kept.
    ASSERT_TRUE(m_sender.deliver(korus.state, stop, true).isEmpty());
    auto service = makeService();
    finish(service->openReceiver(kKorus, kReceiverPassword));
    // Kept, and published again while the receiver listens (which the broker also keeps).
    ASSERT_TRUE(m_sender.deliver(korus.state, stop, true).isEmpty());
    publish(korus.state, {});
    publishSentinel(korus);
    // Skips the "disconnected" and "connected" events from opening.
    const QString got = m_recorder.events.mid(2).join('\n');
    // The two identical stop states differ only in the mark: a broker sets the retain flag on a
    // stored message sent to a new subscription, and clears it on one passed to a subscription
    // already there.
    EXPECT_EQ(got.toStdString(),
              std::string("state projecting=1 bk=000000 font=20 end=53544f50 (kept)\n"
                          "state projecting=1 bk=000000 font=20 end=53544f50\n"
                          "state projecting=0 bk=000000 font=20 end=0"));
}

TEST_F(MqttServiceTest, FailedLoginsReportTheirTextAndLeaveTheReceiverClosed) {
    quint16 closedPort = 0;
    {
        // Listening on port 0 makes the system pick a free port. The probe closes at the end of
        // the block, so a connection to that number is then refused.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        closedPort = probe.serverPort();
    }
    // The error field is the whole recorded line, with the recorder's "error " in front.
    struct Case {
        const char* name;
        int port;
        QString password;
        QString error;
    };
    const Case cases[] = {
        {"wrong password", m_broker.port(), QStringLiteral("not the password"),
         QStringLiteral("error MQTT receiver kapcsolodas sikertelen.")},
        {"nothing listening", closedPort, kReceiverPassword,
         QStringLiteral("error MQTT receiver hiba: cannot connect to 127.0.0.1:%1: Connection "
                        "refused")
             .arg(closedPort)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_recorder.events.clear();
        auto service = makeService(c.port);
        // The future finishes on a failed login too; the failure shows only in the events and in
        // isOpen().
        finish(service->openReceiver(kKorus, c.password));
        EXPECT_FALSE(service->isOpen());
        EXPECT_EQ(m_recorder.events, (QStringList{"disconnected", c.error, "disconnected"}));
        // Nothing is retried: the receiver stays closed until it is opened again.
        lanternix::test::settle(600);
        // A retry within the 600 ms wait would have added events to the three already there.
        EXPECT_EQ(m_recorder.events.size(), 3);
    }
}
