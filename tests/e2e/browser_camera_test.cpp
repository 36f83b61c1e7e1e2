// The camera with a browser's WebRTC stack as the sender's end: Debian's Chromium, headless,
// answers the receiver's offers in a page of our own, driven through its debugging protocol. The
// whole run (receiver, sender, browser) lives in a network namespace that has only loopback, so
// the browser's own background services reach nothing.

#include "app/projection_controller.h"
#include "core/wire/projection_packet.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace lumora;

namespace {

// Bound for each single wait; a test made of several waits can take longer in all.
constexpr int kStepTimeoutMs = 30'000;
const QString kChromium = QStringLiteral("/usr/bin/chromium");
const QString kPage = QStringLiteral(LANTERNIX_TEST_DATA "/camera/answerer.html");

// Why the tests cannot run here; empty when they can.
QString g_unavailable;

// Polls the condition while running the event loop, which everything here depends on: receiver,
// sockets and browser pipe all make progress in this one thread through Qt events. A blocking wait
// would stall the very thing waited for. Returns false on timeout; the condition is checked before
// the clock, so one that already holds succeeds at once.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = kStepTimeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::usleep(200);
    }
    return true;
}

// Lets time pass with events still handled, by waiting for a condition that cannot come true.
void pause(int ms) {
    waitUntil([] { return false; }, ms);
}

// A network namespace of this process's own with only loopback, up. Called first thing in
// main, while the process has one thread: a namespace belongs to the thread that makes it.
QString isolateNetwork() {
    // The result is the reason for failing, empty on success, in the form g_unavailable keeps.
    if (geteuid() != 0)
        return QStringLiteral("a network namespace of its own needs root");
    // Child processes inherit the namespace, so the browser started later is inside it too.
    if (unshare(CLONE_NEWNET) != 0)
        return QStringLiteral("no network namespace: %1")
            .arg(QString::fromLocal8Bit(strerror(errno)));
    // The socket carries no traffic; the interface ioctls merely need a descriptor to work on.
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // Reads the flags, adds IFF_UP and writes them back, so the flags already set survive. The
    // chain stops at the first call that fails.
    const bool up = s >= 0 && ioctl(s, SIOCGIFFLAGS, &request) == 0 &&
                    (request.ifr_flags |= IFF_UP, ioctl(s, SIOCSIFFLAGS, &request) == 0);
    if (s >= 0)
        close(s);
    return up ? QString() : QStringLiteral("loopback would not come up in the namespace");
}

// The page, over plain HTTP on loopback (a secure context, as a page of the sender would be).
class PageServer {
public:
    // Answers any request with the same page, whatever path it names. The page is stored before
    // listening starts.
    bool start(const QByteArray& page) {
        m_page = page;
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    if (!socket->readAll().contains("\r\n\r\n"))
                        return;
                    socket->write("HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                                  "Content-Length: " +
                                  QByteArray::number(m_page.size()) + "\r\n\r\n" + m_page);
                    // Qt sends what is still waiting to be written before it closes the
                    // connection, so the page goes out whole.
                    socket->disconnectFromHost();
                });
                // Deleted later, not at once, because the signal comes from the socket itself.
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        // Port 0 lets the system pick a free one, so url() is meaningful only after this has
        // succeeded.
        return m_server.listen(QHostAddress::LocalHost, 0);
    }
    QString url() const {
        return QStringLiteral("http://127.0.0.1:%1/").arg(m_server.serverPort());
    }

private:
    QTcpServer m_server;
    QByteArray m_page;
};

// Chromium, headless, with its debugging protocol on a pair of pipes (its descriptors 3 and 4),
// one page attached.
class Browser {
public:
    using Reply = std::function<void(const QJsonObject& result, const QString& error)>;

