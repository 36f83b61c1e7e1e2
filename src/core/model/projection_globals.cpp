#include "core/model/projection_globals.h"

namespace lumora {

ProjectionGlobals ProjectionGlobals::fromState(const RecStateRecord& r) const {
    return copyWith([&r](ProjectionGlobals& g) {
        g.bkColor = r.bkColor;
        g.txtColor = r.txtColor;
        g.blankColor = r.blankColor;
        g.hiColor = r.hiColor;
        g.fontSize = r.fontSize;
        g.titleSize = r.titleSize;
        g.leftIndent = r.leftIndent;
        g.spacing100 = r.spacing100;
        g.hKey = r.hKey;
        g.wordToHighlight = r.wordToHighlight;
        g.borderL = r.borderL;
        g.borderT = r.borderT;
        g.borderR = r.borderR;
        g.borderB = r.borderB;
        g.fontName = r.fontName;
        g.isBlankPic = r.isBlankPic;
        g.autoResize = r.autoResize;
        g.projecting = r.projecting;
        g.showBlankPic = r.showBlankPic;
        g.hCenter = r.hCenter;
        g.vCenter = r.vCenter;
        g.scholaMode = r.scholaMode;
        g.useAkkord = r.useAkkord;
        g.useKotta = r.useKotta;
        g.useTransitions = r.useTransitions;
        g.endProgram = r.endProgram;
        g.hideTitle = r.hideTitle;
        g.inverzKotta = r.inverzKotta;
        g.bgMode = r.bgMode;
        g.kottaArany = r.kottaArany;
        g.akkordArany = r.akkordArany;
        g.akkordNotation = r.akkordNotation;
        g.akkordOptionalSeventh = r.akkordOptionalSeventh;
        g.akkordMinorAsDash = r.akkordMinorAsDash;
        g.backTrans = r.backTrans;
        g.blankTrans = r.blankTrans;
        g.boldText = r.boldText;
    });
}

} // namespace lumora
