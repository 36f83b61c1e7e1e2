/*
 * Carries the GStreamer plumbing for the camera streams: start-up checks, one worker thread for
 * blocking calls, pipeline ownership, bus routing and webrtcbin helpers. Blocking work is queued
 * through runOnWorker() and run in order by a single Worker, which also stops and frees pipelines
 * once the last PipelineHandle goes. Bus messages and promise replies arrive on GStreamer's
 * threads through heap-allocated functions that the bus or promise deletes; Mailbox moves closures
 * from there to a QObject's thread. ensureInitialised() has to succeed before the other GStreamer
 * calls are used.
 */
#include "services/gst_support.h"

#include "core/model/deployment.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QMetaObject>
#include <QNetworkInterface>
#include <QStringList>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <gst/webrtc/webrtc.h>
#include <mutex>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace lumora::gst {

namespace {

// The elements every stream needs, on either side.
constexpr const char* kRequiredElements[] = {
    "webrtcbin", "nicesrc", "nicesink", "dtlssrtpenc",  "dtlssrtpdec",
    "rtpbin",    "appsrc",  "appsink",  "videoconvert", "videoscale",
    "videorate", "vp8enc",  "vp8dec",   "rtpvp8pay",    "rtpvp8depay",
};

// How much the camera's streaming threads give way to the rest of the program.
constexpr int kStreamingNice = 10;

// A queue served by one thread, which the first post() starts. `m_mutex` guards the members except
// `m_id`, which is atomic so that isCurrent() needs no lock. `m_wake` tells the thread of work or
// of quitting; `m_idle` tells drain() and the destructor that the queue ran empty or the thread
// finished.
class Worker {
public:
    // Waits until everything given so far has run, or the time is up.
    void drain(std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_mutex);
        // `m_running` is needed besides the empty queue, because a job is taken off the queue
        // before it runs. When the time is up the remaining work stays queued and goes on.
        m_idle.wait_for(lock, timeout, [this] { return m_queue.empty() && !m_running; });
    }

    ~Worker() {
        std::unique_lock lock(m_mutex);
        if (!m_thread.joinable())
            return;
        // Quitting does not discard work: run() leaves its loop only once the queue is empty, so
        // the wait below covers what is still queued.
        m_quit = true;
        m_wake.notify_all();
        // Pipelines released at exit are stopped before the process ends; a camera driver that
        // hangs must not keep the process from ending.
        if (m_idle.wait_for(lock, std::chrono::seconds(5), [this] { return m_finished; })) {
            lock.unlock();
            m_thread.join();
        } else {
            m_thread.detach();
        }
    }

    void post(std::function<void()> work) {
        std::lock_guard lock(m_mutex);
        // The new thread blocks on `m_mutex` in run() until this call has queued its work and
        // returned.
        if (!m_thread.joinable()) {
            m_thread = std::thread([this] { run(); });
            // Work still queued at the end (pipelines being stopped, the certificate being
            // made) finishes while the application is taken down, before the libraries
            // under GStreamer clean up at exit.
            if (QCoreApplication::instance())
                qAddPostRoutine(&drainAtExit);
        }
        m_queue.push_back(std::move(work));
        m_wake.notify_one();
    }

    // Before the thread has run, `m_id` is the default id, which equals no running thread's, so
    // the answer is false.
    bool isCurrent() const { return std::this_thread::get_id() == m_id; }

private:
    void run() {
        m_id = std::this_thread::get_id();
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_quit || !m_queue.empty(); });
            if (m_queue.empty())
                break;
            std::function<void()> work = std::move(m_queue.front());
            m_queue.pop_front();
            m_running = true;
            // Unlocked while the job runs, so that other threads, and the job itself, can post
            // more.
            lock.unlock();
            work();
            // Destroys what the job captured before the lock is taken again, since a destructor
            // there may post work and would deadlock. It also happens while `m_running` is set, so
            // drain() waits for it too.
            work = nullptr;
            lock.lock();
            m_running = false;
            if (m_queue.empty())
                m_idle.notify_all();
        }
        m_finished = true;
        m_idle.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<std::function<void()>> m_queue;
    std::thread m_thread;
    std::atomic<std::thread::id> m_id{};
    bool m_quit = false;
    bool m_running = false;
    bool m_finished = false;

    static void drainAtExit();
};

