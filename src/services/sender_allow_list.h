#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>
#include <utility>

namespace lumora {

// Which peers may connect to the local-network server: single addresses and CIDR ranges, IPv4
// or IPv6. An empty list lets everyone in. A list that was given but holds no usable entry lets
// no one in: a mistyped range must not open the receiver to the whole network.
class SenderAllowList {
public:
    struct Parsed;

    // Each entry is an address ("192.168.1.20") or a range ("192.168.1.0/24", "fd00::/8"),
    // blanks around it ignored. Never fails: unusable entries are returned beside the list.
    static Parsed parse(const QStringList& entries);

    // Everyone may connect.
    bool isOpen() const { return !m_restricted; }
    // An IPv4 peer seen through an IPv6 socket (::ffff:a.b.c.d) counts as its IPv4 address.
    bool allows(const QHostAddress& peer) const;
    // The ranges as they are applied, for the log: "everyone" when open.
    QString describe() const;

private:
    bool m_restricted = false;
    QList<std::pair<QHostAddress, int>> m_ranges;
};

struct SenderAllowList::Parsed {
    SenderAllowList list;
    // The entries that are neither an address nor a range, as written.
    QStringList rejected;
};

} // namespace lumora
