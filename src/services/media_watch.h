#pragma once

#include <QString>
#include <optional>

namespace lumora {

// Whether the video of a session reaches the sender, from the moment its connectivity checks
// succeed: the sender must secure the connection, and then report in its receiver reports that
// the video arrives, the highest sequence number it has received moving on. A session whose
// checks succeed but that carries nothing (a sender that kept the security of an earlier
// session, or one that went away without a word) ends instead of holding the camera.
class MediaWatch {
public:
    enum class Verdict {
        // Not yet secured or reported, still within the time it may take.
        waiting,
        flowing,
        // Not secured within the secure time.
        neverSecured,
        // Secured, but no report within the start time after that.
        neverStarted,
        // Reports moved once and then stood still for the silence time.
        stopped,
    };

    MediaWatch(int secureTimeoutMs, int startTimeoutMs, int silenceTimeoutMs)
        : m_secureTimeoutMs(secureTimeoutMs), m_startTimeoutMs(startTimeoutMs),
          m_silenceTimeoutMs(silenceTimeoutMs) {}

    // The connection was secured, `msSinceChecked` after the checks succeeded.
    void secured(qint64 msSinceChecked);

    // One look at the reports, `msSinceChecked` after the checks succeeded; `reported` is the
    // highest sequence number the sender reports, none before its first report.
    Verdict observe(qint64 msSinceChecked, std::optional<quint32> reported);

    // What the log says of a verdict that ends the stream.
    QString describe(Verdict verdict) const;

private:
    int m_secureTimeoutMs;
    int m_startTimeoutMs;
    int m_silenceTimeoutMs;
    std::optional<qint64> m_securedMs;
    std::optional<quint32> m_last;
    qint64 m_lastMoveMs = 0;
};

} // namespace lumora
