/*
 * Works out what this receiver draws from the sender's parameters and the local settings; both
 * functions edit a copy and return it, so the caller's objects stay as they were.
 */
#include "core/model/receiver_filters.h"

namespace lumora {

ProjectionGlobals applyReceiverDisplayFilters(const ProjectionGlobals& globals,
                                              const AppSettings& settings) {
    ProjectionGlobals result = globals;
    if (!settings.receiverUseServerColors) {
        result.bkColor = settings.effectiveBkColor();
        result.txtColor = settings.effectiveTxtColor();
        result.blankColor = settings.effectiveBlankColor();
        result.hiColor = settings.effectiveHiColor();
    }
    // These switches can only clear: when one is on, the sender's value passes through unchanged.
    if (!settings.receiverShowHighlight)
        result.wordToHighlight = 0;
    if (!settings.receiverUseAkkord)
        result.useAkkord = false;
    if (!settings.receiverUseKotta)
        result.useKotta = false;
    // Copied unconditionally, so the sender's autoResize is replaced even when its colours are
    // kept.
    result.autoResize = settings.projAutoSize;
    return result;
}

AppSettings withBordersAsClip(AppSettings settings, const ProjectionGlobals& globals) {
    if (settings.borderToClip) {
        settings.clipL = double(globals.borderL);
        settings.clipT = double(globals.borderT);
        settings.clipR = double(globals.borderR);
        settings.clipB = double(globals.borderB);
    }
    return settings;
}

} // namespace lumora
