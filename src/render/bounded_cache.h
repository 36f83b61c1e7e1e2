#pragma once

#include <QHash>
#include <QString>
#include <deque>
#include <utility>

namespace lumora {

// A map that holds at most `limit` entries: once over the limit it forgets the entry inserted
// earliest. Lookups do not refresh an entry (first in, first out). Keys are strings, or small
// value types with a qHash. Used from the painting thread only.
template <typename Value, typename Key = QString> class BoundedCache {
public:
    explicit BoundedCache(qsizetype limit) : m_limit(limit < 1 ? 1 : limit) {}

    // The value stored under `key`, or null. The pointer is valid until the next insert.
    const Value* find(const Key& key) const {
        const auto it = m_entries.constFind(key);
        return it == m_entries.cend() ? nullptr : &it.value();
    }

    // Stores `value` under `key`; a key already present keeps its place in the order.
    void insert(const Key& key, Value value) {
        const auto it = m_entries.find(key);
        if (it != m_entries.end()) {
            it.value() = std::move(value);
            return;
        }
        m_entries.insert(key, std::move(value));
        m_order.push_back(key);
        while (m_entries.size() > m_limit) {
            m_entries.remove(m_order.front());
            m_order.pop_front();
        }
    }

    qsizetype size() const { return m_entries.size(); }
    qsizetype limit() const { return m_limit; }
    bool contains(const Key& key) const { return m_entries.contains(key); }
    void clear() {
        m_entries.clear();
        m_order.clear();
    }

private:
    QHash<Key, Value> m_entries;
    std::deque<Key> m_order;
    qsizetype m_limit;
};

} // namespace lumora
