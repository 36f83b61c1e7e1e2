/*
 * Turns SIGTERM, SIGINT and SIGHUP into an ordinary end of the Qt event loop. The handler only
 * writes the signal's number as one byte into a socket pair; a notifier on the other end wakes the
 * event loop, where logging and quitting are allowed. The constructor opens the pair, publishes
 * the write end in a global and only then installs the handlers; the destructor undoes this in
 * reverse order.
 */
#include "app/quit_on_signals.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lanternix {

namespace {

Q_LOGGING_CATEGORY(lcSignals, "lanternix.app")

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Written by the handler, read by nothing else.
volatile std::sig_atomic_t g_writeFd = -1;

extern "C" void onSignal(int number) {
    // write can change errno while the interrupted code is about to read its own value, so the old
    // one is put back.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    // Nothing but async-signal-safe calls here; a full pipe means a quit is already pending.
    [[maybe_unused]] const ssize_t written = ::write(g_writeFd, &byte, 1);
    errno = saved;
}

const char* signalName(int number) {
    switch (number) {
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "a signal";
    }
}

} // namespace

QuitOnSignals::QuitOnSignals(QObject* parent) : QObject(parent) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_fds) != 0) {
        qCWarning(lcSignals) << "cannot catch stop signals: no socket pair; a stop ends the "
                                "program without giving the screen settings back";
        m_fds[0] = m_fds[1] = -1;
        return;
    }
    // The handler must never block.
    ::fcntl(m_fds[1], F_SETFL, ::fcntl(m_fds[1], F_GETFL) | O_NONBLOCK);
    // Set before the handlers are installed, so that no signal finds the descriptor still at -1.
    g_writeFd = m_fds[1];
    m_notifier = new QSocketNotifier(m_fds[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitOnSignals::onSignalPending);

    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls go on; the second signal of a kind takes its default action.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (int number : kSignals)
        ::sigaction(number, &action, nullptr);
}

QuitOnSignals::~QuitOnSignals() {
    // Without a notifier the constructor stopped early, with no handler installed and no
    // descriptor open.
    if (!m_notifier)
        return;
    for (int number : kSignals)
        ::signal(number, SIG_DFL);
    g_writeFd = -1;
    ::close(m_fds[0]);
    ::close(m_fds[1]);
}

void QuitOnSignals::onSignalPending() {
    unsigned char byte = 0;
    // Takes one byte per wake-up; the byte of a second kind of signal stays in the socket and
    // wakes the notifier again if the loop still runs.
    if (::read(m_fds[0], &byte, 1) != 1)
        return;
    qCInfo(lcSignals).noquote() << QStringLiteral("%1 received: ending the normal way")
                                       .arg(QLatin1String(signalName(byte)));
    QCoreApplication::quit();
}

} // namespace lanternix
