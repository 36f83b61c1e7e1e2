#pragma once

#include "render/bounded_cache.h"
#include "render/chant/tonarix_render_service.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <functional>
#include <list>
#include <memory>
#include <optional>

namespace lumora {

// The renderings of the chants on screen, shared by every painter for the life of the program.
// The painter looks a key up and, when it is missing, requests it: the rendering is made in the
// background, and changed() tells the projection to paint again when it is ready or has failed.
// A key is made once at a time, and a failed key is not tried again while it is among the last
// 256 that failed: they are kept as digests of what the key holds, not as the (possibly huge)
// source itself. At most 24 renderings are kept, holding at most 64 MiB together (the newest
// is kept whatever it holds); the one looked up least recently goes first. Used from the
// painting thread.
class TonarixRenderCache : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype kLimit = 24;
    // Two of the largest renderings the engine makes (about 25 MiB each), so that the
    // projection and the musicians' screen never push each other's chant out.
    static constexpr qsizetype kReadyBytes = qsizetype(64) * 1024 * 1024;
    static constexpr qsizetype kFailedLimit = 256;
    // A failure's text is kept up to this many characters.
    static constexpr qsizetype kFailureTextLimit = 500;

    using Done = std::function<void(TonarixRenderResult)>;
    // Makes the rendering of a key without blocking the caller and calls `done` once with the
    // outcome, from any thread.
    using Producer = std::function<void(const TonarixRenderKey&, Done)>;

    explicit TonarixRenderCache(Producer producer, QObject* parent = nullptr);

    // The cache the projection uses, filled by the engine's background thread.
    static TonarixRenderCache& instance();

    // The rendering of `key`, now the most recently used; null when it is not ready.
    std::shared_ptr<const TonarixRendering> lookup(const TonarixRenderKey& key);
    // Starts the rendering of `key` unless it is ready, being made, or failed before.
    void request(const TonarixRenderKey& key);

    bool isPending(const TonarixRenderKey& key) const { return m_pending.contains(key); }
    bool hasPending() const { return !m_pending.isEmpty(); }
    // The error a key failed with, if it did.
    std::optional<QString> failure(const TonarixRenderKey& key) const;
    qsizetype readyCount() const { return m_ready.size(); }
    qsizetype readyBytes() const { return m_readyBytes; }
    qsizetype failedCount() const { return m_failed.size(); }

    // What identifies a key among the failed ones: a digest of everything it holds.
    static QByteArray digest(const TonarixRenderKey& key);

signals:
    // A requested rendering is ready or has failed.
    void changed();

private:
    void finish(const TonarixRenderKey& key, TonarixRenderResult result);
    // The digest of the key asked about last is kept: a frame painted again asks again.
    const QByteArray& digestOf(const TonarixRenderKey& key) const;

    using Entry = std::pair<TonarixRenderKey, std::shared_ptr<const TonarixRendering>>;
    Producer m_producer;
    std::list<Entry> m_order; // most recently used first
    QHash<TonarixRenderKey, std::list<Entry>::iterator> m_ready;
    qsizetype m_readyBytes = 0;
    QSet<TonarixRenderKey> m_pending;
    // Digest to failure text, oldest failure forgotten first.
    BoundedCache<QString, QByteArray> m_failed{kFailedLimit};
    mutable std::optional<std::pair<TonarixRenderKey, QByteArray>> m_lastDigest;
};

} // namespace lumora
