#pragma once

#include <QHash>
#include <QString>
#include <deque>
#include <functional>
#include <limits>
#include <utility>

namespace lumora {

// A map that holds at most `limit` entries and, when given a way to weigh them, at most
// `maxBytes` of them: once over either it forgets the entry inserted earliest, down to the
// newest, which stays whatever it weighs. Lookups do not refresh an entry (first in, first out).
// Keys are compared whole, so a key type needs `operator==` and a `qHash` overload. Used from the
// painting thread only.
template <typename Value, typename Key = QString> class BoundedCache {
public:
    // About the memory an entry holds, its key included.
    using Weigher = std::function<qsizetype(const Key&, const Value&)>;

    explicit BoundedCache(qsizetype limit,
                          qsizetype maxBytes = std::numeric_limits<qsizetype>::max(),
                          Weigher weigh = {})
        : m_limit(limit < 1 ? 1 : limit), m_maxBytes(maxBytes), m_weigh(std::move(weigh)) {}

    // The value stored under `key`, or null. The pointer is valid until the next insert.
    const Value* find(const Key& key) const {
        const auto it = m_entries.constFind(key);
        return it == m_entries.cend() ? nullptr : &it.value().value;
    }

    // Stores `value` under `key`; a key already present keeps its place in the order.
    void insert(const Key& key, Value value) {
        const qsizetype bytes = m_weigh ? m_weigh(key, value) : 0;
        const auto it = m_entries.find(key);
        if (it != m_entries.end()) {
            m_bytes += bytes - it.value().bytes;
            it.value() = Entry{std::move(value), bytes};
        } else {
            m_entries.insert(key, Entry{std::move(value), bytes});
            m_order.push_back(key);
            m_bytes += bytes;
        }
        while (m_entries.size() > m_limit || (m_bytes > m_maxBytes && m_entries.size() > 1)) {
            const auto oldest = m_entries.constFind(m_order.front());
            m_bytes -= oldest.value().bytes;
            m_entries.erase(oldest);
            m_order.pop_front();
        }
    }

    qsizetype size() const { return m_entries.size(); }
    qsizetype limit() const { return m_limit; }
    // What the entries weigh together; 0 without a weigher.
    qsizetype bytes() const { return m_bytes; }
    qsizetype maxBytes() const { return m_maxBytes; }
    bool contains(const Key& key) const { return m_entries.contains(key); }
    void clear() {
        m_entries.clear();
        m_order.clear();
        m_bytes = 0;
    }

private:
    struct Entry {
        Value value;
        qsizetype bytes = 0;
    };
    QHash<Key, Entry> m_entries;
    std::deque<Key> m_order;
    qsizetype m_limit;
    qsizetype m_maxBytes;
    Weigher m_weigh;
    qsizetype m_bytes = 0;
};

} // namespace lumora
