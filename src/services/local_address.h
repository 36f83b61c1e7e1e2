#pragma once

#include <QString>
#include <optional>

namespace lumora {

// The address a sender on the local network would use to reach this machine: the first address,
// in the order the system lists its interfaces, that is neither loopback nor link-local. None
// when there is no such address.
std::optional<QString> firstLocalAddress();

} // namespace lumora