    // Asks the browser to end, kills it after five seconds, and waits again so the process is
    // really gone before the pipes close. Descriptors still at -1 were never opened.
    ~Browser() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000))
                m_process.kill();
            m_process.waitForFinished();
        }
        for (int fd : {m_toBrowser, m_fromBrowser})
            if (fd >= 0)
                close(fd);
    }

    // Messages the page hands to the test.
    std::function<void(const QJsonObject&)> onPageMessage;

    // Launches the browser, opens a page, attaches to it, loads the url and returns once its load
    // event has come. The result is empty on success and otherwise says which step failed.
    QString start(const QString& profile, const QString& url) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            return QStringLiteral("no pipes");
        // This process keeps the write end of one pipe and the read end of the other; the two
        // remaining ends are the browser's.
        m_toBrowser = in[1];
        m_fromBrowser = out[0];
        // Without this, readMore would block on its last read, when the pipe is empty, and stop
        // the event loop.
        fcntl(m_fromBrowser, F_SETFL, O_NONBLOCK);
        const int childIn = in[0], childOut = out[1];
        // Runs in the child just before Chromium is executed. Descriptors made by dup2 do not
        // carry the close-on-exec flag, so 3 and 4 stay open in the browser.
        m_process.setChildProcessModifier([childIn, childOut] {
            dup2(childIn, 3);
            dup2(childOut, 4);
        });
        // Loopback is the one interface in the namespace, and WebRTC leaves it out of its
        // candidates unless told to allow it.
        QStringList args{"--headless", "--disable-gpu", "--no-first-run",
                         "--disable-background-networking", "--disable-component-update",
                         "--disable-sync", "--allow-loopback-in-peer-connection",
                         "--autoplay-policy=no-user-gesture-required",
                         // Its multicast DNS responder does not start on loopback alone, and
                         // the browser then gathers no candidate at all: its host candidates go
                         // out under their addresses, as they do for a page that may use the
                         // camera. Candidates named in .local have a test of their own.
                         "--disable-features=WebRtcHideLocalIpsWithMdns", "--remote-debugging-pipe",
                         "--user-data-dir=" + profile};
        // Chromium refuses to run as root with its sandbox, and isolateNetwork needs root.
        if (geteuid() == 0)
            args << "--no-sandbox";
        args << "about:blank";
        // The log lands beside the profile directory, where the fixture looks for it when the
        // start or a test fails.
        m_process.setStandardOutputFile(profile + "/../browser.log");
        m_process.setStandardErrorFile(profile + "/../browser.log", QIODevice::Append);
        m_process.start(kChromium, args);
        // As long as this process held the browser's write end too, a dead browser would never
        // show as end of file on the read end.
        close(childIn);
        close(childOut);
        if (!m_process.waitForStarted(10000))
            return QStringLiteral("Chromium did not start: ") + m_process.errorString();
        m_notifier = std::make_unique<QSocketNotifier>(m_fromBrowser, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { readMore(); });

        QJsonObject target;
        if (QString e = callAndWait("Target.createTarget", {{"url", "about:blank"}}, {}, &target);
            !e.isEmpty())
            return e;
        QJsonObject attached;
        // With flatten, messages for the page travel over the same pipe marked with a session id,
        // not wrapped inside other messages.
        if (QString e =
                callAndWait("Target.attachToTarget",
                            {{"targetId", target["targetId"]}, {"flatten", true}}, {}, &attached);
            !e.isEmpty())
            return e;
        m_session = attached["sessionId"].toString();
        // All done before navigating: Page.enable brings the load event that start waits for, and
        // the binding gives the page's script the toTest function it uses to send messages here.
        for (const auto& [method, params] : std::vector<std::pair<QString, QJsonObject>>{
                 {"Runtime.enable", {}},
                 {"Page.enable", {}},
                 {"Runtime.addBinding", {{"name", "toTest"}}}}) {
            if (QString e = callAndWait(method, params, m_session); !e.isEmpty())
                return e;
        }
        // Cleared right before navigating, so a load event of the blank page does not pass for
        // that of the real one.
        m_loaded = false;
        if (QString e = callAndWait("Page.navigate", {{"url", url}}, m_session); !e.isEmpty())
            return e;
        if (!waitUntil([this] { return m_loaded; }))
            return QStringLiteral("the page did not load");
        return {};
    }

    // Sends one command and returns without waiting. The reply runs later, from readMore in the
    // event loop, matched by the id. An empty session addresses the browser itself, otherwise the
    // attached page.
    void call(const QString& method, const QJsonObject& params, const QString& session,
              Reply reply) {
        const int id = ++m_lastId;
        QJsonObject message{{"id", id}, {"method", method}, {"params", params}};
        if (!session.isEmpty())
            message["sessionId"] = session;
        m_replies[id] = std::move(reply);
        QByteArray bytes = QJsonDocument(message).toJson(QJsonDocument::Compact);
        // The protocol over pipes ends each message with a zero byte; readMore splits on the same
        // byte.
        bytes.append('\0');
        for (qsizetype written = 0; written < bytes.size();) {
            // A write may take only part of the bytes, so the loop carries on from there. One
            // interrupted by a signal adds nothing and is repeated; another error ends the
            // sending.
            const ssize_t n =
                write(m_toBrowser, bytes.constData() + written, bytes.size() - written);
            if (n < 0 && errno != EINTR)
                break;
            written += std::max<ssize_t>(n, 0);
        }
    }

    // Turns call into a blocking step by running the event loop until the reply is in. Returns an
    // empty string on success, otherwise the method with the browser's message or a note that no
    // reply came.
    QString callAndWait(const QString& method, const QJsonObject& params, const QString& session,
                        QJsonObject* result = nullptr) {
        bool done = false;
        QString error;
        call(method, params, session, [&](const QJsonObject& r, const QString& e) {
            if (result)
                *result = r;
            error = e;
            done = true;
        });
        if (!waitUntil([&] { return done; }))
            return method + QStringLiteral(": no reply");
        return error.isEmpty() ? QString() : method + QStringLiteral(": ") + error;
    }

    // Runs an expression in the page, waiting for the promise it may give; the value comes back
    // by value.
    void evaluate(const QString& expression,
                  std::function<void(const QJsonValue&, const QString&)> done) {
        call("Runtime.evaluate",
             {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}},
             m_session, [done = std::move(done)](const QJsonObject& r, const QString& e) {
                 if (!e.isEmpty())
                     return done({}, e);
                 // An exception thrown in the page arrives as a successful reply that carries its
                 // details, so checking the protocol error alone would miss it.
                 if (r.contains("exceptionDetails"))
                     return done({}, QJsonDocument(r["exceptionDetails"].toObject())
                                         .toJson(QJsonDocument::Compact));
                 // The outer result is the reply, the inner one describes the value in the page,
                 // and its value member holds the plain JSON.
                 done(r["result"].toObject()["value"], {});
             });
    }

    // Like evaluate, but waits. Without an error pointer a failure looks the same as an expression
    // that gave no value.
    QJsonValue evaluateAndWait(const QString& expression, QString* error = nullptr) {
        bool done = false;
        QJsonValue value;
        evaluate(expression, [&](const QJsonValue& v, const QString& e) {
            value = v;
            if (error)
                *error = e;
            done = true;
        });
        if (!waitUntil([&] { return done; }) && error)
            *error = QStringLiteral("no answer from the page");
        return value;
    }

