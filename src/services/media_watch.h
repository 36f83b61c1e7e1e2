#pragma once

#include <QString>
#include <optional>

namespace lumora {

// Whether the video of a connected session reaches the sender, judged from the sender's own
// receiver reports: the highest sequence number it says it has received must move. A session
// whose connection is up but whose sender receives nothing (a sender that kept the security of
// an earlier session, or one that went away without a word) ends instead of holding the camera.
class MediaWatch {
public:
    enum class Verdict {
        // Nothing reported yet, still within the time the first report may take.
        waiting,
        flowing,
        // No report within the start time after connecting.
        neverStarted,
        // Reports moved once and then stood still for the silence time.
        stopped,
    };

    MediaWatch(int startTimeoutMs, int silenceTimeoutMs)
        : m_startTimeoutMs(startTimeoutMs), m_silenceTimeoutMs(silenceTimeoutMs) {}

    // One look at the reports, `msSinceConnected` after the connection came up; `reported` is
    // the highest sequence number the sender reports, none before its first report.
    Verdict observe(qint64 msSinceConnected, std::optional<quint32> reported);

    // What the log says of a verdict that ends the stream.
    QString describe(Verdict verdict) const;

private:
    int m_startTimeoutMs;
    int m_silenceTimeoutMs;
    std::optional<quint32> m_last;
    qint64 m_lastMoveMs = 0;
};

} // namespace lumora
