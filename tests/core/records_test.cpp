/*
 * Verifies the decoding and encoding of the payload records: state, text and picture. A state
 * record has fixed byte offsets and may arrive cut short, in which case a field not held whole
 * takes its fallback. Text records are split into lines by position, and picture records have an
 * eight-byte prefix before the data. Several state tests use a full record as the reference for a
 * shorter or altered one.
 */
#include "core/wire/records.h"

#include <gtest/gtest.h>

using namespace lumora;

namespace {

// A full record whose every byte is distinct enough to show a misplaced offset.
QByteArray patternedState() {
    QByteArray b(RecStateRecord::kFullSize, '\0');
    for (int i = 0; i < b.size(); ++i)
        b[i] = char((i * 7 + 1) & 0xFF);
    // Byte 52 is the length of the font name and would be 109 from the pattern; 5 and the letters
    // after it make the name readable.
    b[52] = char(5);
    b.replace(53, 5, "Arial");
    return b;
}

} // namespace

TEST(RecStateRecord, EmptyPayloadGivesFallbacksNotDisplayDefaults) {
    const RecStateRecord r = RecStateRecord::fromBytes({});
    EXPECT_EQ(r, RecStateRecord{});
    EXPECT_EQ(r.txtColor, colors::black);
    EXPECT_EQ(r.fontSize, 0u);
    EXPECT_TRUE(r.fontName.isEmpty());
    EXPECT_FALSE(r.projecting);
    EXPECT_EQ(r.akkordNotation, 0);
}

TEST(RecStateRecord, FieldsReadOnlyWhenThePayloadHoldsThemWhole) {
    const QByteArray full = patternedState();
    const RecStateRecord whole = RecStateRecord::fromBytes(full);
    struct Case {
        qsizetype length;
        bool expectFontSize;
        bool expectHiColor;
        bool expectMinorAsDash;
    };
    // fontSize needs 16 bytes, hiColor needs 331 (its fourth byte is never read), the last field
    // 352.
    const Case cases[] = {{15, false, false, false}, {16, true, false, false},
                          {330, true, false, false}, {331, true, true, false},
                          {351, true, true, false},  {352, true, true, true}};
    for (const Case& c : cases) {
        const RecStateRecord r = RecStateRecord::fromBytes(QByteArrayView(full).first(c.length));
        EXPECT_EQ(r.bkColor, whole.bkColor) << c.length;
        EXPECT_EQ(r.fontSize, c.expectFontSize ? whole.fontSize : 0u) << c.length;
        EXPECT_EQ(r.hiColor, c.expectHiColor ? whole.hiColor : colors::black) << c.length;
        EXPECT_EQ(r.akkordMinorAsDash, c.expectMinorAsDash && whole.akkordMinorAsDash) << c.length;
    }
}

TEST(RecStateRecord, ValuesAtTheirByteOffsets) {
    QByteArray b(RecStateRecord::kFullSize, '\0');
    // A colour is red, green, blue; the fourth byte, 0x99, is dropped and alpha becomes FF.
    // Numbers are stored lowest byte first, so 04 03 02 01 reads as 0x01020304. The projecting
    // flag is set by 0x80, not just by 1, and notation 7 is held down to 2.
    b.replace(0, 4, "\x10\x20\x30\x99");
    b.replace(12, 4, "\xFF\xFF\xFF\xFF");
    b.replace(318, 4, "\x04\x03\x02\x01");
    b[310] = char(0x80);
    b[349] = char(7);
    const RecStateRecord r = RecStateRecord::fromBytes(b);
    EXPECT_EQ(r.bkColor, Color{0xFF102030u});
    EXPECT_EQ(r.fontSize, 4294967295u);
    EXPECT_EQ(r.endProgram, 0x01020304u);
    EXPECT_TRUE(r.projecting);
    EXPECT_EQ(r.akkordNotation, 2);
}

TEST(RecStateRecord, FontNameNeedsItsWholeLength) {
    // 53 bytes before the text plus 5 for it: one byte less gives an empty name, not `Time`.
    QByteArray b(58, '\0');
    b[52] = char(5);
    b.replace(53, 5, "Times");
    EXPECT_EQ(RecStateRecord::fromBytes(b).fontName, "Times");
    EXPECT_EQ(RecStateRecord::fromBytes(b.first(57)).fontName, "");
    b[53] = char(0xE9); // Latin-1 e acute
    EXPECT_EQ(RecStateRecord::fromBytes(b).fontName, QString::fromUtf8("\xC3\xA9imes"));
}