private:
    // Drains the pipe, then handles each complete message. A chunk can end in the middle of one;
    // the rest stays in m_buffer until its zero byte arrives.
    void readMore() {
        char chunk[65536];
        for (;;) {
            const ssize_t n = read(m_fromBrowser, chunk, sizeof chunk);
            if (n <= 0)
                break;
            m_buffer.append(chunk, n);
        }
        for (qsizetype end; (end = m_buffer.indexOf('\0')) >= 0;) {
            const QJsonObject message = QJsonDocument::fromJson(m_buffer.left(end)).object();
            // Removed before it is handled, so a handler that ran the event loop would not meet
            // the same message again.
            m_buffer.remove(0, end + 1);
            handle(message);
        }
    }

    void handle(const QJsonObject& message) {
        if (message.contains("id")) {
            // Taking the entry out of the map first means each reply runs at most once and may
            // itself issue new calls. A reply with an unknown id is ignored.
            auto node = m_replies.extract(message["id"].toInt());
            if (!node.empty())
                node.mapped()(message["result"].toObject(),
                              message["error"].toObject()["message"].toString());
            return;
        }
        const QString method = message["method"].toString();
        const QJsonObject params = message["params"].toObject();
        // Messages without an id are events. Two matter: the end of loading, and the page calling
        // toTest, whose payload is itself JSON in a string.
        if (method == "Page.loadEventFired")
            m_loaded = true;
        else if (method == "Runtime.bindingCalled" && params["name"] == "toTest" && onPageMessage)
            onPageMessage(QJsonDocument::fromJson(params["payload"].toString().toUtf8()).object());
    }

    QProcess m_process;
    int m_toBrowser = -1;
    int m_fromBrowser = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QByteArray m_buffer;
    int m_lastId = 0;
    // Replies still awaited, by the id of their command.
    std::map<int, Reply> m_replies;
    QString m_session;
    bool m_loaded = false;
};

