// The offerer's rules on a media stack that the test drives by hand: every reply of the stack
// comes when the test gives it, so "meanwhile" is a fact, not a race.

#include "services/dtls_certificate.h"
#include "services/media_watch.h"
#include "services/webrtc_camera_service.h"
#include "support/log_capture.h"
#include "support/wait.h"

#include <QFuture>
#include <deque>
#include <gtest/gtest.h>

using namespace lumora;
using lanternix::test::LogCapture;
using lanternix::test::settle;
using lanternix::test::waitUntil;

namespace {

struct PeerRecord {
    std::deque<std::function<void(const SdpResult&)>> offers;
    std::deque<std::pair<QString, CameraPeer::Done>> localOffers;
    std::deque<std::pair<QString, CameraPeer::Done>> answers;
    std::vector<IceCandidate> candidates;
    CameraPeerEvents events;
    bool destroyed = false;
};

class FakePeer : public CameraPeer {
public:
    explicit FakePeer(std::shared_ptr<PeerRecord> record) : m_record(std::move(record)) {}
    ~FakePeer() override { m_record->destroyed = true; }
    void createOffer(std::function<void(const SdpResult&)> done) override {
        m_record->offers.push_back(std::move(done));
    }
    void setLocalOffer(const QString& sdp, Done done) override {
        m_record->localOffers.emplace_back(sdp, std::move(done));
    }
    void setRemoteAnswer(const QString& sdp, Done done) override {
        m_record->answers.emplace_back(sdp, std::move(done));
    }
    void addRemoteCandidate(const IceCandidate& candidate) override {
        m_record->candidates.push_back(candidate);
    }

private:
    std::shared_ptr<PeerRecord> m_record;
};

struct BackendRecord {
    std::function<void(const QString&)> init;
    struct Open {
        CameraOpenRequest request;
        std::function<void(CameraOpenResult)> done;
        std::shared_ptr<PeerRecord> peer = std::make_shared<PeerRecord>();
    };
    std::deque<Open> opens;
    int openCount = 0;
};

class FakeBackend : public CameraBackend {
public:
    explicit FakeBackend(std::shared_ptr<BackendRecord> record) : m_record(std::move(record)) {}
    void init(std::function<void(const QString&)> done) override {
        m_record->init = std::move(done);
    }
    void open(const CameraOpenRequest& request, CameraPeerEvents events,
              std::function<void(CameraOpenResult)> done) override {
        BackendRecord::Open open{request, std::move(done)};
        open.peer->events = std::move(events);
        m_record->opens.push_back(std::move(open));
        ++m_record->openCount;
    }
    void listDevices(std::function<void(const QList<CameraDevice>&)> done) override {
        done({{QStringLiteral("Desk camera"), QStringLiteral("/dev/video0")}});
    }

private:
    std::shared_ptr<BackendRecord> m_record;
};

CameraSignal signalOf(CameraSignalKind kind) {
    CameraSignal signal;
    signal.kind = kind;
    return signal;
}

CameraSignal ice(const QString& candidate, std::optional<int> index = 0) {
    CameraSignal signal = signalOf(CameraSignalKind::ice);
    signal.candidate = candidate;
    signal.sdpMid = QStringLiteral("video0");
    signal.sdpMLineIndex = index;
    return signal;
}

CameraSignal answer(const QString& sdp = QStringLiteral("v=0 answer")) {
    CameraSignal signal = signalOf(CameraSignalKind::answer);
    signal.sdp = sdp;
    return signal;
}

// The service on the fake stack, with everything it sends kept.
class CameraHarness {
public:
    CameraHarness()
        : m_backend(std::make_shared<BackendRecord>()),
          m_service(
              [this](const CameraSignal& s) {
                  sent.push_back(s);
                  if (onSent)
                      onSent(s);
              },
              std::make_unique<FakeBackend>(m_backend), QStringLiteral("stun:stun.example:3478")) {}

    QFuture<QString> handle(const CameraSignal& signal) { return m_service.handleSignal(signal); }

    // The stack's reply to the oldest open: a peer, or the error.
    void finishOpen(const QString& error = {}) {
        ASSERT_FALSE(m_backend->opens.empty());
        BackendRecord::Open open = std::move(m_backend->opens.front());
        m_backend->opens.pop_front();
        m_peer = open.peer;
        if (error.isEmpty())
            open.done({std::make_unique<FakePeer>(open.peer), {}});
        else
            open.done({nullptr, error});
    }

