#pragma once

#include "core/model/app_settings.h"
#include "core/model/projection_globals.h"

namespace lumora {

// The display parameters as this receiver shows them: the local settings may replace the
// sender's colours and take away highlight, chords and notation; they never add anything. Whether
// the text size adapts is the local setting's choice alone.
ProjectionGlobals applyReceiverDisplayFilters(const ProjectionGlobals& globals,
                                              const AppSettings& settings);

// With "border to clip" set, the sender's borders become the local clip margins.
AppSettings withBordersAsClip(AppSettings settings, const ProjectionGlobals& globals);

} // namespace lumora