// Makes a JavaScript string literal. QJsonDocument takes arrays or objects at the top level, so
// the text goes into an array of one and the brackets come off again: ["a\"b"] becomes "a\"b".
// Line breaks, which session descriptions are full of, are escaped on the way.
QString jsString(const QString& text) {
    return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact))
        .mid(1)
        .chopped(1);
}

// The receiver (the controller with its TCP server and WebRTC camera, the test pattern for a
// camera), a sender connected to it over TCP that relays the camera messages to the page and
// back, and the browser.
class BrowserCamera : public testing::Test {
public:
    // Starts one browser for all the tests. Whatever goes wrong is stored in g_unavailable, which
    // makes SetUp skip each test instead of failing it.
    static void SetUpTestSuite() {
        if (!g_unavailable.isEmpty())
            return;
        if (!QFile::exists(kChromium)) {
            g_unavailable = kChromium + QStringLiteral(" is not installed");
            return;
        }
        s_dir = new QTemporaryDir;
        QDir().mkpath(s_dir->filePath("profile"));
        QFile page(kPage);
        s_pages = new PageServer;
        if (!page.open(QIODevice::ReadOnly) || !s_pages->start(page.readAll())) {
            g_unavailable = QStringLiteral("the page cannot be served");
            return;
        }
        s_browser = new Browser;
        const QString error = s_browser->start(s_dir->filePath("profile"), s_pages->url());
        if (!error.isEmpty()) {
            // The error alone says little, so the end of the browser's own output is added to it.
            QFile log(s_dir->filePath("browser.log"));
            log.open(QIODevice::ReadOnly);
            g_unavailable = QStringLiteral("Chromium does not answer: ") + error + "\n" +
                            QString::fromUtf8(log.readAll().right(4000));
        }
    }

    static void TearDownTestSuite() {
        // The browser goes first: its profile and log lie in the directory deleted last.
        delete s_browser;
        delete s_pages;
        delete s_dir;
        s_browser = nullptr;
        s_pages = nullptr;
        s_dir = nullptr;
    }

    // Gives each test a receiver and a sender of its own; the browser and its page carry over from
    // test to test.
    void SetUp() override {
        if (!g_unavailable.isEmpty())
            GTEST_SKIP() << qPrintable(g_unavailable);
        ASSERT_TRUE(m_config.isValid());
        // Binding to port 0 finds a free port. The probe is closed again so that the receiver can
        // use the number.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::AnyIPv4, 0));
        const int port = probe.serverPort();
        probe.close();

        AppSettings settings;
        settings.port = port;
        // The port reaches the receiver through a settings file in a temporary directory, so no
        // settings of the user are read or changed.
        ASSERT_TRUE(SettingsStore(m_config.filePath("lanternix.ini")).save(settings).isEmpty());
        ProjectionControllerDeps deps;
        deps.store = SettingsStore(m_config.filePath("lanternix.ini"));
        // No STUN server could be reached from a namespace with loopback alone.
        deps.deployment.stunServer.clear();
        // GStreamer's test source stands in for a camera; its colour bars are what showsTheBars
        // looks for.
        deps.deployment.cameraSource = QStringLiteral("videotestsrc is-live=true pattern=smpte");
        deps.cameraEnabledAtStart = true;
        m_receiver = std::make_unique<ProjectionController>(std::move(deps));
        QFuture<void> init = m_receiver->init();
        ASSERT_TRUE(waitUntil([&] { return init.isFinished(); }));

        // The browser outlives the test, so this handler holds a pointer to the fixture that
        // TearDown has to clear.
        s_browser->onPageMessage = [this](const QJsonObject& message) { fromPage(message); };
        QObject::connect(&m_sender, &QTcpSocket::readyRead, [this] { fromReceiver(); });
        m_sender.connectToHost(QHostAddress::LocalHost, quint16(port));
        ASSERT_TRUE(m_sender.waitForConnected(5000));
        // The connection can stand on the sender's side before the receiver has noticed it, which
        // takes a turn of its event loop.
        ASSERT_TRUE(waitUntil([&] { return m_receiver->tcpConnected(); }));
    }

