/*
 * Picks one usable address of this machine from Qt's interface list.
 */
#include "services/local_address.h"

#include <QNetworkInterface>

namespace lumora {

std::optional<QString> firstLocalAddress() {
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        if (address.isLoopback() || address.isLinkLocal() || address.isNull())
            continue;
        QHostAddress plain = address;
        // An interface scope means nothing on another machine, so it is stripped.
        plain.setScopeId({});
        return plain.toString();
    }
    return std::nullopt;
}

} // namespace lumora
