#pragma once

#include "core/wire/projection_packet.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace lanternix::test {

// The receiver's health, watched from a connection of its own as a sender's would be: a question
// for the screen size every 50 ms, and the longest any question waited for its answer (one that
// has not been answered yet counts from when it was asked). On a thread of its own, so that it
// goes on while the test sends.
class HealthProbe {
public:
    using Clock = std::chrono::steady_clock;

    explicit HealthProbe(quint16 port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        m_connected =
            ::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        if (m_connected)
            m_thread = std::thread([this] { run(); });
    }
    ~HealthProbe() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_fd);
    }

    bool connected() const { return m_connected; }
    // The longest wait since the last reset, in milliseconds.
    qint64 worstMs() {
        std::lock_guard guard(m_lock);
        return std::max(m_worst, pendingMs(Clock::now()));
    }
    qint64 answers() {
        std::lock_guard guard(m_lock);
        return m_answers;
    }
    void reset() {
        std::lock_guard guard(m_lock);
        m_worst = 0;
    }

private:
    qint64 pendingMs(Clock::time_point now) const {
        return m_asked.empty()
                   ? 0
                   : std::chrono::duration_cast<std::chrono::milliseconds>(now - m_asked.front())
                         .count();
    }

    void run() {
        const QByteArray ask = lumora::encodeProjectionPacket(int(lumora::PacketType::AskSize), {});
        lumora::ProjectionPacketParser parser;
        Clock::time_point nextAsk = Clock::now();
        while (!m_stop) {
            const Clock::time_point now = Clock::now();
            if (now >= nextAsk) {
                {
                    std::lock_guard guard(m_lock);
                    m_asked.push_back(now);
                }
                if (::send(m_fd, ask.constData(), size_t(ask.size()), MSG_NOSIGNAL) < 0)
                    return;
                nextAsk = now + std::chrono::milliseconds(50);
            }
            pollfd readable{m_fd, POLLIN, 0};
            if (::poll(&readable, 1, 10) <= 0)
                continue;
            char buffer[4096];
            const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (got <= 0)
                return;
            for (const lumora::ProjectionPacket& p : parser.addChunk(QByteArrayView(buffer, got))) {
                if (p.type != int(lumora::PacketType::ScreenSize))
                    continue;
                std::lock_guard guard(m_lock);
                if (m_asked.empty())
                    continue;
                m_worst = std::max(m_worst, pendingMs(Clock::now()));
                m_asked.pop_front();
                ++m_answers;
            }
        }
    }

    int m_fd = -1;
    bool m_connected = false;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::deque<Clock::time_point> m_asked;
    qint64 m_worst = 0;
    qint64 m_answers = 0;
    std::thread m_thread;
};

} // namespace lanternix::test