    // GoogleTest runs this even after a skipped or failed SetUp, hence the checks for null.
    void TearDown() override {
        if (s_browser) {
            // Cleared before the call below, which runs the event loop: a late message from the
            // page must not reach a fixture that is being taken down.
            s_browser->onPageMessage = nullptr;
            QString error;
            s_browser->evaluateAndWait("startOver(null)", &error);
        }
        m_sender.abort();
        m_receiver.reset();
        if (HasFailure() && s_dir) {
            QFile log(s_dir->filePath("browser.log"));
            log.open(QIODevice::ReadOnly);
            std::fprintf(stderr, "browser log (end):\n%s\n", log.readAll().right(3000).constData());
        }
    }

    void toReceiver(const QJsonObject& message) {
        m_sender.write(encodeProjectionPacket(
            int(PacketType::Camera), QJsonDocument(message).toJson(QJsonDocument::Compact)));
    }

    // Asks for the camera. The clock and the flag are reset first, so the next first picture is
    // measured against this request.
    void request() {
        m_frameSeen = false;
        m_requested.start();
        toReceiver({{"kind", "request"}});
    }

    // Plays the sender's part towards the page: an offer is answered there and the answer goes
    // back, and the receiver's candidates are passed on. Packets of other types are skipped.
    void fromReceiver() {
        for (const ProjectionPacket& packet : m_parser.addChunk(m_sender.readAll())) {
            if (packet.type != int(PacketType::Camera))
                continue;
            const QJsonObject message = QJsonDocument::fromJson(packet.payload).object();
            const QString kind = message["kind"].toString();
            // Counts each kind of message; reading the count of a kind that never came gives 0.
            ++m_received[kind];
            if (kind == "offer") {
                static const QRegularExpression fingerprint(
                    QStringLiteral("a=fingerprint:sha-256 ([0-9A-F:]+)"));
                // Appended for each offer, empty if no fingerprint was found, so the list has one
                // entry per offer.
                m_fingerprints << fingerprint.match(message["sdp"].toString()).captured(1);
                // Not the waiting form: this runs inside a socket's signal, where waiting would
                // nest another event loop.
                s_browser->evaluate("answer(" + jsString(message["sdp"].toString()) + ")",
                                    [this](const QJsonValue& sdp, const QString& error) {
                                        if (!error.isEmpty()) {
                                            m_pageErrors << error;
                                            return;
                                        }
                                        // Counted only when the page gave an answer; a failure
                                        // goes into m_pageErrors, which the tests print and check.
                                        ++m_answers;
                                        toReceiver({{"kind", "answer"}, {"sdp", sdp}});
                                    });
            } else if (kind == "ice") {
                // The compact JSON of this object is also a valid JavaScript expression and goes
                // into the call unquoted.
                QJsonObject candidate{{"candidate", message["candidate"]},
                                      {"sdpMid", message["sdpMid"]},
                                      {"sdpMLineIndex", message["sdpMLineIndex"]}};
                s_browser->evaluate(
                    "addCandidate(" +
                        QString::fromUtf8(QJsonDocument(candidate).toJson(QJsonDocument::Compact)) +
                        ")",
                    [this](const QJsonValue&, const QString& error) {
                        if (!error.isEmpty())
                            m_pageErrors << error;
                    });
            }
        }
    }

    // The other direction: the page's own candidates go to the receiver unchanged, and the first
    // picture after a request stops the clock. Later pictures leave the time alone.
    void fromPage(const QJsonObject& message) {
        const QString kind = message["kind"].toString();
        if (kind == "ice") {
            toReceiver(message);
        } else if (kind == "frame" && !m_frameSeen) {
            m_frameSeen = true;
            m_firstFrameMs = m_requested.elapsed();
        }
    }

    // Asks the page for its current figures. On a failure the test is marked failed and an empty
    // object returned, whose numbers read as 0.
    QJsonObject status() {
        QString error;
        const QJsonObject result = s_browser->evaluateAndWait("status()", &error).toObject();
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        return result;
    }

