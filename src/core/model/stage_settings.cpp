#include "core/model/stage_settings.h"

namespace lumora {

AppSettings StageSettings::displaySettings() const {
    AppSettings s;
    s.receiverUseServerColors = useServerColors;
    s.receiverShowHighlight = showHighlight;
    s.receiverUseAkkord = useAkkord;
    s.receiverUseKotta = useKotta;
    s.projAutoSize = projAutoSize;
    s.bkColor = bkColor;
    s.txtColor = txtColor;
    s.blankColor = blankColor;
    s.hiColor = hiColor;
    s.clipL = clipL;
    s.clipT = clipT;
    s.clipR = clipR;
    s.clipB = clipB;
    s.mirror = mirror;
    s.rotateQuarterTurns = rotateQuarterTurns;
    return s;
}

} // namespace lumora
