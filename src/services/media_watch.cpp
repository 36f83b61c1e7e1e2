#include "services/media_watch.h"

namespace lumora {

MediaWatch::Verdict MediaWatch::observe(qint64 msSinceConnected, std::optional<quint32> reported) {
    if (reported && reported != m_last) {
        m_last = reported;
        m_lastMoveMs = msSinceConnected;
        return Verdict::flowing;
    }
    if (!m_last)
        return msSinceConnected >= m_startTimeoutMs ? Verdict::neverStarted : Verdict::waiting;
    return msSinceConnected - m_lastMoveMs >= m_silenceTimeoutMs ? Verdict::stopped
                                                                 : Verdict::flowing;
}

QString MediaWatch::describe(Verdict verdict) const {
    const auto seconds = [](int ms) { return QString::number(ms / 1000.0, 'g', 3); };
    switch (verdict) {
    case Verdict::neverStarted:
        return QStringLiteral("connected, but no video reached the sender within %1 s")
            .arg(seconds(m_startTimeoutMs));
    case Verdict::stopped:
        return QStringLiteral("the sender has received no video for %1 s")
            .arg(seconds(m_silenceTimeoutMs));
    case Verdict::waiting:
    case Verdict::flowing:
        break;
    }
    return {};
}

} // namespace lumora