    // The seven bars of the pattern's top two thirds, left to right, as the page sees them.
    static bool showsTheBars(const QJsonObject& status) {
        static const int bars[7][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                       {255, 0, 255},   {255, 0, 0},   {0, 0, 255}};
        const QJsonArray seen = status["bars"].toArray();
        // Also the case before any status came, since a missing member reads as an empty array.
        if (seen.size() != 7)
            return false;
        for (int i = 0; i < 7; ++i) {
            const QJsonArray rgb = seen[i].toArray();
            // Lossy video does not bring colours back exactly, so each channel may be off by 48:
            // for 255, a reading of 207 passes and 206 does not.
            for (int c = 0; c < 3; ++c)
                if (std::abs(rgb[c].toInt() - bars[i][c]) > 48)
                    return false;
        }
        return true;
    }

    static std::string describe(const QJsonObject& status) {
        return QJsonDocument(status).toJson(QJsonDocument::Compact).toStdString();
    }

    // The count is the page's running total, not a number of further pictures. Each check is a
    // round trip to the page.
    bool framesBeyond(int count) {
        return waitUntil([&] { return status()["framesDecoded"].toInt() > count; });
    }

    static QTemporaryDir* s_dir;
    static PageServer* s_pages;
    static Browser* s_browser;

    QTemporaryDir m_config;
    std::unique_ptr<ProjectionController> m_receiver;
    QTcpSocket m_sender;
    ProjectionPacketParser m_parser;
    std::map<QString, int> m_received;
    int m_answers = 0;
    QStringList m_pageErrors;
    // The fingerprint each offer names.
    QStringList m_fingerprints;
    QElapsedTimer m_requested;
    bool m_frameSeen = false;
    // Stays -1 until a first picture has been seen.
    qint64 m_firstFrameMs = -1;
};

QTemporaryDir* BrowserCamera::s_dir = nullptr;
PageServer* BrowserCamera::s_pages = nullptr;
Browser* BrowserCamera::s_browser = nullptr;

