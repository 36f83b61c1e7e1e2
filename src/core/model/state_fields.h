#pragma once

// The 37 display-parameter fields that a state record carries, in display-parameter order, with
// the kind of value each holds. RecStateRecord and ProjectionGlobals share these names, so code
// that copies or names every field expands this list instead of repeating it.
//   X(name, kind) with kind one of: Color, U32, Notation (0..2), Bool, Text
#define LUMORA_STATE_FIELDS(X)                                                                     \
    X(bkColor, Color)                                                                              \
    X(txtColor, Color)                                                                             \
    X(blankColor, Color)                                                                           \
    X(hiColor, Color)                                                                              \
    X(fontSize, U32)                                                                               \
    X(titleSize, U32)                                                                              \
    X(leftIndent, U32)                                                                             \
    X(spacing100, U32)                                                                             \
    X(hKey, U32)                                                                                   \
    X(wordToHighlight, U32)                                                                        \
    X(borderL, U32)                                                                                \
    X(borderT, U32)                                                                                \
    X(borderR, U32)                                                                                \
    X(borderB, U32)                                                                                \
    X(fontName, Text)                                                                              \
    X(isBlankPic, Bool)                                                                            \
    X(autoResize, Bool)                                                                            \
    X(projecting, Bool)                                                                            \
    X(showBlankPic, Bool)                                                                          \
    X(hCenter, Bool)                                                                               \
    X(vCenter, Bool)                                                                               \
    X(scholaMode, Bool)                                                                            \
    X(useAkkord, Bool)                                                                             \
    X(useKotta, Bool)                                                                              \
    X(useTransitions, Bool)                                                                        \
    X(endProgram, U32)                                                                             \
    X(hideTitle, Bool)                                                                             \
    X(inverzKotta, Bool)                                                                           \
    X(bgMode, U32)                                                                                 \
    X(kottaArany, U32)                                                                             \
    X(akkordArany, U32)                                                                            \
    X(akkordNotation, Notation)                                                                    \
    X(akkordOptionalSeventh, Bool)                                                                 \
    X(akkordMinorAsDash, Bool)                                                                     \
    X(backTrans, U32)                                                                              \
    X(blankTrans, U32)                                                                             \
    X(boldText, Bool)
