/*
 * Turns elapsed time and the sender's highest reported sequence number into a verdict, against one
 * limit at a time: securing, then the first report, then progress between reports. It has no clock
 * of its own; the caller supplies the times.
 */
#include "services/media_watch.h"

namespace lumora {

void MediaWatch::secured(qint64 msSinceChecked) {
    // Only the first call counts, so a repeat does not extend the start limit.
    if (!m_securedMs)
        m_securedMs = msSinceChecked;
}

MediaWatch::Verdict MediaWatch::observe(qint64 msSinceChecked, std::optional<quint32> reported) {
    // Any change counts as movement, even to a lower number; the first report always does, as
    // m_last is empty.
    if (reported && reported != m_last) {
        m_last = reported;
        m_lastMoveMs = msSinceChecked;
        return Verdict::flowing;
    }
    // With a 5000 ms limit and the last move at 12000, 16999 is still flowing and 17000 is
    // stopped.
    if (m_last)
        return msSinceChecked - m_lastMoveMs >= m_silenceTimeoutMs ? Verdict::stopped
                                                                   : Verdict::flowing;
    if (!m_securedMs)
        return msSinceChecked >= m_secureTimeoutMs ? Verdict::neverSecured : Verdict::waiting;
    return msSinceChecked - *m_securedMs >= m_startTimeoutMs ? Verdict::neverStarted
                                                             : Verdict::waiting;
}

QString MediaWatch::describe(Verdict verdict) const {
    const auto seconds = [](int ms) { return QString::number(ms / 1000.0, 'g', 3); };
    switch (verdict) {
    case Verdict::neverSecured:
        return QStringLiteral("connected, but the sender did not secure the connection within %1 s")
            .arg(seconds(m_secureTimeoutMs));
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
