#include "render/chant/tonarix_render_cache.h"

#include "render/chant/tonarix_render_thread.h"

#include <QPointer>

namespace lumora {

TonarixRenderCache::TonarixRenderCache(Producer producer, QObject* parent)
    : QObject(parent), m_producer(std::move(producer)) {}

TonarixRenderCache& TonarixRenderCache::instance() {
    static TonarixRenderCache cache([](const TonarixRenderKey& key, Done done) {
        TonarixRenderThread::shared().render(key, std::move(done));
    });
    return cache;
}

std::shared_ptr<const TonarixRendering> TonarixRenderCache::lookup(const TonarixRenderKey& key) {
    const auto it = m_ready.constFind(key);
    if (it == m_ready.cend())
        return nullptr;
    m_order.splice(m_order.begin(), m_order, it.value());
    return it.value()->second;
}

void TonarixRenderCache::request(const TonarixRenderKey& key) {
    if (m_ready.contains(key) || m_pending.contains(key) || m_failed.contains(key))
        return;
    m_pending.insert(key);
    QPointer<TonarixRenderCache> self(this);
    m_producer(key, [self, key](TonarixRenderResult result) {
        if (!self)
            return;
        // Back on the cache's thread, after the call that started it has returned.
        QMetaObject::invokeMethod(
            self.data(),
            [self, key, result = std::move(result)]() mutable {
                if (self)
                    self->finish(key, std::move(result));
            },
            Qt::QueuedConnection);
    });
}

std::optional<QString> TonarixRenderCache::failure(const TonarixRenderKey& key) const {
    const auto it = m_failed.constFind(key);
    if (it == m_failed.cend())
        return std::nullopt;
    return it.value();
}

void TonarixRenderCache::finish(const TonarixRenderKey& key, TonarixRenderResult result) {
    if (!m_pending.remove(key))
        return; // called twice by a faulty producer
    if (result.rendering) {
        m_order.emplace_front(
            key, std::make_shared<const TonarixRendering>(std::move(*result.rendering)));
        m_ready.insert(key, m_order.begin());
        while (m_ready.size() > kLimit) {
            m_ready.remove(m_order.back().first);
            m_order.pop_back();
        }
    } else {
        m_failed.insert(key, result.error);
    }
    emit changed();
}

} // namespace lumora