TEST_F(BrowserCamera, TheBrowserDecodesTheTestPatternInVp8AndInH264) {
    struct Case {
        const char* name;
        // The one codec the page is to accept, or null to leave it the choice.
        const char* only;
        QString codec;
    };
    // A browser that takes both gets VP8; one that takes only H.264 gets that. The first stream
    // of the process also loads GStreamer's plugins and makes its DTLS machinery.
    const Case cases[] = {{"VP8, the first stream of the process", nullptr, "video/VP8"},
                          {"VP8", nullptr, "video/VP8"},
                          {"H.264", "H264", "video/H264"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // From a closed camera each time: the time to the first picture includes opening it.
        toReceiver({{"kind", "stop"}});
        // No reply to the stop is waited for, so the receiver gets half a second to act on it.
        pause(500);
        s_browser->evaluateAndWait(
            QStringLiteral("startOver(%1)")
                .arg(c.only ? jsString(QString::fromLatin1(c.only)) : QStringLiteral("null")));
        request();
        ASSERT_TRUE(waitUntil([&] { return m_frameSeen; }))
            << m_pageErrors.join('\n').toStdString() << describe(status());
        const qint64 firstFrameMs = m_firstFrameMs;
        ASSERT_TRUE(framesBeyond(30));
        const QJsonObject seen = status();
        EXPECT_EQ(seen["codec"].toString(), c.codec);
        EXPECT_EQ(seen["width"].toInt(), 1280);
        EXPECT_EQ(seen["height"].toInt(), 720);
        EXPECT_TRUE(showsTheBars(seen)) << describe(seen);
        // Over two more seconds: the rate of pictures and of bits.
        const int framesBefore = seen["framesDecoded"].toInt();
        // A double, as JSON numbers are.
        const double bytesBefore = seen["bytesReceived"].toDouble();
        QElapsedTimer second;
        second.start();
        pause(2000);
        const QJsonObject later = status();
        // Measured, not assumed to be 2: the round trip for the status counts as well. With 60
        // pictures in 2 seconds the line below says 30.0 pictures/s. The rates are printed, not
        // checked.
        const double seconds = second.nsecsElapsed() / 1e9;
        std::printf("%s: first picture %lld ms after the request; %.1f pictures/s, %.2f Mbit/s\n",
                    c.name, firstFrameMs, (later["framesDecoded"].toInt() - framesBefore) / seconds,
                    (later["bytesReceived"].toDouble() - bytesBefore) * 8 / seconds / 1e6);
        EXPECT_TRUE(m_pageErrors.isEmpty()) << m_pageErrors.join('\n').toStdString();
    }
    // These are messages from the receiver; the stops this test sends itself are not counted here.
    EXPECT_EQ(m_received["stop"], 0);
}

TEST_F(BrowserCamera, ANewOfferAnsweredOnTheSamePeerConnectionKeepsTheVideoComing) {
    s_browser->evaluateAndWait("startOver(null)");
    request();
    ASSERT_TRUE(framesBeyond(30)) << m_pageErrors.join('\n').toStdString();
    const QJsonObject before = status();
    ASSERT_EQ(before["dtls"].toString(), "connected") << describe(before);

    // The sender asks again and answers the new offer on the connection it has.
    request();
    // The count includes the answer to the first request, so 2 means the second offer has been
    // answered too.
    ASSERT_TRUE(waitUntil([&] { return m_answers == 2; }));
    const int framesAtAnswer = status()["framesDecoded"].toInt();
    // The browser restarts its connectivity checks and secures the new session: the picture
    // stands still for some seconds.
    QElapsedTimer renegotiated;
    renegotiated.start();
    ASSERT_TRUE(waitUntil([&] { return status()["framesDecoded"].toInt() > framesAtAnswer + 1; }))
        << describe(status());
    std::printf("pictures again %lld ms after the answer on the same peer connection\n",
                renegotiated.elapsed());
    // Sixty pictures beyond the second answer, so that the video has gone on and not merely
    // flickered up once.
    ASSERT_TRUE(framesBeyond(framesAtAnswer + 60)) << describe(status());
    const QJsonObject after = status();
    // A new session, its connectivity checked and secured anew on the same peer connection:
    // the pictures since come from it, the receiver having closed the first.
    ASSERT_EQ(m_fingerprints.size(), 2);
    EXPECT_NE(m_fingerprints[0], m_fingerprints[1]);
    EXPECT_NE(after["iceSession"].toString(), before["iceSession"].toString());
    EXPECT_EQ(after["dtls"].toString(), "connected");
    EXPECT_EQ(after["connection"].toString(), "connected");
    EXPECT_TRUE(showsTheBars(after)) << describe(after);
    EXPECT_EQ(m_received["offer"], 2);
    // Replacing the session must not look to the sender like the camera being switched off.
    EXPECT_EQ(m_received["stop"], 0);
    EXPECT_TRUE(m_pageErrors.isEmpty()) << m_pageErrors.join('\n').toStdString();
}

TEST_F(BrowserCamera, SwitchingTheCameraOffTellsTheSenderToStop) {
    s_browser->evaluateAndWait("startOver(null)");
    request();
    ASSERT_TRUE(framesBeyond(10)) << m_pageErrors.join('\n').toStdString();

    // Changes one setting in a copy of the current ones, so the others, the port among them, stay
    // as they are.
    AppSettings off = m_receiver->settings();
    off.cameraStreamEnabled = false;
    QFuture<SettingsApplyResult> applied = m_receiver->applySettings(off);
    ASSERT_TRUE(waitUntil([&] { return applied.isFinished(); }));
    ASSERT_TRUE(waitUntil([&] { return m_received["stop"] == 1; }));
    // Still connected: a setting saved costs the sender nothing else.
    pause(500);
    EXPECT_EQ(m_received["stop"], 1);
    EXPECT_EQ(m_sender.state(), QAbstractSocket::ConnectedState);
    EXPECT_TRUE(m_receiver->tcpConnected());
    // And a request now goes unanswered.
    request();
    // That nothing comes can only be seen by waiting; the offer count stays at the one from the
    // first request.
    pause(1000);
    EXPECT_EQ(m_received["offer"], 1);
}

} // namespace

int main(int argc, char** argv) {
    g_unavailable = isolateNetwork();
    // Qt picks its platform plugin when the application object is made, so this has to come before
    // it; no display is then needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    // Skipped tests do not make the run fail, so the reason is also printed once up front.
    if (!g_unavailable.isEmpty())
        std::fprintf(stderr, "browser camera tests skipped: %s\n", qPrintable(g_unavailable));
    return RUN_ALL_TESTS();
}
