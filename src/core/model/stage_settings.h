#pragma once

#include "core/model/app_settings.h"
#include "core/model/color.h"

namespace lumora {

// The musicians' screen: which of the sender's display parameters it obeys, its own colours, and
// how its picture sits on its own screen. Independent of the projection's settings, so the band
// may see chords and notation that the congregation's screen leaves out. Like the receiver's own
// filters these only ever remove or replace what the sender asked for.
struct StageSettings {
    bool useServerColors = true;
    bool showHighlight = true;
    bool useAkkord = true;
    bool useKotta = true;
    bool projAutoSize = true;
    Color bkColor = AppSettings::defaultBkColor;
    Color txtColor = AppSettings::defaultTxtColor;
    Color blankColor = AppSettings::defaultBlankColor;
    Color hiColor = AppSettings::defaultHiColor;
    double clipL = 0.0;
    double clipT = 0.0;
    double clipR = 0.0;
    double clipB = 0.0;
    bool mirror = false;
    // Kept as stored; the painter reduces it modulo 4.
    int rotateQuarterTurns = 0;

    // The local settings the stage screen is drawn with: a receiver whose filters, colours,
    // margins, mirroring, rotation and text sizing are these, and everything else the built-in
    // default. The sender's borders never become the stage's margins.
    AppSettings displaySettings() const;

    friend bool operator==(const StageSettings&, const StageSettings&) = default;
};

} // namespace lumora
