#include "app/logo_ticker.h"

namespace lumora {

TimerLogoTicker::TimerLogoTicker() {
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
        // A copy: the tick may stop or restart this ticker, replacing the callback mid-call.
        const auto onTick = m_onTick;
        if (onTick)
            onTick();
    });
}

void TimerLogoTicker::start(int intervalMs, std::function<void()> onTick) {
    m_onTick = std::move(onTick);
    m_timer.start(intervalMs);
}

void TimerLogoTicker::stop() {
    m_timer.stop();
    m_onTick = nullptr;
}

bool TimerLogoTicker::isRunning() const {
    return m_timer.isActive();
}

} // namespace lumora
