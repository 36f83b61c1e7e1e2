/*
 * Turns the configured entries into IPv4 ranges and checks peers against them. parse() sorts each
 * non-blank entry into the applied ranges, the rejected ones or the IPv6 ones; problems() words
 * the last two for the log. Both the ranges and the peer pass through plain(), so the IPv6-mapped
 * and the dotted form of an address compare as equals.
 */
#include "services/sender_allow_list.h"

namespace lumora {

namespace {

QHostAddress plain(const QHostAddress& address) {
    // toIPv4Address() also reports success for an address that is IPv4 already, hence the second
    // test on the protocol.
    bool isMappedV4 = false;
    const quint32 v4 = address.toIPv4Address(&isMappedV4);
    if (isMappedV4 && address.protocol() == QAbstractSocket::IPv6Protocol)
        return QHostAddress(v4);
    return address;
}

} // namespace

SenderAllowList::Parsed SenderAllowList::parse(const QStringList& entries) {
    Parsed result;
    for (const QString& raw : entries) {
        const QString entry = raw.trimmed();
        if (entry.isEmpty())
            continue;
        // Set before the entry is judged: a list holding only unusable entries must end up
        // restricted with no ranges, which allows() turns into a refusal.
        result.list.m_restricted = true;
        // A bare address is a range of one.
        const QString range =
            entry.contains(QLatin1Char('/'))
                ? entry
                : entry + (entry.contains(QLatin1Char(':')) ? QStringLiteral("/128")
                                                            : QStringLiteral("/32"));
        const std::pair<QHostAddress, int> subnet = QHostAddress::parseSubnet(range);
        if (subnet.first.isNull() || subnet.second < 0) {
            result.rejected << entry;
            continue;
        }
        auto [network, prefix] = subnet;
        // An IPv4 range written in its IPv6-mapped form applies to IPv4 peers; one wider than
        // the mapped addresses is an IPv6 range.
        if (network.protocol() == QAbstractSocket::IPv6Protocol && prefix >= 96 &&
            plain(network).protocol() == QAbstractSocket::IPv4Protocol) {
            network = plain(network);
            prefix -= 96;
        }
        if (network.protocol() != QAbstractSocket::IPv4Protocol) {
            result.ipv6 << entry;
            continue;
        }
        result.list.m_ranges.append({network, prefix});
    }
    return result;
}

QStringList SenderAllowList::Parsed::problems() const {
    QStringList lines;
    for (const QString& entry : rejected)
        lines << QStringLiteral("\"%1\" is neither an IPv4 address nor a range (such as "
                                "192.168.1.0/24); it lets no one in")
                     .arg(entry);
    for (const QString& entry : ipv6)
        lines << QStringLiteral("\"%1\" is IPv6, and senders connect over IPv4 only; it lets "
                                "no one in")
                     .arg(entry);
    return lines;
}

bool SenderAllowList::allows(const QHostAddress& peer) const {
    if (!m_restricted)
        return true;
    const QHostAddress address = plain(peer);
    for (const auto& [network, prefix] : m_ranges) {
        if (address.isInSubnet(network, prefix))
            return true;
    }
    return false;
}

QString SenderAllowList::describe() const {
    if (!m_restricted)
        return QStringLiteral("everyone");
    // Restricted with no ranges is the case where every entry given was unusable.
    if (m_ranges.isEmpty())
        return QStringLiteral("no one");
    QStringList parts;
    for (const auto& [network, prefix] : m_ranges)
        parts << network.toString() + QLatin1Char('/') + QString::number(prefix);
    return parts.join(QStringLiteral(", "));
}

} // namespace lumora