    // Offer made and set locally: the offer goes to the sender.
    void finishOffer(const QString& sdp = QStringLiteral("v=0 offer")) {
        ASSERT_FALSE(m_peer->offers.empty());
        auto made = std::move(m_peer->offers.front());
        m_peer->offers.pop_front();
        made({sdp, {}});
        ASSERT_FALSE(m_peer->localOffers.empty());
        auto [text, applied] = std::move(m_peer->localOffers.front());
        m_peer->localOffers.pop_front();
        EXPECT_EQ(text, sdp);
        applied({});
    }

    void finishAnswer(const QString& error = {}) {
        ASSERT_FALSE(m_peer->answers.empty());
        auto [text, applied] = std::move(m_peer->answers.front());
        m_peer->answers.pop_front();
        applied(error);
    }

    // Asked, opened and offered: the stream runs with an offer outstanding.
    void streamWithOffer() {
        handle(signalOf(CameraSignalKind::request));
        finishOpen();
        finishOffer();
    }

    int sentOf(CameraSignalKind kind) const {
        return int(std::count_if(sent.begin(), sent.end(),
                                 [kind](const CameraSignal& s) { return s.kind == kind; }));
    }

    std::vector<CameraSignal> sent;
    std::function<void(const CameraSignal&)> onSent;
    std::shared_ptr<BackendRecord> m_backend;
    std::shared_ptr<PeerRecord> m_peer;
    WebrtcCameraService m_service;
};

class CameraServiceTest : public testing::Test, public CameraHarness {};

TEST_F(CameraServiceTest, InitReadiesTheStackOnceAndLogsAFailure) {
    struct Case {
        QString error;
        bool ready;
    };
    for (const Case& c : {Case{{}, true}, Case{QStringLiteral("GStreamer did not start"), false}}) {
        auto backend = std::make_shared<BackendRecord>();
        WebrtcCameraService service({}, std::make_unique<FakeBackend>(backend), {});
        LogCapture log("lanternix.camera");
        QFuture<void> first = service.init();
        QFuture<void> second = service.init();
        EXPECT_TRUE(second.isFinished());
        EXPECT_FALSE(first.isFinished());
        backend->init(c.error);
        EXPECT_TRUE(first.isFinished());
        EXPECT_EQ(service.rendererReady(), c.ready);
        EXPECT_EQ(log.shown.count("CAM renderer init failed: " + c.error), c.ready ? 0 : 1);
    }
}

TEST_F(CameraServiceTest, ARequestOpensTheCameraAndOffersIt) {
    LogCapture log("lanternix.camera");
    m_service.setDeviceId(QString());
    QFuture<QString> done = handle(signalOf(CameraSignalKind::request));
    ASSERT_EQ(m_backend->opens.size(), 1u);
    // An empty id leaves the choice to the platform; the deployment's STUN server is used.
    EXPECT_EQ(m_backend->opens.front().request.deviceId, QString());
    EXPECT_EQ(m_backend->opens.front().request.stunServer, "stun:stun.example:3478");
    EXPECT_FALSE(m_service.isStreaming());
    finishOpen();
    EXPECT_TRUE(m_service.isStreaming());
    EXPECT_FALSE(done.isFinished()) << "the offer is still being made";
    finishOffer(QStringLiteral("v=0 the offer"));
    ASSERT_TRUE(done.isFinished());
    EXPECT_EQ(done.result(), QString());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].kind, CameraSignalKind::offer);
    EXPECT_EQ(sent[0].sdp, "v=0 the offer");
    EXPECT_EQ(log.lines, QStringList({"CAM offerer in request", "CAM offerer start device=",
                                      "CAM offerer active", "CAM offerer sdp.len=13"}));
}

