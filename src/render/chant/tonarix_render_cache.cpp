/*
 * Keeps finished renderings in a list ordered by use, with a hash of iterators into it, and tracks
 * the keys being made and those that failed beside it. A key passes from request() to the
 * producer, whose answer comes back as a queued call to finish(); that files it as ready or
 * failed, or just forgets it when dropped, and emits changed(). The containers have no lock, so
 * calls belong on the thread the cache lives on.
 */
#include "render/chant/tonarix_render_cache.h"

#include "render/chant/tonarix_render_thread.h"

#include <QCryptographicHash>
#include <QPointer>
#include <cstring>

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
    // Splicing relinks the node without copying it, so the iterators held in m_ready stay valid.
    m_order.splice(m_order.begin(), m_order, it.value());
    return it.value()->second;
}

QByteArray TonarixRenderCache::digest(const TonarixRenderKey& key) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const auto addNumber = [&hash](double value) {
        char bytes[sizeof value];
        std::memcpy(bytes, &value, sizeof value);
        hash.addData(QByteArrayView(bytes, sizeof bytes));
    };
    // Every part with its length first, so that no two keys run together alike.
    const auto addText = [&](const QString& text) {
        addNumber(double(text.size()));
        hash.addData(QByteArrayView(reinterpret_cast<const char*>(text.constData()),
                                    text.size() * qsizetype(sizeof(QChar))));
    };
    addText(key.source);
    addNumber(key.width);
    addNumber(key.height);
    addNumber(key.style.fontSize);
    addNumber(key.style.staffSpaceRatio);
    // The count comes first so that the end of the list cannot be confused with the fields after
    // it.
    addNumber(double(key.style.fontFamilies.size()));
    for (const QString& family : key.style.fontFamilies)
        addText(family);
    addNumber(key.style.noteSpacing);
    addNumber(key.style.hideRepeatClef ? 1.0 : 0.0);
    addNumber(key.style.rowGapRatio);
    return hash.result();
}

const QByteArray& TonarixRenderCache::digestOf(const TonarixRenderKey& key) const {
    // Compares the whole key, so a digest is never reused for another one; the returned reference
    // holds until a different key is asked about.
    if (!m_lastDigest || !(m_lastDigest->first == key))
        m_lastDigest.emplace(key, digest(key));
    return m_lastDigest->second;
}

void TonarixRenderCache::request(const TonarixRenderKey& key) {
    // The failure test stands last because it may have to hash the whole source; ready and pending
    // keys never get that far.
    if (m_ready.contains(key) || m_pending.contains(key) || m_failed.contains(digestOf(key)))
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
    const QString* error = m_failed.find(digestOf(key));
    return error ? std::optional(*error) : std::nullopt;
}

void TonarixRenderCache::finish(const TonarixRenderKey& key, TonarixRenderResult result) {
    if (!m_pending.remove(key))
        return; // called twice by a faulty producer
    if (result.dropped) {
        // Not made, not failed: a frame still showing it asks again when it paints.
    } else if (result.rendering) {
        m_order.emplace_front(
            key, std::make_shared<const TonarixRendering>(std::move(*result.rendering)));
        m_ready.insert(key, m_order.begin());
        m_readyBytes += m_order.front().second->approximateBytes();
        // With 30 MiB each, a third rendering makes 90, so the oldest goes and 60 remain; a single
        // one of 100 stays.
        while (m_ready.size() > kLimit || (m_readyBytes > kReadyBytes && m_ready.size() > 1)) {
            m_readyBytes -= m_order.back().second->approximateBytes();
            // The key is read from the list node, so the hash entry has to go before the node
            // does.
            m_ready.remove(m_order.back().first);
            m_order.pop_back();
        }
    } else {
        m_failed.insert(digestOf(key), result.error.left(kFailureTextLimit));
    }
    // Sent after a drop too: the key is no longer pending, so a repaint can request it again.
    emit changed();
}

} // namespace lumora