// Made on first use; its destructor runs at process exit and ends the thread.
Worker& worker() {
    static Worker instance;
    return instance;
}

// A static function without parameters because qAddPostRoutine() takes a plain function pointer.
void Worker::drainAtExit() {
    worker().drain(std::chrono::seconds(10));
}

GstBusSyncReply onBusMessage(GstBus*, GstMessage* message, gpointer data) {
    (*static_cast<std::function<void(GstMessage*)>*>(data))(message);
    // A sync handler that returns GST_BUS_DROP has to release the message itself. The callback
    // must therefore take its own reference if it wants to keep the message.
    gst_message_unref(message);
    return GST_BUS_DROP;
}

// A new streaming thread announces itself from inside itself.
void lowerPriorityOfEnteringThread(GstMessage* message) {
    if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_STREAM_STATUS)
        return;
    GstStreamStatusType type{};
    gst_message_parse_stream_status(message, &type, nullptr);
    if (type == GST_STREAM_STATUS_TYPE_ENTER)
        setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), kStreamingNice);
}

// `F` must be exactly the type that was allocated, as the pointer arrives untyped.
template <typename F> void deleteFunction(gpointer data) {
    delete static_cast<F*>(data);
}

// Runs for an interrupted or expired promise as well as an answered one, so the callback has to
// check the result, as errorFromReply() does.
void onPromiseChanged(GstPromise* promise, gpointer data) {
    (*static_cast<std::function<void(GstPromise*)>*>(data))(promise);
}

// How long a stopping session may take to finish what it was doing.
constexpr auto kSettleTimeout = std::chrono::seconds(2);

// Waits until every webrtcbin of the pipeline has run the tasks already queued on its own
// thread (its answer to a statistics request comes after them), or the time is up. A task that
// ran while the pipeline was being taken down (an offer still being made when the stream was
// stopped) added its transport to a bin that was going away, and the transport, its sockets and
// its ICE agent were never freed.
void settleWebrtcbins(GstElement* pipeline) {
    struct Waiter {
        std::mutex mutex;
        std::condition_variable replied;
        int waiting = 0;
    };
    // Shared with the promise callbacks, because a reply may come after the wait has timed out and
    // this function has returned.
    auto waiter = std::make_shared<Waiter>();
    GstIterator* elements = gst_bin_iterate_recurse(GST_BIN(pipeline));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(elements, &item) == GST_ITERATOR_OK) {
        auto* element = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory* factory = gst_element_get_factory(element);
        if (factory && g_strcmp0(GST_OBJECT_NAME(factory), "webrtcbin") == 0) {
            {
                // Counted before the request goes out, since the reply may come at once; the lock
                // is released first because the callback takes it.
                std::lock_guard lock(waiter->mutex);
                ++waiter->waiting;
            }
            GstPromise* promise = makePromise([waiter](GstPromise*) {
                std::lock_guard lock(waiter->mutex);
                --waiter->waiting;
                waiter->replied.notify_all();
            });
            g_signal_emit_by_name(element, "get-stats", nullptr, promise);
            gst_promise_unref(promise);
        }
        // Releases the iterator's reference to the element and readies the value for the next one.
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(elements);
    std::unique_lock lock(waiter->mutex);
    // A pipeline without a webrtcbin, such as the camera capture, has a count of 0 and passes
    // without waiting.
    waiter->replied.wait_for(lock, kSettleTimeout, [&] { return waiter->waiting == 0; });
}

} // namespace

// The static is computed once, and other threads calling meanwhile wait for it. A failure is kept
// too: with vp8enc and vp8dec absent, each call returns "GStreamer elements missing: vp8enc,
// vp8dec" until the process restarts.
QString ensureInitialised() {
    static const QString problem = [] {
        GError* error = nullptr;
        if (!gst_init_check(nullptr, nullptr, &error)) {
            const QString text = QString::fromUtf8(error ? error->message : "unknown error");
            g_clear_error(&error);
            return QStringLiteral("GStreamer did not start: ") + text;
        }
        QStringList missing;
        for (const char* name : kRequiredElements) {
            if (GstElementFactory* factory = gst_element_factory_find(name))
                gst_object_unref(factory);
            else
                missing << QString::fromLatin1(name);
        }
        if (!missing.isEmpty())
            return QStringLiteral("GStreamer elements missing: ") +
                   missing.join(QStringLiteral(", "));
        return QString();
    }();
    return problem;
}

