#pragma once

#include "render/chant/tonarix_render_service.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <functional>
#include <list>
#include <memory>

namespace lumora {

// The renderings of the chants on screen, shared by every painter for the life of the program.
// The painter looks a key up and, when it is missing, requests it: the rendering is made in the
// background, and changed() tells the projection to paint again when it is ready or has failed.
// A key is made once at a time and a failed key is never tried again. At most 24 renderings
// are kept; the one looked up least recently goes first. Used from the painting thread.
class TonarixRenderCache : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype kLimit = 24;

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

signals:
    // A requested rendering is ready or has failed.
    void changed();

private:
    void finish(const TonarixRenderKey& key, TonarixRenderResult result);

    using Entry = std::pair<TonarixRenderKey, std::shared_ptr<const TonarixRendering>>;
    Producer m_producer;
    std::list<Entry> m_order; // most recently used first
    QHash<TonarixRenderKey, std::list<Entry>::iterator> m_ready;
    QSet<TonarixRenderKey> m_pending;
    QHash<TonarixRenderKey, QString> m_failed;
};

} // namespace lumora
