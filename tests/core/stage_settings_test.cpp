// The musicians' screen's settings: the receiver settings it is drawn with, and the display
// parameters its filters make of what the sender asked for.

#include "core/model/receiver_filters.h"
#include "core/model/stage_settings.h"
#include "support/app_settings_printer.h"

#include <functional>
#include <gtest/gtest.h>
#include <vector>

namespace {

using lumora::applyReceiverDisplayFilters;
using lumora::AppSettings;
using lumora::Color;
using lumora::ProjectionGlobals;
using lumora::StageSettings;

// What a sender asks for when it sends everything a band could want.
ProjectionGlobals everythingAsked() {
    // autoResize is false so that a receiver setting that overrides it becomes visible, and
    // wordToHighlight is nonzero because 0 is what a hidden highlight turns into. No case below
    // expects projecting or borderL to change, so the filters must pass both through.
    ProjectionGlobals g;
    g.projecting = true;
    g.useAkkord = true;
    g.useKotta = true;
    g.wordToHighlight = 4;
    g.autoResize = false;
    g.bkColor = Color::fromRgb(10, 20, 30);
    g.txtColor = Color::fromRgb(200, 200, 0);
    g.blankColor = Color::fromRgb(1, 2, 3);
    g.hiColor = Color::fromRgb(250, 0, 0);
    g.borderL = 40;
    return g;
}

TEST(StageSettings, DefaultsDrawAsAReceiverOnItsDefaults) {
    // The next test builds on this equality: it starts from a default AppSettings and changes only
    // what the stage value under test should reach.
    EXPECT_EQ(StageSettings{}.displaySettings(), AppSettings{});
}

// Each case changes one stage setting, or the group of margins, and makes the matching change to a
// default AppSettings. Comparing whole objects catches a value that lands in the wrong field as
// well as one that disturbs another.
TEST(StageSettings, EachStageValueReachesTheSettingItIsDrawnWithAndNothingElse) {
    struct Case {
        const char* name;
        std::function<void(StageSettings&)> change;
        std::function<void(AppSettings&)> expect;
    };
    // Values must arrive exactly as set: the text colour keeps its alpha of 0x80, and 5 quarter
    // turns stay 5 instead of being reduced to 1.
    const std::vector<Case> cases{
        {"server colours", [](StageSettings& s) { s.useServerColors = false; },
         [](AppSettings& a) { a.receiverUseServerColors = false; }},
        {"highlight", [](StageSettings& s) { s.showHighlight = false; },
         [](AppSettings& a) { a.receiverShowHighlight = false; }},
        {"chords", [](StageSettings& s) { s.useAkkord = false; },
         [](AppSettings& a) { a.receiverUseAkkord = false; }},
        {"notation", [](StageSettings& s) { s.useKotta = false; },
         [](AppSettings& a) { a.receiverUseKotta = false; }},
        {"automatic size", [](StageSettings& s) { s.projAutoSize = false; },
         [](AppSettings& a) { a.projAutoSize = false; }},
        {"background", [](StageSettings& s) { s.bkColor = Color{0xFF112233u}; },
         [](AppSettings& a) { a.bkColor = Color{0xFF112233u}; }},
        {"text", [](StageSettings& s) { s.txtColor = Color{0x80FF0000u}; },
         [](AppSettings& a) { a.txtColor = Color{0x80FF0000u}; }},
        {"blank", [](StageSettings& s) { s.blankColor = Color{0xFF00FF00u}; },
         [](AppSettings& a) { a.blankColor = Color{0xFF00FF00u}; }},
        {"highlight colour", [](StageSettings& s) { s.hiColor = Color{0xFFFFFF00u}; },
         [](AppSettings& a) { a.hiColor = Color{0xFFFFFF00u}; }},
        {"margins",
         [](StageSettings& s) {
             // The four margins differ from each other, so two swapped sides would not compare
             // equal.
             s.clipL = 1.5;
             s.clipT = 2;
             s.clipR = 3;
             s.clipB = 4;
         },
         [](AppSettings& a) {
             a.clipL = 1.5;
             a.clipT = 2;
             a.clipR = 3;
             a.clipB = 4;
         }},
        {"mirror", [](StageSettings& s) { s.mirror = true; },
         [](AppSettings& a) { a.mirror = true; }},
        {"rotation", [](StageSettings& s) { s.rotateQuarterTurns = 5; },
         [](AppSettings& a) { a.rotateQuarterTurns = 5; }},
    };
    for (const Case& c : cases) {
        StageSettings stage;
        c.change(stage);
        AppSettings expected;
        c.expect(expected);
        // A case whose expected value equals the default would pass even if displaySettings()
        // ignored the setting, so such a case ends the test here.
        ASSERT_NE(expected, AppSettings{}) << c.name;
        EXPECT_EQ(stage.displaySettings(), expected) << c.name;
    }
}

TEST(StageSettings, FiltersKeepRemoveOrReplaceWhatTheSenderAsked) {
    const ProjectionGlobals asked = everythingAsked();
    struct Case {
        const char* name;
        std::function<void(StageSettings&)> change;
        std::function<void(ProjectionGlobals&)> expect;
    };
    // Each expect starts from the sender's globals and states only the difference. The size choice
    // is the receiver's own: projAutoSize is on by default, so the sender's false becomes true,
    // and only the fixed size case leaves it false.
    const std::vector<Case> cases{
        {"defaults keep everything but the sender's size choice", [](StageSettings&) {},
         [](ProjectionGlobals& g) { g.autoResize = true; }},
        {"no chords", [](StageSettings& s) { s.useAkkord = false; },
         [](ProjectionGlobals& g) {
             g.autoResize = true;
             g.useAkkord = false;
         }},
        {"no notation", [](StageSettings& s) { s.useKotta = false; },
         [](ProjectionGlobals& g) {
             g.autoResize = true;
             g.useKotta = false;
         }},
        {"no highlight", [](StageSettings& s) { s.showHighlight = false; },
         [](ProjectionGlobals& g) {
             // Hiding the highlight takes the word number from 4 to 0, while hiColor stays as the
             // sender gave it.
             g.autoResize = true;
             g.wordToHighlight = 0;
         }},
        {"fixed size", [](StageSettings& s) { s.projAutoSize = false; }, [](ProjectionGlobals&) {}},
        {"own colours",
         [](StageSettings& s) {
             // With useServerColors off, all four colours are replaced together. The last case
             // shows the other side: a stage colour that is set while the flag is on changes
             // nothing.
             s.useServerColors = false;
             s.bkColor = Color{0xFF000040u};
             s.txtColor = Color{0xFFFFFF00u};
             s.blankColor = Color{0xFF400000u};
             s.hiColor = Color{0xFF00FF00u};
         },
         [](ProjectionGlobals& g) {
             g.autoResize = true;
             g.bkColor = Color{0xFF000040u};
             g.txtColor = Color{0xFFFFFF00u};
             g.blankColor = Color{0xFF400000u};
             g.hiColor = Color{0xFF00FF00u};
         }},
        {"own colours stay unused while the sender's are on",
         [](StageSettings& s) { s.bkColor = Color{0xFF000040u}; },
         [](ProjectionGlobals& g) { g.autoResize = true; }},
    };
    for (const Case& c : cases) {
        StageSettings stage;
        c.change(stage);
        ProjectionGlobals expected = asked;
        c.expect(expected);
        // The filter returns new globals and leaves its input alone, so the same asked serves
        // every case.
        EXPECT_EQ(applyReceiverDisplayFilters(asked, stage.displaySettings()), expected) << c.name;
    }
}

// The receiver can take away but not add. The stage defaults have chords, notation and highlight
// switched on, yet the sender's off must win, so each appears only when both sides want it.
TEST(StageSettings, NeverShowsWhatTheSenderLeftOut) {
    ProjectionGlobals asked = everythingAsked();
    asked.useAkkord = false;
    asked.useKotta = false;
    asked.wordToHighlight = 0;
    const ProjectionGlobals shown =
        applyReceiverDisplayFilters(asked, StageSettings{}.displaySettings());
    EXPECT_FALSE(shown.useAkkord);
    EXPECT_FALSE(shown.useKotta);
    EXPECT_EQ(shown.wordToHighlight, 0u);
}

TEST(StageSettings, TheStageShowsChordsAndNotationThatTheProjectionHides) {
    // Two sets of settings filter the same sender globals independently. Hiding chords and
    // notation on the projection must not reach the stage, whose defaults let both through.
    AppSettings projection;
    projection.receiverUseAkkord = false;
    projection.receiverUseKotta = false;
    const ProjectionGlobals asked = everythingAsked();
    const ProjectionGlobals main = applyReceiverDisplayFilters(asked, projection);
    const ProjectionGlobals stage =
        applyReceiverDisplayFilters(asked, StageSettings{}.displaySettings());
    EXPECT_FALSE(main.useAkkord);
    EXPECT_FALSE(main.useKotta);
    EXPECT_TRUE(stage.useAkkord);
    EXPECT_TRUE(stage.useKotta);
}

} // namespace
