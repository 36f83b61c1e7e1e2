/*
 * Checks how the sender's command line becomes typed actions, with no process started and no
 * connection made. State text is parsed into display settings, and whole argument lists into
 * options holding an ordered list of actions; for a relay, packets are then mapped to a topic and
 * payload. A failed parse leaves the optional result empty and puts the reason in `error`, so the
 * tests check the optional before they dereference it. Files named in the arguments are read
 * during parsing, which is why each test writes them first.
 */
#include "core/wire/camera_signaling.h"
#include "core/wire/projection_packet.h"
#include "send_actions.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace lanternix::send;
using lumora::Color;
using lumora::ProjectionGlobals;

namespace {

// A three-line verse file in the folder; its path, or empty when it could not be written.
QString writeVerse(const QTemporaryDir& dir) {
    // The text has no final newline and is 16 bytes long; the packet tests compare these bytes
    // exactly. The file is closed on return, so a parser opening the path sees all of it.
    QFile file(dir.filePath("verse.txt"));
    if (!file.open(QIODevice::WriteOnly) || file.write("first\ntitle\nline") < 0)
        return {};
    return file.fileName();
}

} // namespace

TEST(SendState, NamedFieldsOverDisplayDefaultsWithProjectingOn) {
    // Covers each accepted spelling: 0x40 is read as hexadecimal 64, "yes" as true, and 4294967295
    // is the largest value that 32 bits hold.
    const StateResult r = parseState("bkColor=#102030,fontSize=0x40,useKotta=yes,fontName=Times,"
                                     "endProgram=4294967295,akkordNotation=7");
    ASSERT_TRUE(r.globals) << qPrintable(r.error);
    // Starts from the defaults and sets just the named fields plus projecting, so comparing the
    // whole object also proves that the unnamed fields kept their defaults.
    ProjectionGlobals expected;
    expected.projecting = true;
    expected.bkColor = Color{0xFF102030u};
    expected.fontSize = 64;
    expected.useKotta = true;
    expected.fontName = "Times";
    expected.endProgram = 4294967295u;
    expected.akkordNotation = 7;
    EXPECT_EQ(*r.globals, expected);
    // An explicit value wins over the switched-on default.
    const StateResult off = parseState("projecting=false");
    ASSERT_TRUE(off.globals);
    EXPECT_FALSE(off.globals->projecting);
}

TEST(SendState, RejectsUnknownFieldsAndBadValues) {
    struct Case {
        const char* source;
        const char* errorPart;
    };
    // The numeric cases sit just outside the ranges: -1 and 4294967296 for a 32-bit field, 256 for
    // a byte. A bare "fontSize" has no equals sign and is taken for a file name, hence "cannot
    // read". The last case has an empty item and an item without a key.
    const Case cases[] = {
        {"colour=#102030", "unknown field \"colour\""},
        {"bkColor=red", "#RRGGBB"},
        {"bkColor=#1020", "#RRGGBB"},
        {"fontSize=-1", "whole number"},
        {"fontSize=4294967296", "whole number"},
        {"akkordNotation=256", "0 to 255"},
        {"projecting=maybe", "true or false"},
        {"fontSize", "cannot read fontSize"},
        {"fontSize=1,,=2", "KEY=VALUE"},
    };
    for (const Case& c : cases) {
        const StateResult r = parseState(c.source);
        EXPECT_FALSE(r.globals) << c.source;
        EXPECT_TRUE(r.error.contains(c.errorPart)) << c.source << ": " << qPrintable(r.error);
    }
}