TEST_F(CameraServiceTest, CandidatesBeforeTheAnswerAreAppliedInOrderRightAfterIt) {
    streamWithOffer();
    LogCapture log("lanternix.camera");
    handle(ice("candidate:1"));
    handle(ice("candidate:2", std::nullopt));
    EXPECT_TRUE(m_peer->candidates.empty());
    EXPECT_EQ(m_service.pendingCandidateCount(), 2);

    QFuture<QString> answered = handle(answer());
    // One more arrives while the answer is being applied: it waits its turn.
    QFuture<QString> third = handle(ice("candidate:3"));
    EXPECT_TRUE(m_peer->candidates.empty());
    EXPECT_FALSE(third.isFinished());
    finishAnswer();
    EXPECT_TRUE(answered.isFinished() && third.isFinished());
    EXPECT_TRUE(m_service.remoteSet());
    EXPECT_EQ(m_service.pendingCandidateCount(), 0);
    const std::vector<IceCandidate> expected{
        {"candidate:1", "video0", 0}, {"candidate:2", "video0", 0}, {"candidate:3", "video0", 0}};
    EXPECT_EQ(m_peer->candidates, expected);
    EXPECT_EQ(log.lines, QStringList({"CAM offerer in ice", "CAM offerer ice in buffered=true",
                                      "CAM offerer in ice", "CAM offerer ice in buffered=true",
                                      "CAM offerer in answer", "CAM offerer answer.len=10",
                                      "CAM offerer in ice", "CAM offerer ice in buffered=false"}));
}

TEST_F(CameraServiceTest, OurCandidatesFollowTheOfferTheyBelongTo) {
    handle(signalOf(CameraSignalKind::request));
    finishOpen();
    LogCapture log("lanternix.camera");
    // Found while the offer is being made: held until it has gone out.
    m_peer->events.localCandidate({"candidate:a", "video0", 0});
    EXPECT_TRUE(sent.empty());
    finishOffer();
    m_peer->events.localCandidate({"candidate:b", "video0", 0});
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].kind, CameraSignalKind::offer);
    EXPECT_EQ(sent[1].candidate, "candidate:a");
    EXPECT_EQ(sent[2].candidate, "candidate:b");
    EXPECT_EQ(sent[2].sdpMid, "video0");
    EXPECT_EQ(sent[2].sdpMLineIndex, 0);
    EXPECT_EQ(log.count("CAM offerer ice out candidate:a"), 1);

    m_peer->events.connectionState("connected");
    m_peer->events.iceConnectionState("completed");
    EXPECT_EQ(log.count("CAM offerer conn connected"), 1);
    EXPECT_EQ(log.count("CAM offerer iceConn completed"), 1);
}

TEST_F(CameraServiceTest, ARepeatedRequestOffersTheRunningCameraAgain) {
    streamWithOffer();
    // A candidate for the first offer, whose answer never comes: the sender reconnected.
    handle(ice("candidate:old"));
    ASSERT_EQ(m_service.pendingCandidateCount(), 1);

    LogCapture log("lanternix.camera");
    handle(signalOf(CameraSignalKind::request));
    EXPECT_EQ(log.count("CAM offerer reuse"), 1);
    EXPECT_EQ(m_service.pendingCandidateCount(), 0);
    finishOffer(QStringLiteral("v=0 second offer"));
    EXPECT_EQ(m_backend->openCount, 1) << "the camera was opened again";
    EXPECT_FALSE(m_peer->destroyed);
    EXPECT_EQ(sentOf(CameraSignalKind::offer), 2);
    EXPECT_EQ(sent.back().sdp, "v=0 second offer");
    EXPECT_EQ(sentOf(CameraSignalKind::stop), 0);
    handle(answer());
    finishAnswer();
    EXPECT_TRUE(m_service.remoteSet());
    EXPECT_TRUE(m_peer->candidates.empty()) << "a candidate of the earlier offer was applied";

    // Asked again once connected: again a new offer, waiting for its own answer.
    handle(signalOf(CameraSignalKind::request));
    EXPECT_FALSE(m_service.remoteSet());
    finishOffer();
    EXPECT_EQ(sentOf(CameraSignalKind::offer), 3);
    EXPECT_EQ(m_backend->openCount, 1);
}