TEST(RecStateRecord, EncoderRoundTrips) {
    RecStateRecord r = RecStateRecord::fromBytes(patternedState());
    EXPECT_EQ(RecStateRecord::fromBytes(r.toBytes()), r);
    // The length has one byte, so 300 letters are cut to 255.
    r.fontName = QString(300, 'f');
    EXPECT_EQ(RecStateRecord::fromBytes(r.toBytes()).fontName, QString(255, 'f'));
}

TEST(RecStateRecord, ProjectionOffKeepsTheLastStateWithoutProjectingOrCommand) {
    RecStateRecord last = RecStateRecord::fromBytes(patternedState());
    last.projecting = true;
    last.endProgram = 0x53544F50;
    const QByteArray lastBytes = last.toBytes();

    // Nothing received yet: all zeros, projecting off.
    EXPECT_EQ(projectionOffStateFromLastState(std::nullopt), RecStateRecord{});

    // A full last state: everything kept except projecting and the command.
    RecStateRecord expected = last;
    expected.projecting = false;
    expected.endProgram = 0;
    EXPECT_EQ(projectionOffStateFromLastState(lastBytes), expected);

    // A short last state is read as if padded with zeros; the command bytes it does hold go.
    const QByteArray shortState = lastBytes.first(320);
    const RecStateRecord fromShort = projectionOffStateFromLastState(shortState);
    EXPECT_EQ(fromShort.bkColor, last.bkColor);
    EXPECT_EQ(fromShort.fontName, last.fontName);
    EXPECT_EQ(fromShort.endProgram, 0u);
    EXPECT_FALSE(fromShort.projecting);
    EXPECT_EQ(fromShort.hiColor, colors::black);
}

TEST(RecTextRecord, SplitsLinesAndDropsEmptyBodyLines) {
    struct Case {
        const char* name;
        QByteArray payload;
        RecTextRecord expected;
    };
    // The first two lines are taken by position, so an empty title stays and C does not move up
    // into its place. Only empty lines after them are dropped; two spaces count as text. A CR, an
    // LF or the pair ends one line.
    const Case cases[] = {
        {"mixed line ends", "A\r\nB\nC\r\n\nD", {"A", "B", {"C", "D"}}},
        {"carriage returns only", "A\rB\rC", {"A", "B", {"C"}}},
        {"empty payload", "", {"", "", {}}},
        {"title only", "A\nB", {"A", "B", {}}},
        {"blank line is kept", "A\nB\n  \n", {"A", "B", {"  "}}},
        {"empty title kept", "A\n\nC", {"A", "", {"C"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RecTextRecord::fromBytes(c.payload), c.expected) << c.name;
}

TEST(RecTextRecord, InvalidUtf8BecomesReplacementCharacters) {
    const RecTextRecord r = RecTextRecord::fromBytes("x\ntitle \xFF\xFE\nok \xC3\xA1");
    EXPECT_TRUE(r.title.startsWith("title "));
    EXPECT_TRUE(r.title.contains(QChar::ReplacementCharacter));
    EXPECT_EQ(r.lines, QStringList{QString::fromUtf8("ok \xC3\xA1")});
    const RecTextRecord back =
        RecTextRecord::fromBytes(RecTextRecord{"f", "t", {"a", "b"}}.toBytes());
    EXPECT_EQ(back, (RecTextRecord{"f", "t", {"a", "b"}}));
}

TEST(RecImageRecord, PictureBytesStartAfterTheShortText) {
    // Picture data starts at offset 8 whatever the first byte says: a length of 9 does not move
    // it. Exactly eight bytes mean no picture.
    EXPECT_TRUE(RecImageRecord::fromBytes("12345678").imageBytes.isEmpty());
    EXPECT_TRUE(RecImageRecord::fromBytes("").imageBytes.isEmpty());
    EXPECT_EQ(RecImageRecord::fromBytes("\x09xxxxxxxPNG").imageBytes, "PNG");
    const QByteArray encoded = RecImageRecord::encode("picture", "a long name");
    EXPECT_EQ(encoded.size(), 8 + 7);
    EXPECT_EQ(encoded.at(0), char(7));
    EXPECT_EQ(RecImageRecord::fromBytes(encoded).imageBytes, "picture");
    // Taking over the payload gives the same record as copying out of it.
    for (qsizetype size : {0, 7, 8, 9, 300000}) {
        // 7, 8 and 9 lie around the end of the prefix. A copy is handed over, so payload still
        // holds its bytes for the second call.
        QByteArray payload(size, 'x');
        EXPECT_EQ(RecImageRecord::fromOwnedBytes(QByteArray(payload)),
                  RecImageRecord::fromBytes(payload))
            << size;
    }
}