TEST(SendState, JsonFile) {
    QTemporaryDir dir;
    const QString good = dir.filePath("state.json");
    const QString bad = dir.filePath("bad.json");
    QFile f(good);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(R"({"txtColor":"#FF0000","fontSize":36,"hCenter":true,"fontName":"Serif"})");
    // Closing flushes the buffered text; parseState opens the file by path and would otherwise
    // find it incomplete.
    f.close();
    QFile b(bad);
    ASSERT_TRUE(b.open(QIODevice::WriteOnly));
    // A fraction is refused, not rounded to 36 or 37.
    b.write(R"({"fontSize":36.5})");
    b.close();

    const StateResult r = parseState(good);
    ASSERT_TRUE(r.globals) << qPrintable(r.error);
    EXPECT_EQ(r.globals->txtColor, Color{0xFFFF0000u});
    EXPECT_EQ(r.globals->fontSize, 36u);
    // The file does not mention projecting, so it is on here as well.
    EXPECT_TRUE(r.globals->hCenter && r.globals->projecting);
    EXPECT_EQ(r.globals->fontName, "Serif");
    EXPECT_FALSE(parseState(bad).globals);
    EXPECT_TRUE(parseState(dir.filePath("missing.json")).error.contains("cannot read"));
}

TEST(SendArguments, BuildsPacketsInOrder) {
    QTemporaryDir dir;
    const QString verse = writeVerse(dir);
    ASSERT_FALSE(verse.isEmpty());
    // The verse also serves as the picture and the raw payload: parsing takes the bytes as they
    // are and does not check that an image is one.
    const ParseResult r = parseArguments({"--port", "5000", "state", "projecting=true", "text",
                                          verse, "image", verse, "ask-size", "sleep", "10",
                                          "camera", R"({"kind":"request"})", "raw", "200", verse});
    ASSERT_TRUE(r.options) << qPrintable(r.error);
    EXPECT_EQ(r.options->port, 5000);
    // `hold` has three states: empty when neither option is given, so that "not stated" can be
    // told from an explicit yes or no.
    EXPECT_EQ(r.options->hold, std::nullopt);
    EXPECT_EQ(parseArguments({"--hold", "ask-size"}).options->hold, true);
    EXPECT_EQ(parseArguments({"--no-hold", "ask-size"}).options->hold, false);
    const auto& a = r.options->actions;
    ASSERT_EQ(a.size(), 7u);
    EXPECT_EQ(std::get<SendPacket>(a[0]).type, 0);
    // A state payload has a fixed size of 352 bytes, whatever fields were named.
    EXPECT_EQ(std::get<SendPacket>(a[0]).payload.size(), 352);
    EXPECT_EQ(std::get<SendPacket>(a[1]), (SendPacket{4, "first\ntitle\nline", "text"}));
    // A picture payload starts with 8 bytes of its own, so the file's bytes begin at offset 8.
    // Text, above, is sent without any such prefix.
    EXPECT_EQ(std::get<SendPacket>(a[2]).payload.mid(8), "first\ntitle\nline");
    EXPECT_TRUE(std::holds_alternative<AskSize>(a[3]));
    EXPECT_EQ(std::get<Sleep>(a[4]).milliseconds, 10);
    EXPECT_EQ(std::get<SendPacket>(a[5]).payload, R"({"kind":"request"})");
    EXPECT_EQ(std::get<SendPacket>(a[6]).type, 200);
}

TEST(SendArguments, CameraViewTakesItsOwnOptions) {
    // Options belong to the camera-view just before them and do not carry over: the third view is
    // back at 5 seconds with no file name. The first has no options, so the next word starts a new
    // action. "H264" is stored in lower case.
    const ParseResult r =
        parseArguments({"camera-view", "camera-view", "--out", "room.png", "--seconds", "12",
                        "camera-view", "--codec", "H264", "ask-size"});
    ASSERT_TRUE(r.options) << qPrintable(r.error);
    const auto& a = r.options->actions;
    ASSERT_EQ(a.size(), 4u);
    EXPECT_EQ(std::get<CameraView>(a[0]), (CameraView{5, {}, {}}));
    EXPECT_EQ(std::get<CameraView>(a[1]), (CameraView{12, "room.png", {}}));
    EXPECT_EQ(std::get<CameraView>(a[2]), (CameraView{5, {}, "h264"}));
    EXPECT_TRUE(std::holds_alternative<AskSize>(a[3]));
}

TEST(SendArguments, ClearErrors) {
    struct Case {
        QStringList args;
        const char* errorPart;
    };
    // The answer message is valid JSON, but its sdpMLineIndex is a string, so the message's fields
    // are checked too. Port 70000 is above 65535, the highest there is. Options that take a value
    // are also tried as the last word, where there is none to read.
    const Case cases[] = {
        {{}, "no action"},
        {{"image", "/nonexistent/picture.png"}, "cannot read /nonexistent/picture.png"},
        {{"camera", "{not json"}, "bad camera message"},
        {{"camera", R"({"kind":"answer","sdpMLineIndex":"1"})"}, "bad camera message"},
        {{"raw", "256", "x"}, "TYPE from 0 to 255"},
        {{"--port", "70000", "ask-size"}, "--port"},
        {{"sleep", "soon"}, "milliseconds"},
        {{"dance"}, "unknown action \"dance\""},
        {{"state"}, "state needs"},
        {{"camera-view", "--seconds", "0"}, "--seconds needs a number from 1 to 3600"},
        {{"camera-view", "--seconds"}, "--seconds needs"},
        {{"camera-view", "--out"}, "--out needs a file name"},
        {{"camera-view", "--codec", "vp9"}, "--codec takes vp8 or h264"},
        {{"camera-view", "--codec"}, "--codec takes vp8 or h264"},
    };
    for (const Case& c : cases) {
        const ParseResult r = parseArguments(c.args);
        EXPECT_FALSE(r.options) << qPrintable(c.args.join(' '));
        EXPECT_TRUE(r.error.contains(c.errorPart))
            << qPrintable(c.args.join(' ')) << ": " << qPrintable(r.error);
    }
}

TEST(SendArguments, RelayTargetAndTopics) {
    QTemporaryDir dir;
    const QString verse = writeVerse(dir);
    ASSERT_FALSE(verse.isEmpty());
    const ParseResult r = parseArguments(
        {"--relay", "relay.example.net:8883", "--user", " Kórus ", "--password", "pw", "state",
         "projecting=true", "text", verse, "image", verse, "blank", verse, "off", "sleep", "5"});
    ASSERT_TRUE(r.options) << qPrintable(r.error);
    ASSERT_TRUE(r.options->relay);
    EXPECT_EQ(r.options->relay->host, "relay.example.net");
    EXPECT_EQ(r.options->relay->port, 8883);
    // The spaces around the name are trimmed; left in, they would end up in the topic names.
    EXPECT_EQ(r.options->relay->user, "Kórus");
    EXPECT_EQ(r.options->relay->password, "pw");

    const auto t = lumora::RelayTopics::forUser("Kórus", "1");
    const auto& a = r.options->actions;
    ASSERT_EQ(a.size(), 6u);
    // Works for the first five actions only: the sixth is a Sleep, on which std::get<SendPacket>
    // would throw.
    const auto message = [&](size_t i) { return relayMessageFor(std::get<SendPacket>(a[i]), t); };
    EXPECT_EQ(message(0)->topic, "Lumora/Kórus/1/state");
    EXPECT_EQ(message(0)->payload.size(), 352);
    // Texts and pictures share the "dia" topic, so a leading letter tells them apart: T for text,
    // P for a picture.
    EXPECT_EQ(message(1), (RelayMessage{"Lumora/Kórus/1/dia", "Tfirst\ntitle\nline"}));
    EXPECT_EQ(message(2)->topic, "Lumora/Kórus/1/dia");
    EXPECT_TRUE(message(2)->payload.startsWith('P'));
    // One letter plus the 8 bytes of the picture record puts the file's bytes at offset 9. The
    // blank picture has a topic to itself and no letter, so there the offset is 8.
    EXPECT_EQ(message(2)->payload.mid(9), "first\ntitle\nline");
    EXPECT_EQ(message(3)->topic, "Lumora/Kórus/1/blank");
    EXPECT_EQ(message(3)->payload.mid(8), "first\ntitle\nline");
    // Projection ends with an empty state message.
    EXPECT_EQ(message(4), (RelayMessage{"Lumora/Kórus/1/state", {}}));

    // Without a port, 1883 is used. An IPv6 address needs brackets when a port follows; the bare
    // "::1" is taken whole as the host, its last colon not read as a port separator.
    const std::pair<QString, std::pair<QString, int>> addresses[] = {
        {"relay.example.net", {"relay.example.net", 1883}},
        {"127.0.0.1:1884", {"127.0.0.1", 1884}},
        {"[::1]:1885", {"::1", 1885}},
        {"::1", {"::1", 1883}},
    };
    for (const auto& [given, expected] : addresses) {
        const ParseResult p = parseArguments({"--relay", given, "--user", "u", "off"});
        ASSERT_TRUE(p.options) << qPrintable(given) << ": " << qPrintable(p.error);
        EXPECT_EQ(std::pair(p.options->relay->host, p.options->relay->port), expected);
    }
}

TEST(SendArguments, RelayErrors) {
    struct Case {
        QStringList args;
        const char* errorPart;
    };
    // A user name of two spaces is trimmed to nothing and counts as missing. Port 0 and an
    // unclosed bracket both fail as a bad HOST. The last two cases go the other way: relay-only
    // words used without --relay.
    const Case cases[] = {
        {{"--relay", "h", "off"}, "--relay needs --user"},
        {{"--relay", "h:0", "--user", "u", "off"}, "--relay needs HOST"},
        {{"--relay", "[::1", "--user", "u", "off"}, "--relay needs HOST"},
        {{"--relay", "h", "--user", "  ", "off"}, "--user needs"},
        {{"--relay", "h", "--user", "u", "ask-size"}, "ask-size needs a receiver"},
        {{"--relay", "h", "--user", "u", "camera-view"}, "camera-view needs a receiver"},
        {{"--relay", "h", "--user", "u", "camera", R"({"kind":"request"})"}, "camera has no place"},
        {{"--relay", "h", "--user", "u", "raw", "0", "/dev/null"}, "raw has no place"},
        {{"--relay", "h", "--user", "u", "--hold", "off"}, "--hold"},
        {{"off"}, "off is a relay action"},
        {{"--user", "u", "state", "projecting=true"}, "go with --relay"},
    };
    for (const Case& c : cases) {
        const ParseResult r = parseArguments(c.args);
        EXPECT_FALSE(r.options) << qPrintable(c.args.join(' '));
        EXPECT_TRUE(r.error.contains(c.errorPart))
            << qPrintable(c.args.join(' ')) << ": " << qPrintable(r.error);
    }
}

TEST(SendArguments, PayloadsOverTheReceiversLimitAreRefused) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Sparse files: the sizes are what count.
    const auto fileOf = [&](const QString& name, qint64 size) {
        QFile file(dir.filePath(name));
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and would not
        // compile in a lambda that returns the file name.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(size));
        return file.fileName();
    };
    const qint64 limit = lumora::kMaxPacketPayload;
    struct Case {
        QStringList args;
        const char* errorPart; // empty: accepted
    };
    // The limit is 104857600 bytes. A raw or text file one byte longer is refused. A picture of
    // limit - 7 = 104857593 bytes grows by 8 to 104857601, again one too many, so the message
    // gives 104857592 as the largest file. The small file shows that the same raw action passes
    // below the limit.
    const Case cases[] = {
        {{"raw", "6", fileOf("over", limit + 1)},
         "over is 104857601 bytes, too large: a receiver takes at most 104857600 bytes of it"},
        {{"text", fileOf("text", limit + 1)}, "at most 104857600 bytes"},
        // The picture record adds 8 bytes to the file.
        {{"image", fileOf("image", limit - 7)}, "at most 104857592 bytes"},
        {{"blank", fileOf("blank", limit - 7)}, "at most 104857592 bytes"},
        {{"raw", "6", fileOf("small", 1000)}, ""},
    };
    for (const Case& c : cases) {
        // Adds the arguments to a failure report, since the expectations below do not all name
        // their case.
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const ParseResult r = parseArguments(c.args);
        if (*c.errorPart == 0) {
            EXPECT_TRUE(r.options) << qPrintable(r.error);
        } else {
            EXPECT_FALSE(r.options);
            EXPECT_TRUE(r.error.contains(c.errorPart)) << qPrintable(r.error);
        }
    }
}
