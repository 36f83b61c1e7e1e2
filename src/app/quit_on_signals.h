#pragma once

#include <QObject>

class QSocketNotifier;

namespace lanternix {

// Ends the event loop the normal way on SIGTERM, SIGINT or SIGHUP (a service manager's stop,
// Ctrl-C, a closed terminal), so that the program gives back on its way out what it holds, the
// screensaver and DPMS among it. The handler only writes the signal's number to a socket pair;
// the event loop reads it and quits. A second signal of the same kind ends the program at once,
// as it would without this. One per process.
class QuitOnSignals : public QObject {
    Q_OBJECT
public:
    explicit QuitOnSignals(QObject* parent = nullptr);
    // Puts the default actions back.
    ~QuitOnSignals() override;

    // Whether the signals are caught; false when the socket pair could not be made.
    bool isActive() const { return m_notifier != nullptr; }

private:
    void onSignalPending();

    int m_fds[2] = {-1, -1};
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace lanternix
