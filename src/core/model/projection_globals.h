#pragma once

#include "core/model/color.h"
#include "core/wire/records.h"

#include <QString>

namespace lumora {

// The display parameters every frame is drawn with, in the sender's vocabulary. A value is never
// edited once shared: change it by copying and assigning the fields that differ.
struct ProjectionGlobals {
    Color bkColor = colors::black;
    Color txtColor = colors::white;
    Color blankColor = colors::black;
    Color hiColor = colors::cyan;
    quint32 fontSize = 20;
    quint32 titleSize = 10;
    quint32 leftIndent = 2;
    quint32 spacing100 = 100;
    quint32 hKey = 0;
    quint32 wordToHighlight = 0;
    quint32 borderL = 0;
    quint32 borderT = 0;
    quint32 borderR = 0;
    quint32 borderB = 0;
    QString fontName = QStringLiteral("Arial");
    bool isBlankPic = false;
    bool autoResize = true;
    bool projecting = false;
    bool showBlankPic = false;
    bool hCenter = false;
    bool vCenter = false;
    bool scholaMode = false;
    bool useAkkord = true;
    bool useKotta = false;
    bool useTransitions = false;
    quint32 endProgram = 0;
    bool hideTitle = false;
    bool inverzKotta = false;
    quint32 bgMode = 0;
    quint32 kottaArany = 100;
    quint32 akkordArany = 100;
    int akkordNotation = 0;
    bool akkordOptionalSeventh = false;
    bool akkordMinorAsDash = false;
    quint32 backTrans = 0;
    quint32 blankTrans = 0;
    bool boldText = false;

    // Every field taken from the record: nothing of this value survives, and fields a short
    // record lacks keep the record's fallbacks, not the defaults above.
    ProjectionGlobals fromState(const RecStateRecord& record) const;

    // The state record a sender writes to ask for these parameters.
    RecStateRecord toStateRecord() const;

    // A copy changed by `change`, for the few-fields-differ case:
    //   auto g2 = g.copyWith([](auto& g) { g.projecting = true; });
    template <typename Change> ProjectionGlobals copyWith(Change&& change) const {
        ProjectionGlobals copy = *this;
        change(copy);
        return copy;
    }
    ProjectionGlobals copyWith() const { return *this; }

    friend bool operator==(const ProjectionGlobals&, const ProjectionGlobals&) = default;
};

} // namespace lumora
