#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>
#include <utility>

namespace lumora {

// Which peers may connect to the local-network server: single IPv4 addresses and CIDR ranges.
// The server listens on IPv4 only, so an IPv6 entry could never match a sender; it is left out
// and reported, like an entry that is no address at all. An empty list lets everyone in. A list
// that was given but holds no usable entry lets no one in: a mistyped range must not open the
// receiver to the whole network.
class SenderAllowList {
public:
    struct Parsed;

    // Each entry is an IPv4 address ("192.168.1.20") or range ("192.168.1.0/24"), also in its
    // IPv6-mapped form ("::ffff:10.0.0.0/104"), blanks around it ignored. Never fails: unusable
    // entries are returned beside the list.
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
    // The IPv6 addresses and ranges, as written.
    QStringList ipv6;

    // One line for the log per entry left out, saying why.
    QStringList problems() const;
};

} // namespace lumora
