#pragma once

#include <QTimer>
#include <functional>

namespace lumora {

// The periodic clock of the logo animation. One tick source at a time: start() replaces a
// running one. Tests use a fake that ticks when told to.
class LogoTicker {
public:
    virtual ~LogoTicker() = default;

    virtual void start(int intervalMs, std::function<void()> onTick) = 0;
    // The callback is not called again after stop(), even from inside a tick.
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
};

// Ticks on the event loop with a precise timer, so the animation keeps an even pace.
class TimerLogoTicker : public LogoTicker {
public:
    TimerLogoTicker();

    void start(int intervalMs, std::function<void()> onTick) override;
    void stop() override;
    bool isRunning() const override;

private:
    QTimer m_timer;
    std::function<void()> m_onTick;
};

} // namespace lumora
