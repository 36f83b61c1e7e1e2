#pragma once

#include "core/model/app_settings.h"

#include <ostream>

namespace lumora {
// Readable failure output for whole settings records (the relay password stays out of it).
inline void PrintTo(const AppSettings& settings, std::ostream* os) {
    *os << settings.describe().toStdString();
}
} // namespace lumora
