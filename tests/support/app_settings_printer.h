#pragma once

#include "core/model/app_settings.h"
#include "core/model/stage_settings.h"

#include <ostream>

namespace lumora {
// Readable failure output for whole settings records (the relay password stays out of it).
inline void PrintTo(const AppSettings& settings, std::ostream* os) {
    *os << settings.describe().toStdString();
}
// A stage as the receiver settings it is drawn with.
inline void PrintTo(const StageSettings& stage, std::ostream* os) {
    *os << "Stage as " << stage.displaySettings().describe().toStdString();
}
} // namespace lumora
