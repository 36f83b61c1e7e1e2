// The relay's sender directory, fetched from a local HTTPS server with a test certificate.

#include "core/model/deployment.h"
#include "services/mqtt_service.h"
#include "support/https_server.h"
#include "support/relay_recorder.h"
#include "support/wait.h"

#include <gtest/gtest.h>

using namespace lumora;
using lanternix::test::HttpsServer;
using lanternix::test::RelayRecorder;
using lanternix::test::TestCertificate;
using lanternix::test::waitUntil;

namespace {

const QString kPath = QStringLiteral("/api/v1/users/list");
// The leading "error " comes from RelayRecorder's onError line; the rest is the start of the
// service's own message, so the cases append only the part that tells their failures apart.
const QString kError = QStringLiteral("error Felhasznalolista lekerdezesi hiba: ");

// One trusted certificate per process, as an installation would have its relay's authority.
const TestCertificate& trustedCertificate() {
    // A static local runs its initializer once per process. A certificate that failed to generate
    // is kept with its error text and is not added to the trusted ones; SetUp then reports that
    // text for each test.
    static const TestCertificate certificate = [] {
        TestCertificate c = TestCertificate::generate();
        if (c.error.isEmpty())
            lanternix::test::trustForThisProcess(c.certificate);
        return c;
    }();
    return certificate;
}

// Members are built in declaration order and destroyed in reverse, so the service goes before the
// recorder whose address its callbacks hold.
class UserDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(trustedCertificate().error.isEmpty())
            << trustedCertificate().error.toStdString();
        // The server must listen before url() is asked, since the port is chosen by the system at
        // that moment.
        ASSERT_TRUE(m_server.start());
        Deployment d;
        d.relayHost = QStringLiteral("127.0.0.1");
        d.directoryUrl = m_server.url(kPath).toString();
        m_service = std::make_unique<MqttService>(d, m_recorder.callbacks());
        // Half a second keeps the case with the silent server short, far below the 20 seconds that
        // fill() allows.
        m_service->setDirectoryTimeout(kTimeoutMs);
    }

    // Client and server share this thread, so the wait has to run the event loop; blocking on the
    // future would keep the server from ever answering.
    void fill() {
        const QFuture<void> filled = m_service->fillUserList();
        ASSERT_TRUE(waitUntil([&] { return filled.isFinished(); }, 20'000));
    }

    static constexpr int kTimeoutMs = 500;
    HttpsServer m_server{trustedCertificate()};
    RelayRecorder m_recorder;
    std::unique_ptr<MqttService> m_service;
};

} // namespace

TEST_F(UserDirectoryTest, AnswersReplaceTheListOrLeaveIt) {
    struct Case {
        const char* name;
        HttpsServer::Answer answer;
        // The event it ends with; empty: "users".
        QString error;
        QStringList names;
        // Long enough for ten megabytes over TLS on a busy machine; short only where the
        // wait for the deadline is the case itself.
        int timeoutMs = 20'000;
    };
    QByteArray huge = "[";
    while (huge.size() < 10 << 20)
        huge += "\"Énekkar a tizedik megabájtban\",";
    huge += "\"Utolsó\"]";
    const QStringList before{"Régi"};
    const Case cases[] = {
        {"object with data of userName",
         {200, "application/json", R"({"data":[{"userName":"Kórus"}]})"},
         {},
         {"Kórus"}},
        {"users is an object: no entries",
         {200, "application/json", R"({"users":{"a":"b"}})"},
         {},
         {}},
        {"server error", {500, "application/json", R"(["Kórus"])"}, kError + "HTTP 500.", before},
        {"not found", {404, "text/html", "<html>gone</html>"}, kError + "HTTP 404.", before},
        {"HTML instead of JSON",
         {200, "text/html", "<html><body>Login</body></html>"},
         kError + "invalid JSON",
         before},
        {"broken JSON",
         {200, "application/json", R"(["Kórus", )"},
         kError + "invalid JSON",
         before},
        {"ten megabytes", {200, "application/json", huge}, kError + "answer larger than", before},
        {"no answer",
         {200, "application/json", "[]", true},
         kError + "no complete answer",
         before,
         kTimeoutMs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_service->setDirectoryTimeout(c.timeoutMs);
        m_server.setAnswer({200, "application/json", R"(["Régi"])"});
        fill();
        ASSERT_EQ(usernames(m_service->users()), before);
        m_recorder.events.clear();
        m_server.requests.clear();

        m_server.setAnswer(c.answer);
        fill();
        ASSERT_EQ(m_recorder.events.size(), 1) << m_recorder.events.join('\n').toStdString();
        if (c.error.isEmpty())
            EXPECT_EQ(m_recorder.events.first(), "users");
        else
            EXPECT_TRUE(m_recorder.events.first().startsWith(c.error))
                << m_recorder.events.first().toStdString();
        EXPECT_EQ(usernames(m_service->users()), c.names);

        ASSERT_EQ(m_server.requests.size(), 1);
        const QByteArray request = m_server.requests.first();
        EXPECT_TRUE(request.startsWith("GET /api/v1/users/list HTTP/1.1\r\n")) << request.data();
        EXPECT_TRUE(request.toLower().contains("\r\naccept: application/json")) << request.data();
    }
}

// The second certificate is generated but never passed to trustForThisProcess, so the client
// breaks off the TLS handshake. The HTTP request would travel only after it, hence the server's
// empty request list.
TEST_F(UserDirectoryTest, AServerWithAnUntrustedCertificateGetsNoRequest) {
    const TestCertificate stranger = TestCertificate::generate();
    ASSERT_TRUE(stranger.error.isEmpty()) << stranger.error.toStdString();
    HttpsServer impostor(stranger);
    ASSERT_TRUE(impostor.start());
    Deployment d;
    d.directoryUrl = impostor.url(kPath).toString();
    MqttService service(d, m_recorder.callbacks());

    const QFuture<void> filled = service.fillUserList();
    ASSERT_TRUE(waitUntil([&] { return filled.isFinished(); }, 20'000));
    ASSERT_EQ(m_recorder.events.size(), 1);
    EXPECT_TRUE(m_recorder.events.first().startsWith(kError))
        << m_recorder.events.first().toStdString();
    EXPECT_TRUE(service.users().isEmpty());
    EXPECT_TRUE(impostor.requests.isEmpty());
}