void prepareCertificate() {
    static std::once_flag prepared;
    // A failed initialisation also uses up the one run; later calls do not try again.
    std::call_once(prepared, [] {
        if (!ensureInitialised().isEmpty())
            return;
        // The first DTLS element of the process makes the certificate that all later ones
        // share; making one of each element loads the plugins that a session needs.
        for (const char* name : kRequiredElements) {
            // A new element is floating; sinking the reference and dropping it frees the element
            // while its plugin stays loaded.
            if (GstElement* element = gst_element_factory_make(name, nullptr))
                gst_object_unref(gst_object_ref_sink(element));
        }
    });
}

void runOnWorker(std::function<void()> work) {
    worker().post(std::move(work));
}

bool onWorker() {
    return worker().isCurrent();
}

bool Mailbox::post(std::function<void()> closure) {
    // Held until the closure is queued, so close() waits for a post in progress. Once close() has
    // returned, no thread uses `m_target` any more and the object can be destroyed.
    std::lock_guard lock(m_mutex);
    if (!m_target)
        return false;
    QMetaObject::invokeMethod(m_target, std::move(closure), Qt::QueuedConnection);
    return true;
}

void Mailbox::close() {
    std::lock_guard lock(m_mutex);
    m_target = nullptr;
}

// The handle takes over the caller's reference, so the caller must not unref the pipeline. The
// custom deleter runs on whichever thread drops the last handle.
PipelineHandle adoptPipeline(GstElement* pipeline) {
    return PipelineHandle(pipeline, [](GstElement* p) {
        auto stopAndFree = [p] {
            // The order matters: pending webrtcbin tasks finish first, then the state goes to
            // NULL, which GStreamer requires before an element is freed.
            settleWebrtcbins(p);
            gst_element_set_state(p, GST_STATE_NULL);
            gst_object_unref(p);
        };
        // On the worker it runs at once, so the camera is closed by the time the handle is gone.
        // Elsewhere it is queued behind earlier work, and the raw pointer stays valid because its
        // reference is dropped only there.
        if (onWorker())
            stopAndFree();
        else
            runOnWorker(stopAndFree);
    });
}

// The bus owns the function and deletes it when it goes. `onMessage` must not capture a
// PipelineHandle: the pipeline would then keep itself alive through its own bus.
void handleBusMessages(GstElement* pipeline, std::function<void(GstMessage*)> onMessage) {
    using F = std::function<void(GstMessage*)>;
    Ref<GstBus> bus(gst_element_get_bus(pipeline));
    gst_bus_set_sync_handler(bus.get(), &onBusMessage,
                             new F([onMessage = std::move(onMessage)](GstMessage* m) {
                                 lowerPriorityOfEnteringThread(m);
                                 onMessage(m);
                             }),
                             &deleteFunction<F>);
}

// An error "Device busy" from the element "camera" reads "camera: Device busy". Other message
// types have no error to parse and give their type name, such as "eos". The debug text is
// allocated by the parser and freed unused.
QString messageText(GstMessage* message) {
    GError* error = nullptr;
    gchar* debug = nullptr;
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR)
        gst_message_parse_error(message, &error, &debug);
    else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_WARNING)
        gst_message_parse_warning(message, &error, &debug);
    QString text = QString::fromUtf8(error ? error->message : GST_MESSAGE_TYPE_NAME(message));
    if (GST_MESSAGE_SRC(message))
        text = QString::fromUtf8(GST_OBJECT_NAME(GST_MESSAGE_SRC(message))) + QStringLiteral(": ") +
               text;
    g_clear_error(&error);
    g_free(debug);
    return text;
}