TEST_F(CameraServiceTest, AStopFromTheSenderIsNotEchoedAStopFromTheSettingsIsSentOnce) {
    struct Case {
        const char* name;
        std::function<void(CameraServiceTest&)> stop;
        int stopsSent;
        const char* logLine;
    };
    const Case cases[] = {
        {"the sender", [](CameraServiceTest& t) { t.handle(signalOf(CameraSignalKind::stop)); }, 0,
         "CAM offerer stop received"},
        {"the settings", [](CameraServiceTest& t) { t.m_service.stop(); }, 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        streamWithOffer();
        sent.clear();
        LogCapture log("lanternix.camera");
        c.stop(*this);
        EXPECT_EQ(sentOf(CameraSignalKind::stop), c.stopsSent);
        EXPECT_EQ(sent.size(), size_t(c.stopsSent));
        EXPECT_TRUE(m_peer->destroyed);
        EXPECT_FALSE(m_service.isStreaming());
        if (c.logLine) {
            EXPECT_EQ(log.count(c.logLine), 1);
        }
        // Whatever the old peer still reports is not heard.
        m_peer->events.localCandidate({"candidate:late", "video0", 0});
        EXPECT_EQ(sent.size(), size_t(c.stopsSent));
    }
}

TEST_F(CameraServiceTest, TheSettingsStopTellsTheSenderOncePerStreamAndNothingWhileIdle) {
    struct Case {
        const char* name;
        std::function<void(CameraHarness&)> before;
        int stopsSent;
    };
    const Case cases[] = {
        {"never asked", [](CameraHarness&) {}, 0},
        {"ended by the sender",
         [](CameraHarness& t) {
             t.streamWithOffer();
             t.handle(signalOf(CameraSignalKind::stop));
         },
         0},
        {"the camera failed to open",
         [](CameraHarness& t) {
             t.handle(signalOf(CameraSignalKind::request));
             t.finishOpen(QStringLiteral("no camera found"));
         },
         0},
        {"the camera opening",
         [](CameraHarness& t) { t.handle(signalOf(CameraSignalKind::request)); }, 1},
        {"the offer being made",
         [](CameraHarness& t) {
             t.handle(signalOf(CameraSignalKind::request));
             t.finishOpen();
         },
         1},
        {"an offer outstanding", [](CameraHarness& t) { t.streamWithOffer(); }, 1},
        {"connected",
         [](CameraHarness& t) {
             t.streamWithOffer();
             t.handle(answer());
             t.finishAnswer();
         },
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CameraHarness t;
        c.before(t);
        t.sent.clear();
        t.m_service.stop();
        EXPECT_EQ(t.sentOf(CameraSignalKind::stop), c.stopsSent);
        EXPECT_FALSE(t.m_service.isStreaming());
        // Switched off again, or the late camera of a stopped request arriving: no second stop.
        t.m_service.stop();
        if (!t.m_backend->opens.empty())
            t.finishOpen();
        EXPECT_EQ(t.sentOf(CameraSignalKind::stop), c.stopsSent);
        EXPECT_EQ(t.sent.size(), size_t(c.stopsSent));
    }
}

TEST_F(CameraServiceTest, AnswersThatCannotBeUsedAreLoggedAndTheNextRequestWorks) {
    struct Case {
        const char* name;
        std::function<void(CameraServiceTest&)> before;
        CameraSignal answer;
        QString peerError;
        QString result;
        const char* logLine;
        // An answer that the stack refuses ends the stream: the sender waits for video that
        // cannot come, and the camera is released.
        int stopsSent;
    };
    CameraSignal noSdp = signalOf(CameraSignalKind::answer);
    const Case cases[] = {
        {"no stream",
         [](CameraServiceTest&) {},
         answer(),
         {},
         {},
         "CAM offerer answer dropped: no peer",
         0},
        {"no sdp",
         [](CameraServiceTest& t) { t.streamWithOffer(); },
         noSdp,
         {},
         {},
         "CAM offerer answer dropped: no sdp",
         0},
        {"answer twice",
         [](CameraServiceTest& t) {
             t.streamWithOffer();
             t.handle(answer());
             t.finishAnswer();
         },
         answer(),
         {},
         {},
         "CAM offerer answer dropped: no offer outstanding",
         0},
        {"malformed sdp", [](CameraServiceTest& t) { t.streamWithOffer(); }, answer("garbage"),
         "malformed SDP", "answer not applied: malformed SDP", "CAM offerer answer.len=7", 1},
        {"no codec in common", [](CameraServiceTest& t) { t.streamWithOffer(); }, answer("v=0 vp9"),
         "the answer takes neither VP8 nor H.264",
         "answer not applied: the answer takes neither VP8 nor H.264", "CAM offerer closed", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_service.stop(false);
        c.before(*this);
        sent.clear();
        LogCapture log("lanternix.camera");
        QFuture<QString> done = handle(c.answer);
        if (!c.peerError.isEmpty())
            finishAnswer(c.peerError);
        ASSERT_TRUE(done.isFinished());
        EXPECT_EQ(done.result(), c.result);
        EXPECT_EQ(log.count(c.logLine), 1) << log.lines.join('\n').toStdString();
        EXPECT_EQ(sentOf(CameraSignalKind::stop), c.stopsSent);
        EXPECT_EQ(m_service.isStreaming(), c.stopsSent == 0 && m_peer && !m_peer->destroyed);

        // The sender asks again and gets a new offer.
        sent.clear();
        handle(signalOf(CameraSignalKind::request));
        if (!m_backend->opens.empty())
            finishOpen();
        finishOffer();
        EXPECT_EQ(sentOf(CameraSignalKind::offer), 1);
    }
}

TEST_F(CameraServiceTest, ACameraThatDoesNotOpenIsReportedAndTheSenderToldToStop) {
    QFuture<QString> done = handle(signalOf(CameraSignalKind::request));
    finishOpen(QStringLiteral("no camera found"));
    ASSERT_TRUE(done.isFinished());
    EXPECT_EQ(done.result(), "no camera found");
    EXPECT_FALSE(m_service.isStreaming());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].kind, CameraSignalKind::stop);

    // Plugged in since: the next request streams.
    handle(signalOf(CameraSignalKind::request));
    finishOpen();
    finishOffer();
    EXPECT_EQ(sentOf(CameraSignalKind::offer), 1);
}

TEST_F(CameraServiceTest, ACameraFailingMidStreamEndsTheStreamAndTheNextRequestReopensIt) {
    streamWithOffer();
    handle(answer());
    finishAnswer();
    LogCapture log("lanternix.camera");
    m_peer->events.failed(QStringLiteral("camera: device went away"));
    EXPECT_EQ(log.count("CAM offerer stream failed: camera: device went away"), 1);
    EXPECT_FALSE(m_service.isStreaming());
    EXPECT_TRUE(m_peer->destroyed);
    EXPECT_EQ(sentOf(CameraSignalKind::stop), 1);

    handle(signalOf(CameraSignalKind::request));
    EXPECT_EQ(m_backend->openCount, 2);
    finishOpen();
    finishOffer();
    EXPECT_TRUE(m_service.isStreaming());
}

TEST_F(CameraServiceTest, FailuresShowWithoutDebugOutputDiagnosticsOnlyWithIt) {
    struct Case {
        const char* name;
        std::function<void(CameraHarness&)> fail;
        QString warning;
    };
    const Case cases[] = {
        {"the camera fails", [](CameraHarness& t) { t.m_peer->events.failed("camera: gone"); },
         "CAM offerer stream failed: camera: gone"},
        {"the connection fails",
         [](CameraHarness& t) { t.m_peer->events.connectionState("failed"); },
         "CAM offerer connection failed: the sender was not reached"},
        {"a flood of candidates",
         [](CameraHarness& t) {
             for (int i = 0; i <= WebrtcCameraService::kMaxRemoteCandidates; ++i)
                 t.handle(ice(QStringLiteral("candidate:%1").arg(i)));
         },
         QStringLiteral("CAM offerer ice dropped: more than %1 candidates for one offer")
             .arg(WebrtcCameraService::kMaxRemoteCandidates)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CameraHarness t;
        LogCapture log("lanternix.camera");
        t.streamWithOffer();
        c.fail(t);
        EXPECT_EQ(log.shown, QStringList{c.warning}) << log.lines.join('\n').toStdString();
        EXPECT_TRUE(log.lines.contains("CAM offerer in request"));
    }
}

TEST_F(CameraServiceTest, AStopWhileTheCameraOpensLeavesTheLateCameraClosed) {
    LogCapture log("lanternix.camera");
    QFuture<QString> done = handle(signalOf(CameraSignalKind::request));
    m_service.stop();
    EXPECT_EQ(sentOf(CameraSignalKind::stop), 1);
    finishOpen();
    EXPECT_TRUE(m_peer->destroyed);
    EXPECT_FALSE(m_service.isStreaming());
    ASSERT_TRUE(done.isFinished());
    EXPECT_EQ(done.result(), QString());
    EXPECT_EQ(sentOf(CameraSignalKind::offer), 0);
    EXPECT_EQ(log.count("CAM offerer start superseded"), 1);
}

TEST_F(CameraServiceTest, AFloodOfCandidatesIsHandledAndCappedPerOffer) {
    streamWithOffer();
    LogCapture log("lanternix.camera");
    std::vector<QFuture<QString>> futures;
    for (int i = 0; i < 10'000; ++i)
        futures.push_back(handle(ice(QStringLiteral("candidate:%1 garbage").arg(i))));
    EXPECT_TRUE(std::all_of(futures.begin(), futures.end(),
                            [](const QFuture<QString>& f) { return f.isFinished(); }));
    EXPECT_EQ(m_service.pendingCandidateCount(), WebrtcCameraService::kMaxRemoteCandidates);
    EXPECT_EQ(log.countStartingWith("CAM offerer ice dropped: more than"), 1);
    // Candidates without text are no candidates.
    CameraSignal empty = signalOf(CameraSignalKind::ice);
    handle(empty);
    EXPECT_EQ(log.count("CAM offerer ice ignored: no candidate"), 1);

    handle(answer());
    finishAnswer();
    ASSERT_EQ(m_peer->candidates.size(), size_t(WebrtcCameraService::kMaxRemoteCandidates));
    EXPECT_EQ(m_peer->candidates.front().candidate, "candidate:0 garbage");
}

TEST_F(CameraServiceTest, AStopWhileTheStackWorksLetsTheMessagesBehindItGoOn) {
    // The closed peer never answers the step it was given; what waited behind it must not wait
    // for ever.
    struct Case {
        const char* name;
        std::function<void(CameraHarness&)> pendingStep;
    };
    const Case cases[] = {
        {"an answer being applied",
         [](CameraHarness& t) {
             t.streamWithOffer();
             t.handle(answer());
         }},
        {"an offer being made",
         [](CameraHarness& t) {
             t.handle(signalOf(CameraSignalKind::request));
             t.finishOpen();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CameraHarness t;
        c.pendingStep(t);
        QFuture<QString> behind = t.handle(ice("candidate:1"));
        QFuture<QString> again = t.handle(signalOf(CameraSignalKind::request));
        EXPECT_FALSE(behind.isFinished());
        t.m_service.stop();
        ASSERT_TRUE(waitUntil([&] { return behind.isFinished(); }));
        ASSERT_EQ(t.m_backend->opens.size(), 1u) << "the next request did not open the camera";
        t.finishOpen();
        t.finishOffer();
        EXPECT_TRUE(again.isFinished());
        EXPECT_TRUE(t.m_service.isStreaming());
    }
}

TEST_F(CameraServiceTest, AFloodWhileAMessageWaitsIsBoundedAndAStopStillGetsThrough) {
    streamWithOffer();
    QFuture<QString> applying = handle(answer());
    std::vector<QFuture<QString>> waiting;
    for (int i = 0; i < WebrtcCameraService::kMaxQueuedMessages; ++i)
        waiting.push_back(handle(ice(QStringLiteral("candidate:%1").arg(i))));
    EXPECT_TRUE(std::none_of(waiting.begin(), waiting.end(),
                             [](const QFuture<QString>& f) { return f.isFinished(); }));
    // Beyond the bound: refused at once, reported once.
    QFuture<QString> first = handle(ice(QStringLiteral("candidate:x")));
    QFuture<QString> second = handle(signalOf(CameraSignalKind::request));
    ASSERT_TRUE(first.isFinished() && second.isFinished());
    EXPECT_EQ(first.result(), QStringLiteral("messages dropped: more than %1 waiting")
                                  .arg(WebrtcCameraService::kMaxQueuedMessages));
    EXPECT_EQ(second.result(), QString());

    // The sender's stop ends what waited and is handled as soon as the answer is.
    QFuture<QString> stopped = handle(signalOf(CameraSignalKind::stop));
    EXPECT_TRUE(std::all_of(waiting.begin(), waiting.end(),
                            [](const QFuture<QString>& f) { return f.isFinished(); }));
    finishAnswer();
    EXPECT_TRUE(applying.isFinished() && stopped.isFinished());
    EXPECT_TRUE(m_peer->destroyed);
    EXPECT_TRUE(m_peer->candidates.empty());
    EXPECT_EQ(m_backend->openCount, 1);
    EXPECT_EQ(sentOf(CameraSignalKind::stop), 0);

    // Drained: the next flood is reported again.
    streamWithOffer();
    handle(answer());
    for (int i = 0; i < WebrtcCameraService::kMaxQueuedMessages; ++i)
        handle(ice(QStringLiteral("candidate:%1").arg(i)));
    EXPECT_FALSE(handle(ice("candidate:y")).result().isEmpty());
}

TEST_F(CameraServiceTest, ARequestWaitingWhenTheCameraIsSwitchedOffOpensNothing) {
    struct Case {
        const char* name;
        // Something the request waits behind.
        std::function<void(CameraHarness&)> busy;
    };
    const Case cases[] = {
        {"an answer being applied",
         [](CameraHarness& t) {
             t.streamWithOffer();
             t.handle(answer());
         }},
        {"the camera opening",
         [](CameraHarness& t) { t.handle(signalOf(CameraSignalKind::request)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CameraHarness t;
        c.busy(t);
        const int opened = t.m_backend->openCount;
        LogCapture log("lanternix.camera");
        QFuture<QString> waiting = t.handle(signalOf(CameraSignalKind::request));
        t.m_service.setEnabled(false);
        t.m_service.stop();
        if (!t.m_backend->opens.empty())
            t.finishOpen();
        ASSERT_TRUE(waitUntil([&] { return waiting.isFinished(); }));
        QFuture<QString> restarted = t.m_service.restartStream();
        settle(20);
        EXPECT_EQ(t.m_backend->openCount, opened) << "the camera was opened while switched off";
        EXPECT_EQ(log.count("CAM offerer request ignored (cameraStreamEnabled=false)"), 1);
        EXPECT_EQ(t.sentOf(CameraSignalKind::stop), 1);
        EXPECT_EQ(t.sentOf(CameraSignalKind::offer), c.name[0] == 'a' ? 1 : 0);

        // Switched on again: the next request streams.
        t.m_service.setEnabled(true);
        t.handle(signalOf(CameraSignalKind::request));
        t.finishOpen();
        t.finishOffer();
        EXPECT_TRUE(t.m_service.isStreaming());
    }
}

TEST_F(CameraServiceTest, WithNoSessionLeftTheCameraIsReleasedAndTheSenderTold) {
    struct Case {
        const char* name;
        std::function<void(CameraHarness&)> end;
        QString warning;
    };
    const Case cases[] = {
        {"the connection failed",
         [](CameraHarness& t) {
             t.handle(answer());
             t.finishAnswer();
             t.m_peer->events.connectionState("failed");
         },
         "CAM offerer connection failed: the sender was not reached"},
        {"the offer was never answered",
         [](CameraHarness& t) {
             ASSERT_TRUE(waitUntil([&] { return !t.m_service.isStreaming(); }));
         },
         "CAM offerer no answer within 0.05 s: the camera is released"},
        {"the video stopped reaching the sender",
         [](CameraHarness& t) {
             t.handle(answer());
             t.finishAnswer();
             t.m_peer->events.failed("the sender has received no video for 10 s");
         },
         "CAM offerer stream failed: the sender has received no video for 10 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CameraHarness t;
        t.m_service.setAnswerTimeoutMs(50);
        LogCapture log("lanternix.camera");
        t.streamWithOffer();
        c.end(t);
        EXPECT_FALSE(t.m_service.isStreaming());
        EXPECT_TRUE(t.m_peer->destroyed);
        EXPECT_EQ(t.sentOf(CameraSignalKind::stop), 1);
        EXPECT_EQ(log.shown.join('\n').toStdString(), c.warning.toStdString());
    }

    // An offer answered in time is not timed out.
    m_service.setAnswerTimeoutMs(50);
    streamWithOffer();
    handle(answer());
    finishAnswer();
    settle(150);
    EXPECT_TRUE(m_service.isStreaming());
    EXPECT_EQ(sentOf(CameraSignalKind::stop), 0);
}

TEST_F(CameraServiceTest, DisposeEndsEverythingWithoutTellingTheSender) {
    streamWithOffer();
    QFuture<QString> waiting = handle(answer());
    m_service.dispose();
    EXPECT_TRUE(m_peer->destroyed);
    EXPECT_EQ(sentOf(CameraSignalKind::stop), 0);
    EXPECT_TRUE(m_service.isDisposed());
    EXPECT_FALSE(m_service.rendererReady());
    // Late replies and later messages change nothing.
    finishAnswer();
    QFuture<QString> later = handle(signalOf(CameraSignalKind::request));
    EXPECT_TRUE(later.isFinished());
    EXPECT_TRUE(m_backend->opens.empty());
    m_service.dispose();
    EXPECT_EQ(sentOf(CameraSignalKind::stop), 0);
}

TEST_F(CameraServiceTest, ARestartOnAnotherCameraReopensAndOffersAgain) {
    streamWithOffer();
    m_service.setDeviceId(QStringLiteral("/dev/video2"));
    QFuture<QString> restarted = m_service.restartStream();
    EXPECT_TRUE(m_peer->destroyed);
    ASSERT_EQ(m_backend->opens.size(), 1u);
    EXPECT_EQ(m_backend->opens.front().request.deviceId, "/dev/video2");
    finishOpen();
    finishOffer();
    EXPECT_TRUE(restarted.isFinished());
    EXPECT_EQ(sentOf(CameraSignalKind::offer), 2);
    EXPECT_EQ(sentOf(CameraSignalKind::stop), 0);

    // Not streaming: nothing to restart.
    m_service.stop(false);
    QFuture<QString> idle = m_service.restartStream();
    EXPECT_TRUE(idle.isFinished());
    EXPECT_TRUE(m_backend->opens.empty());
}

TEST_F(CameraServiceTest, TheDeviceListComesFromTheStack) {
    QFuture<QList<CameraDevice>> devices = m_service.listDevices();
    ASSERT_TRUE(devices.isFinished());
    EXPECT_EQ(devices.result(), QList<CameraDevice>({{"Desk camera", "/dev/video0"}}));
}

} // namespace

namespace {

TEST(MediaWatch, TheConnectionMustBeSecuredAndItsVideoReportedAndMoving) {
    using V = MediaWatch::Verdict;
    struct Look {
        qint64 ms;
        std::optional<quint32> reported;
        V verdict;
        // The connection is secured just before this look.
        bool securedNow = false;
    };
    struct Case {
        const char* name;
        std::vector<Look> looks;
    };
    const Case cases[] = {
        {"secured at once, reports keep moving",
         {{0, std::nullopt, V::waiting, true},
          {1'000, 5, V::flowing},
          {2'000, 90, V::flowing},
          {11'999, 90, V::flowing},
          {12'000, 90, V::stopped}}},
        {"never secured",
         {{14'999, std::nullopt, V::waiting}, {15'000, std::nullopt, V::neverSecured}}},
        {"secured late, as by a browser answering on its old connection",
         {{7'000, std::nullopt, V::waiting, true},
          {11'999, std::nullopt, V::waiting},
          {12'000, std::nullopt, V::neverStarted}}},
        {"secured late, then reported",
         {{7'500, std::nullopt, V::waiting, true}, {8'500, 3, V::flowing}}},
        {"a first report that never moves again",
         {{800, 7, V::flowing}, {10'799, 7, V::flowing}, {10'800, 7, V::stopped}}},
        {"reports that vanish count as standing still",
         {{500, 3, V::flowing},
          {6'000, std::nullopt, V::flowing},
          {10'500, std::nullopt, V::stopped}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MediaWatch watch(15'000, 5'000, 10'000);
        for (const Look& look : c.looks) {
            if (look.securedNow)
                watch.secured(look.ms);
            EXPECT_EQ(watch.observe(look.ms, look.reported), look.verdict) << look.ms;
        }
    }
    const MediaWatch watch(15'000, 5'000, 10'000);
    EXPECT_EQ(watch.describe(V::neverSecured),
              "connected, but the sender did not secure the connection within 15 s");
    EXPECT_EQ(watch.describe(V::neverStarted),
              "connected, but no video reached the sender within 5 s");
    EXPECT_EQ(watch.describe(V::stopped), "the sender has received no video for 10 s");
}

} // namespace

namespace {

TEST(DtlsCertificate, EachIsNewAndTheOfferNamesItsFingerprint) {
    const std::optional<DtlsCertificate> first = makeDtlsCertificate();
    const std::optional<DtlsCertificate> second = makeDtlsCertificate();
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(first->pem.contains("-----BEGIN CERTIFICATE-----"));
    EXPECT_TRUE(first->pem.contains("-----BEGIN PRIVATE KEY-----"));
    EXPECT_EQ(fingerprintOfPem(first->pem), first->fingerprint);
    EXPECT_EQ(first->fingerprint.size(), 32 * 3 - 1);
    EXPECT_NE(first->fingerprint, second->fingerprint);
    EXPECT_EQ(fingerprintOfPem("no certificate"), QString());

    // Every fingerprint line, at session or media level, names the new one; nothing else moves.
    const QString sdp = "v=0\r\na=fingerprint:sha-256 AA:BB\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\n"
                        "a=fingerprint:sha-1 CC\r\na=mid:video0\r\n";
    EXPECT_EQ(withFingerprint(sdp, first->fingerprint),
              "v=0\r\na=fingerprint:sha-256 " + first->fingerprint +
                  "\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\na=fingerprint:sha-256 " +
                  first->fingerprint + "\r\na=mid:video0\r\n");
}

} // namespace
