#pragma once

// What the camera offerer and the camera viewer share on top of GStreamer: initialisation, the
// one thread for blocking calls, delivery of callbacks from the stack's threads to a QObject's
// thread, and the handling of pipelines and webrtcbin.

#include <QObject>
#include <QString>
#include <functional>
#include <gst/gst.h>
#include <memory>
#include <mutex>

namespace lumora::gst {

// Initialises GStreamer once per process and checks that the elements a WebRTC stream needs
// are present. An empty text when it can stream; otherwise what is missing (the same text on
// every call). Blocks while the plugin registry is built, so the camera service calls it on
// the worker.
QString ensureInitialised();

// Makes the process's DTLS certificate, which every WebRTC session shares, and loads the plugins
// of a session, the first time it is called; later calls return at once. The key takes from a
// few hundred milliseconds to a second or two on a busy computer. Blocks: call it on the worker.
void prepareCertificate();

// Runs `work` on the one thread where everything that may block inside GStreamer happens
// (opening a camera, changing a pipeline's state, listing devices), in the order given. The
// thread is never the event loop's, so a slow camera never stalls the projection.
void runOnWorker(std::function<void()> work);
bool onWorker();

// Carries closures from GStreamer's threads to the thread of one QObject. After close() (called
// on that thread, before the object goes) nothing more is delivered; a closure already queued
// for an object that is destroyed is dropped unrun.
class Mailbox {
public:
    explicit Mailbox(QObject* target) : m_target(target) {}

    // False when closed; the closure is then destroyed on the caller's thread.
    bool post(std::function<void()> closure);
    void close();

private:
    std::mutex m_mutex;
    QObject* m_target;
};

// A reference to a GStreamer object, released when the holder goes.
template <typename T> struct Unref {
    void operator()(T* object) const {
        if (object)
            gst_object_unref(object);
    }
};
template <> struct Unref<GstCaps> {
    void operator()(GstCaps* caps) const {
        if (caps)
            gst_caps_unref(caps);
    }
};
template <typename T> using Ref = std::unique_ptr<T, Unref<T>>;

// A running pipeline shared between the event loop and GStreamer's callbacks. When the last
// holder lets go, the pipeline is stopped and freed on the worker, never on the caller's thread.
using PipelineHandle = std::shared_ptr<GstElement>;
PipelineHandle adoptPipeline(GstElement* pipeline);

// Routes every message of the pipeline's bus to `onMessage` on the thread that posts it and
// drops it there, so no bus queue grows and no main loop is needed. The pipeline's streaming
// threads (capture, encoding, sending, decoding) also run at a lower priority than the rest of
// the program from then on: on a busy computer the projection's painting comes first and the
// camera gives way. Call before the pipeline starts.
void handleBusMessages(GstElement* pipeline, std::function<void(GstMessage*)> onMessage);

// The error or warning text of a bus message, with the element that reported it.
QString messageText(GstMessage* message);

// Readies a session's ICE agent before it gathers: host candidates on every address of this
// computer that is up, loopback included, so that a sender on the same computer connects as
// well as one on the network; and no UPnP, so that no session asks the router to open a port to
// the internet (nor keeps the sockets and threads of that search).
void prepareIceAgent(GstElement* webrtcbin);

// webrtcbin's form of a "stun:host:port" setting ("stun://host:port"), or empty when the
// setting is no STUN URL.
QString stunServerForWebrtcbin(const QString& stunServer);

// The nick of an enum value ("connected", "failed"...), for the log.
QString enumNick(GType type, int value);

// The SDP text of a webrtcbin promise reply that carries one under `field` ("offer",
// "answer"); otherwise the reply's error, or a description of what was missing.
struct PromiseSdp {
    QString sdp;
    QString error;
};
PromiseSdp sdpFromReply(GstPromise* promise, const char* field);
// An empty text when the promise was answered without an error.
QString errorFromReply(GstPromise* promise);

// A promise whose reply is handled by `onReply` on the thread that answers it.
GstPromise* makePromise(std::function<void(GstPromise*)> onReply);

} // namespace lumora::gst