void prepareIceAgent(GstElement* webrtcbin) {
    GstObject* agent = nullptr;
    g_object_get(webrtcbin, "ice-agent", &agent, nullptr);
    Ref<GstObject> ice(agent);
    if (!ice)
        return;
    // Properties and signals are looked up before use because they depend on the installed agent;
    // where one is absent, that step is skipped. The ICE object wraps the inner agent, which is
    // the one that has "upnp".
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice.get()), "agent")) {
        GObject* nice = nullptr;
        g_object_get(ice.get(), "agent", &nice, nullptr);
        if (nice && g_object_class_find_property(G_OBJECT_GET_CLASS(nice), "upnp"))
            g_object_set(nice, "upnp", FALSE, nullptr);
        if (nice)
            g_object_unref(nice);
    }
    if (!g_signal_lookup("add-local-ip-address", G_OBJECT_TYPE(ice.get())))
        return;
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        const auto flags = iface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) ||
            !flags.testFlag(QNetworkInterface::IsRunning))
            continue;
        for (const QNetworkAddressEntry& entry : iface.addressEntries()) {
            const QHostAddress ip = entry.ip();
            // Link-local IPv6 needs a scope that a candidate cannot carry.
            if (ip.isNull() || ip.isMulticast() || ip.isLinkLocal())
                continue;
            // The signal returns a value and needs somewhere to put it; the result is not used, so
            // one refused address does not stop the rest.
            gboolean added = FALSE;
            g_signal_emit_by_name(ice.get(), "add-local-ip-address",
                                  ip.toString().toUtf8().constData(), &added);
        }
    }
}

QString stunServerForWebrtcbin(const QString& stunServer) {
    if (!Deployment::isStunUrl(stunServer))
        return {};
    return QStringLiteral("stun://") + stunServer.mid(int(std::strlen("stun:")));
}

QString enumNick(GType type, int value) {
    // The class reference keeps the enum's table loaded, so the nick is copied before it is
    // released. A value without an entry gives its number, for example "42".
    auto* klass = static_cast<GEnumClass*>(g_type_class_ref(type));
    const GEnumValue* entry = g_enum_get_value(klass, value);
    const QString nick = entry ? QString::fromLatin1(entry->value_nick) : QString::number(value);
    g_type_class_unref(klass);
    return nick;
}

QString errorFromReply(GstPromise* promise) {
    // Blocks until the promise is settled; inside a makePromise() callback it already is.
    // Interrupted and expired promises both give "no reply".
    if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED)
        return QStringLiteral("no reply");
    const GstStructure* reply = gst_promise_get_reply(promise);
    // A reply without a structure counts as success, since a request with nothing to return may be
    // answered that way. The structure belongs to the promise and is not freed here.
    if (!reply || !gst_structure_has_field(reply, "error"))
        return {};
    GError* error = nullptr;
    gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
    const QString text = QString::fromUtf8(error ? error->message : "unknown error");
    g_clear_error(&error);
    return text;
}

PromiseSdp sdpFromReply(GstPromise* promise, const char* field) {
    // Checked first because a reply may only be read from a promise that was answered.
    if (const QString error = errorFromReply(promise); !error.isEmpty())
        return {{}, error};
    const GstStructure* reply = gst_promise_get_reply(promise);
    GstWebRTCSessionDescription* description = nullptr;
    if (!reply ||
        !gst_structure_get(reply, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description,
                           nullptr) ||
        !description)
        return {{}, QStringLiteral("the reply has no %1").arg(QLatin1String(field))};
    gchar* text = gst_sdp_message_as_text(description->sdp);
    // Both the description and its text are allocated for this call, so the text is copied into
    // the result before the two are freed.
    PromiseSdp result{QString::fromUtf8(text), {}};
    g_free(text);
    gst_webrtc_session_description_free(description);
    return result;
}

// The caller owns the returned reference and has to unref it. `onReply` and what it captures live
// until the promise is freed, not just until the reply.
GstPromise* makePromise(std::function<void(GstPromise*)> onReply) {
    using F = std::function<void(GstPromise*)>;
    return gst_promise_new_with_change_func(&onPromiseChanged, new F(std::move(onReply)),
                                            &deleteFunction<F>);
}

} // namespace lumora::gst
