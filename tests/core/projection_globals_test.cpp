/*
 * Checks how display settings are copied, filled from a state record and turned back into one.
 * copyWith applies a change to a copy, while fromState takes its values from the record, zeros
 * included. The decoded RecStateRecord is the bridge between raw bytes and settings in the last
 * two tests.
 */
#include "core/model/projection_globals.h"

#include <gtest/gtest.h>

using namespace lumora;

TEST(ProjectionGlobals, DefaultsAndCopyWith) {
    const ProjectionGlobals g;
    EXPECT_EQ(g.txtColor, colors::white);
    EXPECT_EQ(g.hiColor, Color{0xFF00FFFFu});
    EXPECT_EQ(g.fontSize, 20u);
    EXPECT_EQ(g.fontName, "Arial");
    EXPECT_TRUE(g.autoResize);
    EXPECT_TRUE(g.useAkkord);
    EXPECT_FALSE(g.projecting);
    EXPECT_EQ(g.copyWith(), g);
    const ProjectionGlobals changed = g.copyWith([](ProjectionGlobals& c) { c.projecting = true; });
    EXPECT_TRUE(changed.projecting);
    EXPECT_EQ(changed.copyWith([](ProjectionGlobals& c) { c.projecting = false; }), g);
}

TEST(ProjectionGlobals, FromStateReplacesEveryField) {
    // Both values differ from what an empty record gives, so one carried over from the old
    // settings would show.
    const ProjectionGlobals previous = ProjectionGlobals{}.copyWith([](ProjectionGlobals& c) {
        c.projecting = true;
        c.kottaArany = 150;
    });
    const ProjectionGlobals fromEmpty = previous.fromState(RecStateRecord::fromBytes({}));
    EXPECT_FALSE(fromEmpty.projecting);
    EXPECT_EQ(fromEmpty.fontSize, 0u);
    EXPECT_EQ(fromEmpty.kottaArany, 0u);
    EXPECT_EQ(fromEmpty.txtColor, colors::black);
    EXPECT_TRUE(fromEmpty.fontName.isEmpty());

    // A record with every byte set shows that each field is taken from its own place.
    QByteArray b(RecStateRecord::kFullSize, char(0x01));
    // Byte 52 is the font name's length, so the name is the next three bytes.
    b[52] = char(3);
    const RecStateRecord r = RecStateRecord::fromBytes(b);
    const ProjectionGlobals g = previous.fromState(r);
    EXPECT_EQ(g.fontName, QString("\x01\x01\x01"));
    EXPECT_EQ(g.hiColor, Color{0xFF010101u});
    EXPECT_EQ(g.akkordArany, 0x01010101u);
    EXPECT_EQ(g.akkordNotation, 1);
    EXPECT_TRUE(g.boldText && g.akkordMinorAsDash && g.useKotta && g.inverzKotta);
}

TEST(ProjectionGlobals, StateRecordRoundTripCarriesEveryField) {
    // Distinct bytes everywhere: a field missed in either direction would lose its value.
    QByteArray b(RecStateRecord::kFullSize, '\0');
    for (int i = 0; i < b.size(); ++i)
        b[i] = char((i * 13 + 5) & 0xFF);
    b[52] = char(4);
    // Byte 349 is akkordNotation, set here to 1 in place of the pattern's 190.
    b[349] = char(1);
    const RecStateRecord r = RecStateRecord::fromBytes(b);
    EXPECT_EQ(ProjectionGlobals{}.fromState(r).toStateRecord(), r);
}
