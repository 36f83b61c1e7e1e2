// lanternix-render: its command line, the scene it builds from files, the pictures it draws
// (against committed golden PNGs) and the program's exit statuses.
//
// Golden pictures live in tests/data/render/golden/. When a render differs from its golden, the
// actual picture is written to render-diff/ in this test's build directory and its path printed.
// After an intended change of the drawing, regenerate them into the source tree and review the
// pictures before committing:
//   LANTERNIX_UPDATE_GOLDEN=1 build/bin/render_tool_tests --gtest_filter='RenderGolden.*'

#include "core/model/stage_settings.h"
#include "render_tool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>

using namespace lanternix::render;
using lumora::Color;

namespace {

const QString kData = QStringLiteral(LANTERNIX_TEST_DATA "/render");
const QString kProgram = QStringLiteral(LANTERNIX_BIN_DIR "/lanternix-render");

QString data(const QString& name) {
    return kData + QLatin1Char('/') + name;
}

// Builds an expected result from the defaults plus the fields that a case names. The output path
// is set here because the command lines compared with it all end in "--out out.png".
Options defaultsWith(const std::function<void(Options&)>& change) {
    Options o;
    o.outPath = QStringLiteral("out.png");
    change(o);
    return o;
}

} // namespace

// --- Command line ---

TEST(RenderArguments, ReadsEveryOptionInAnyOrder) {
    struct Case {
        const char* name;
        QStringList args;
        Options expected;
    };
    const std::vector<Case> cases = {
        {"blank with every default", {"--blank", "--out", "out.png"}, defaultsWith([](Options&) {
         })},
        {"text with state, settings, size and language",
         {"--lang", "hu", "--text", "v.txt", "--state", "bkColor=#102030,fontSize=40", "--settings",
          "s.ini", "--size", "800x600", "--out", "out.png"},
         defaultsWith([](Options& o) {
             o.content = Content::Text;
             o.contentPath = "v.txt";
             o.globals.bkColor = Color{0xFF102030u};
             o.globals.fontSize = 40;
             o.settingsPath = "s.ini";
             o.size = QSize(800, 600);
             o.language = "hu";
         })},
        {"mode before the picture it places",
         {"--mode", "3", "--image", "p.jpg", "--out", "out.png"},
         defaultsWith([](Options& o) {
             o.content = Content::Image;
             o.contentPath = "p.jpg";
             o.mode = 3;
         })},
        {"unknown mode is kept for the painter to fit",
         {"--image", "p.jpg", "--mode", "9", "--out", "out.png"},
         defaultsWith([](Options& o) {
             o.content = Content::Image;
             o.contentPath = "p.jpg";
             o.mode = 9;
         })},
        {"last logo step, largest side",
         {"--logo", "80", "--size", "1x16384", "--out", "out.png"},
         defaultsWith([](Options& o) {
             o.content = Content::Logo;
             o.logoStep = 80;
             o.size = QSize(1, 16384);
         })},
        {"first logo step, size with a capital X",
         {"--logo", "0", "--size", "640X480", "--out", "out.png"},
         defaultsWith([](Options& o) {
             o.content = Content::Logo;
             o.size = QSize(640, 480);
         })},
        {"a chant's first paint",
         {"--first-paint", "--text", "c.txt", "--out", "out.png"},
         defaultsWith([](Options& o) {
             o.content = Content::Text;
             o.contentPath = "c.txt";
             o.firstPaint = true;
         })},
        {"the musicians' screen",
         {"--stage", "--text", "v.txt", "--out", "out.png"},
         defaultsWith([](Options& o) {
             o.content = Content::Text;
             o.contentPath = "v.txt";
             o.stage = true;
         })},
        {"a step of a fade, share last",
         {"--fade-from", "old.png", "--text", "v.txt", "--out", "out.png", "--at", ".25"},
         defaultsWith([](Options& o) {
             o.content = Content::Text;
             o.contentPath = "v.txt";
             o.fadeFromPath = "old.png";
             o.fadeAt = 0.25;
         })},
        {"the ends of a fade",
         {"--blank", "--at", "1", "--fade-from", "old.png", "--out", "out.png"},
         defaultsWith([](Options& o) {
             o.fadeFromPath = "old.png";
             o.fadeAt = 1.0;
         })},
        {"state can turn projecting off",
         {"--blank", "--state", "projecting=false", "--out", "out.png"},
         defaultsWith([](Options& o) { o.globals.projecting = false; })},
    };
    for (const Case& c : cases) {
        const ParseResult r = parseArguments(c.args);
        ASSERT_TRUE(r.options.has_value()) << c.name << ": " << r.error.toStdString();
        EXPECT_TRUE(*r.options == c.expected) << c.name;
    }
}

// --state takes either field=value pairs or the path of a JSON file; this covers the path. The
// file names three fields, and projecting, which it leaves out, must keep its default of true.
TEST(RenderArguments, StateFromAJsonFileAsLanternixSendReadsIt) {
    QTemporaryDir dir;
    const QString path = dir.filePath("state.json");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"blankColor": "#405060", "titleSize": 12, "hideTitle": true})");
    // Closing flushes the text to disk; parseArguments opens the file by its path.
    file.close();
    const ParseResult r = parseArguments({"--state", path, "--blank", "--out", "o.png"});
    ASSERT_TRUE(r.options.has_value()) << r.error.toStdString();
    EXPECT_EQ(r.options->globals.blankColor, Color{0xFF405060u});
    EXPECT_EQ(r.options->globals.titleSize, 12u);
    EXPECT_TRUE(r.options->globals.hideTitle);
    EXPECT_TRUE(r.options->globals.projecting);
}

// The unknown option after --help must not turn the request into an error. Help is a result of its
// own: the flag is set and there are no options to act on.
TEST(RenderArguments, HelpWinsOverEverythingAfterAUsableStart) {
    const ParseResult r = parseArguments({"--blank", "--help", "--bogus"});
    EXPECT_TRUE(r.helpRequested);
    EXPECT_FALSE(r.options.has_value());
    EXPECT_TRUE(usage().startsWith("Usage: lanternix-render"));
}

TEST(RenderArguments, RejectsUnusableCommandLinesNamingTheProblem) {
    struct Case {
        QStringList args;
        const char* messagePart;
    };
    const std::vector<Case> cases = {
        {{}, "nothing to draw"},
        {{"--out", "o.png"}, "nothing to draw"},
        {{"--blank"}, "no --out"},
        {{"--blank", "--out"}, "--out needs"},
        {{"--blank", "--logo", "3", "--out", "o.png"}, "--blank and --logo exclude each other"},
        {{"--text", "a", "--text", "b", "--out", "o.png"}, "exclude each other"},
        {{"--blank", "--verbose", "--out", "o.png"}, "unknown option \"--verbose\""},
        {{"--blank", "out.png"}, "unknown option \"out.png\""},
        {{"--text"}, "--text needs a FILE"},
        {{"--image", "", "--out", "o.png"}, "--image needs a FILE"},
        {{"--logo", "81", "--out", "o.png"}, "from 0 to 80"},
        {{"--logo", "-1", "--out", "o.png"}, "from 0 to 80"},
        {{"--logo", "first", "--out", "o.png"}, "from 0 to 80"},
        {{"--image", "p.jpg", "--mode", "-1", "--out", "o.png"}, "--mode needs"},
        {{"--image", "p.jpg", "--mode", "fit", "--out", "o.png"}, "--mode needs"},
        {{"--blank", "--mode", "3", "--out", "o.png"}, "goes with --image"},
        {{"--logo", "3", "--first-paint", "--out", "o.png"}, "goes with --text"},
        {{"--blank", "--size", "1920", "--out", "o.png"}, "--size needs WIDTHxHEIGHT"},
        {{"--blank", "--size", "0x1080", "--out", "o.png"}, "--size needs"},
        {{"--blank", "--size", "1920x", "--out", "o.png"}, "--size needs"},
        {{"--blank", "--size", "16385x10", "--out", "o.png"}, "--size needs"},
        {{"--blank", "--size", "1x2x3", "--out", "o.png"}, "--size needs"},
        {{"--blank", "--lang", "de", "--out", "o.png"}, "--lang needs en or hu"},
        {{"--blank", "--lang"}, "--lang needs"},
        {{"--blank", "--state", "bkColor=red", "--out", "o.png"}, "bkColor"},
        {{"--blank", "--state", "colour=#000000", "--out", "o.png"}, "unknown field \"colour\""},
        {{"--blank", "--state", "/no/such/state.json", "--out", "o.png"}, "/no/such/state.json"},
        {{"--blank", "--state", "projecting=true", "--state", "hideTitle=1", "--out", "o.png"},
         "--state given twice"},
        {{"--blank", "--fade-from", "old.png", "--out", "o.png"}, "--fade-from needs --at T"},
        {{"--blank", "--at", "0.5", "--out", "o.png"}, "goes with --fade-from"},
        {{"--blank", "--fade-from", "", "--at", "0.5", "--out", "o.png"}, "--fade-from needs OLD"},
        {{"--blank", "--fade-from"}, "--fade-from needs OLD"},
        {{"--blank", "--fade-from", "old.png", "--at"}, "--at needs"},
        {{"--blank", "--fade-from", "old.png", "--at", "1.5", "--out", "o.png"}, "from 0 to 1"},
        {{"--blank", "--fade-from", "old.png", "--at", "-0.1", "--out", "o.png"}, "from 0 to 1"},
        {{"--blank", "--fade-from", "old.png", "--at", "nan", "--out", "o.png"}, "from 0 to 1"},
        {{"--blank", "--fade-from", "old.png", "--at", "50%", "--out", "o.png"}, "from 0 to 1"},
        {{"--blank", "--fade-from", "old.png", "--at", "half", "--out", "o.png"}, "from 0 to 1"},
    };
    for (const Case& c : cases) {
        const ParseResult r = parseArguments(c.args);
        const std::string args = c.args.join(' ').toStdString();
        EXPECT_FALSE(r.options.has_value()) << args;
        EXPECT_FALSE(r.helpRequested) << args;
        EXPECT_TRUE(r.error.contains(QLatin1String(c.messagePart)))
            << args << "\n  message: " << r.error.toStdString()
            << "\n  expected to contain: " << c.messagePart;
    }
}

// --- Scene from files ---

namespace {

// The parser refuses a line without --out, so a name is added here to satisfy it. The prefix
// "arguments: " marks a failure that came from parsing, so a test can tell it from one reported by
// loadScene.
SceneResult loadFrom(const QStringList& args) {
    const ParseResult parsed = parseArguments(args + QStringList{"--out", "unused.png"});
    if (!parsed.options)
        return {std::nullopt, QStringLiteral("arguments: ") + parsed.error};
    return loadScene(*parsed.options);
}

// The file is closed, and so flushed, when it goes out of scope; callers can load it right after
// the call.
void writeText(const QString& path, const QByteArray& text) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

} // namespace

TEST(RenderScene, ReportsFilesThatCannotBeUsed) {
    QTemporaryDir dir;
    writeText(dir.filePath("broken.ini"), "[General\nMirror=true\n");
    writeText(dir.filePath("not-a-picture.png"), "hello");
    struct Case {
        QStringList args;
        QString messagePart;
    };
    // The cases cover files that are missing, files whose content is wrong and a folder given in
    // place of a file. The expected part usually holds the path, so the user learns which file is
    // meant.
    const std::vector<Case> cases = {
        {{"--text", dir.filePath("missing.txt")}, dir.filePath("missing.txt")},
        {{"--image", dir.filePath("missing.jpg")}, dir.filePath("missing.jpg")},
        {{"--image", dir.filePath("not-a-picture.png")},
         "cannot decode " + dir.filePath("not-a-picture.png")},
        {{"--image", dir.path()}, dir.path()},
        {{"--blank", "--settings", dir.filePath("missing.ini")},
         "cannot read " + dir.filePath("missing.ini")},
        {{"--blank", "--settings", dir.path()}, dir.path()},
        {{"--blank", "--settings", dir.filePath("broken.ini")}, "malformed"},
    };
    for (const Case& c : cases) {
        const SceneResult r = loadFrom(c.args);
        EXPECT_FALSE(r.scene.has_value()) << c.args.join(' ').toStdString();
        EXPECT_TRUE(r.error.contains(c.messagePart))
            << c.args.join(' ').toStdString() << "\n  message: " << r.error.toStdString();
        // Without this check a typing mistake in a case's options would pass as the expected
        // failure, since the parser's message may contain the same path.
        EXPECT_FALSE(r.error.startsWith("arguments:")) << r.error.toStdString();
    }
}

// The first line becomes the record's firstLine, the second its title and the rest its lines. The
// bytes C3 81 are UTF-8 for "Á", so the title also checks the decoding.
TEST(RenderScene, TextFileIsTheRecordPayloadAsLanternixSendSendsIt) {
    QTemporaryDir dir;
    // CR LF, LF and CR endings, an empty line (dropped) and a line of blanks (kept).
    writeText(dir.filePath("v.txt"), "id-1\r\nTitle \xC3\x81\nfirst\r\rsecond\n   \n");
    const SceneResult r = loadFrom({"--text", dir.filePath("v.txt")});
    ASSERT_TRUE(r.scene.has_value()) << r.error.toStdString();
    // get_if gives null when the frame holds another kind of content, which the next line turns
    // into a failure instead of an exception.
    const auto* text = std::get_if<lumora::TextFrame>(&*r.scene->frame);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->record.firstLine, "id-1");
    EXPECT_EQ(text->record.title, QString::fromUtf8("Title \xC3\x81"));
    EXPECT_EQ(text->record.lines, (QStringList{"first", "second", "   "}));
}

TEST(RenderScene, PictureIsTurnedUprightByItsOrientationTag) {
    // Stored 64 × 48 with a yellow mark in its top left corner, tagged "turn a quarter clockwise".
    const PictureResult picture = readPicture(data("picture-turned.jpg"));
    ASSERT_FALSE(picture.image.isNull()) << picture.error.toStdString();
    // A quarter turn swaps the sides, 64 × 48 to 48 × 64. Clockwise, the stored pixel (x, y) moves
    // to (47 - y, x), so the pixel read at (44, 3) is the stored (3, 3), inside the mark.
    EXPECT_EQ(picture.image.size(), QSize(48, 64));
    const QColor mark = picture.image.pixelColor(44, 3);
    // JPEG does not keep colours exactly, so yellow is tested by ranges: much red and green,
    // little blue.
    EXPECT_GT(mark.red(), 200);
    EXPECT_GT(mark.green(), 180);
    EXPECT_LT(mark.blue(), 60);

    // The same picture goes through the whole scene now, to show that loadScene turns it as well
    // and hands on the mode.
    const SceneResult r =
        loadFrom({"--image", data("picture-turned.jpg"), "--mode", "4", "--lang", "hu"});
    ASSERT_TRUE(r.scene.has_value()) << r.error.toStdString();
    const auto* image = std::get_if<lumora::ImageFrame>(&*r.scene->frame);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->mode, 4);
    EXPECT_EQ(image->image.size(), QSize(48, 64));
}

// The settings file and the state disagree on purpose in almost every field, so each expectation
// shows which side wins. The sender's red blank colour loses to the local one, while its borders
// win over the local margin.
TEST(RenderScene, LocalSettingsShapeWhatTheSenderAsked) {
    QTemporaryDir dir;
    writeText(dir.filePath("s.ini"), "[General]\n"
                                     "ReceiverUseServerColors=false\n"
                                     "BlankColor=4281558579\n" // 0xFF336633
                                     "ReceiverUseAkkord=false\n"
                                     "ReceiverShowHighlight=false\n"
                                     "ProjAutoSize=false\n"
                                     "B2C=true\n"
                                     "ClipL=99\n"
                                     "Mirror=true\n"
                                     "Rotate=5\n");
    const SceneResult r =
        loadFrom({"--blank", "--settings", dir.filePath("s.ini"), "--state",
                  "blankColor=#FF0000,useAkkord=true,wordToHighlight=3,autoResize=true,"
                  "borderL=7,borderT=8,borderR=9,borderB=10"});
    ASSERT_TRUE(r.scene.has_value()) << r.error.toStdString();
    const Scene& s = *r.scene;
    EXPECT_FALSE(s.frame.has_value());
    EXPECT_EQ(s.globals.blankColor, Color{0xFF336633u});
    // The sender asked for chords, a highlight at word 3 and automatic size. The local file
    // switches these off, and for the highlight that means word 0.
    EXPECT_FALSE(s.globals.useAkkord);
    EXPECT_EQ(s.globals.wordToHighlight, 0u);
    EXPECT_FALSE(s.globals.autoResize);
    EXPECT_EQ(s.settings.clipL, 7.0) << "the sender's border replaces the clip margin";
    EXPECT_EQ(s.settings.clipT, 8.0);
    EXPECT_EQ(s.settings.clipR, 9.0);
    EXPECT_EQ(s.settings.clipB, 10.0);
    EXPECT_TRUE(s.settings.mirror);
    // The number of turns stays as written; 5 is not reduced to 1 when the scene is loaded.
    EXPECT_EQ(s.settings.rotateQuarterTurns, 5);
}

TEST(RenderScene, StageDrawsWithTheStageGroupAlone) {
    QTemporaryDir dir;
    // The projection hides chords and highlight, takes the sender's borders as margins and is
    // mirrored; the stage has colours, a margin and a turn of its own.
    writeText(dir.filePath("s.ini"), "[General]\n"
                                     "ReceiverUseAkkord=false\n"
                                     "ReceiverShowHighlight=false\n"
                                     "B2C=true\n"
                                     "Mirror=true\n"
                                     "[Stage]\n"
                                     "UseServerColors=false\n"
                                     "BlankColor=0xFF336633\n"
                                     "UseKotta=false\n"
                                     "ClipT=12\n"
                                     "Rotate=2\n");
    const QStringList state{"--state", "blankColor=#FF0000,useAkkord=true,useKotta=true,"
                                       "wordToHighlight=3,borderL=7"};
    const SceneResult stage =
        loadFrom(QStringList{"--stage", "--blank", "--settings", dir.filePath("s.ini")} + state);
    ASSERT_TRUE(stage.scene.has_value()) << stage.error.toStdString();
    const Scene& s = *stage.scene;
    EXPECT_EQ(s.globals.blankColor, Color{0xFF336633u});
    EXPECT_TRUE(s.globals.useAkkord);
    EXPECT_FALSE(s.globals.useKotta);
    EXPECT_EQ(s.globals.wordToHighlight, 3u);
    EXPECT_EQ(s.settings.clipL, 0.0) << "the sender's borders are the projection's margins only";
    EXPECT_EQ(s.settings.clipT, 12.0);
    EXPECT_FALSE(s.settings.mirror);
    EXPECT_EQ(s.settings.rotateQuarterTurns, 2);

    // The projection from the same file and state, for contrast.
    const SceneResult main =
        loadFrom(QStringList{"--blank", "--settings", dir.filePath("s.ini")} + state);
    ASSERT_TRUE(main.scene.has_value()) << main.error.toStdString();
    EXPECT_EQ(main.scene->globals.blankColor, Color{0xFFFF0000u});
    EXPECT_FALSE(main.scene->globals.useAkkord);
    EXPECT_TRUE(main.scene->globals.useKotta);
    EXPECT_EQ(main.scene->settings.clipL, 7.0);
    EXPECT_TRUE(main.scene->settings.mirror);

    // Without a file the stage is on its defaults, as the projection is on its own.
    const SceneResult plain = loadFrom(QStringList{"--stage", "--blank"} + state);
    ASSERT_TRUE(plain.scene.has_value());
    EXPECT_EQ(plain.scene->settings, lumora::StageSettings{}.displaySettings());
}

TEST(RenderScene, WithoutASettingsFileTheUsersOwnSettingsAreIgnored) {
    // A user file that mirrors and replaces the sender's colours. The user-scope path is fixed
    // the first time a process asks for it; nothing in this executable asks before this test.
    QTemporaryDir config;
    ASSERT_TRUE(QDir(config.path()).mkpath("lanternix"));
    writeText(config.filePath("lanternix/lanternix.ini"),
              "[General]\nMirror=true\nReceiverUseServerColors=false\n");
    // An unset variable reads as empty and is put back as empty, which the XDG base directory
    // rules treat as unset.
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    const SceneResult r = loadFrom({"--blank", "--state", "blankColor=#FF0000"});
    // The variable is restored before the first assertion, because a failing ASSERT returns from
    // the test at once.
    qputenv("XDG_CONFIG_HOME", saved);
    ASSERT_TRUE(r.scene.has_value()) << r.error.toStdString();
    // Had the user's file been read, mirror would be true and the sender's red would be replaced;
    // both checks would notice.
    EXPECT_TRUE(r.scene->settings == lumora::AppSettings{});
    EXPECT_EQ(r.scene->globals.blankColor, Color{0xFFFF0000u});
}

// The Hungarian scene is loaded first, so a translator left installed would also change the
// English texts and make the pairs equal.
TEST(RenderScene, LogoTextsFollowTheLanguageAndLeaveNoTranslationBehind) {
    const SceneResult hu = loadFrom({"--logo", "80", "--lang", "hu"});
    const SceneResult en = loadFrom({"--logo", "80"});
    ASSERT_TRUE(hu.scene && en.scene);
    EXPECT_NE(hu.scene->logoTitle, en.scene->logoTitle);
    EXPECT_NE(hu.scene->versionLine, en.scene->versionLine);
    EXPECT_TRUE(en.scene->versionLine.contains(builtVersion()));
    // The translation is gone once the texts are looked up.
    EXPECT_EQ(QCoreApplication::translate("AppLocalizations", "Lumora Ravedu"), "Lumora Ravedu");
}

// --- Golden pictures ---

namespace {

// Largest difference of any channel (alpha included) between two pictures of the same size.
int largestChannelDifference(const QImage& a, const QImage& b, int* differingPixels) {
    // In this format a pixel is one 32-bit QRgb, so the rows can be read as plain arrays. Both
    // pictures must have the same size, because the loops take their limits from the first one
    // only; the caller checks that.
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    int largest = 0;
    *differingPixels = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int column = 0; column < x.width(); ++column) {
            // The pixel counts with its worst channel. For (10, 20, 30) against (12, 20, 25) the
            // differences are 2, 0 and 5, so d is 5, which is above the tolerance of 3.
            const int d = std::max({std::abs(qRed(p[column]) - qRed(q[column])),
                                    std::abs(qGreen(p[column]) - qGreen(q[column])),
                                    std::abs(qBlue(p[column]) - qBlue(q[column])),
                                    std::abs(qAlpha(p[column]) - qAlpha(q[column]))});
            largest = std::max(largest, d);
            *differingPixels += d > 0;
        }
    }
    return largest;
}

// Antialiased edges may move by a step or two between library builds; anything more is a change.
constexpr int kChannelTolerance = 3;

// Shared by the full HD and the 4K case, so that the two pictures differ in nothing but their
// size; the comparison of the two relies on that.
const QString kHungarianState = QStringLiteral(
    "bkColor=#102040,txtColor=#FFFFFF,hiColor=#FFD166,fontSize=80,wordToHighlight=5");

} // namespace

TEST(RenderFade, TheOldPictureThenAMixThenTheFrameAlone) {
    Options options = defaultsWith([](Options& o) {
        o.content = Content::Image;
        o.contentPath = data("corners.png");
        o.size = QSize(96, 54);
    });
    QImage old(options.size, QImage::Format_ARGB32_Premultiplied);
    old.fill(QColor(200, 40, 0));
    QTemporaryDir dir;
    options.fadeFromPath = dir.filePath("old.png");
    ASSERT_EQ(writePng(old, options.fadeFromPath), QString());
    const SceneResult scene = loadScene(options);
    ASSERT_TRUE(scene.scene) << scene.error.toStdString();
    const QImage frame = renderScene(*scene.scene, options.size);

    for (const double share : {0.0, 0.5, 1.0}) {
        SCOPED_TRACE(share);
        options.fadeAt = share;
        const PictureResult faded = renderPicture(options);
        ASSERT_EQ(faded.error, QString());
        int worst = 0;
        for (int y = 0; y < frame.height(); ++y) {
            for (int x = 0; x < frame.width(); ++x) {
                const QRgb got = faded.image.pixel(x, y), a = old.pixel(x, y),
                           b = frame.pixel(x, y);
                const auto off = [&](int g, int ca, int cb) {
                    return std::abs(g - int(std::lround(ca * (1.0 - share) + cb * share)));
                };
                worst = std::max({worst, off(qRed(got), qRed(a), qRed(b)),
                                  off(qGreen(got), qGreen(a), qGreen(b)),
                                  off(qBlue(got), qBlue(a), qBlue(b))});
            }
        }
        // The ends are the pictures themselves; between them, mixed with 8-bit weights.
        EXPECT_LE(worst, share == 0.5 ? 2 : 0);
    }

    options.size = QSize(97, 54);
    const PictureResult mismatched = renderPicture(options);
    EXPECT_TRUE(mismatched.image.isNull());
    EXPECT_TRUE(mismatched.error.contains("the old picture is 96x54 but the surface is 97x54"))
        << mismatched.error.toStdString();
}

TEST(RenderGolden, RendersMatchTheCommittedPictures) {
    struct Case {
        const char* name;
        QStringList args;
        QString ownName; // when `name` is null
        QString fileName() const { return name ? QString::fromLatin1(name) : ownName; }
    };
    // The Hungarian logo comes before the English one: a translation left installed would show
    // in the second.
    std::vector<Case> cases = {
        {"blank-color", {"--blank", "--state", "blankColor=#1E5A8C", "--size", "320x180"}},
        {"logo-40-hu", {"--logo", "40", "--lang", "hu", "--size", "960x540"}},
        {"logo-40-en", {"--logo", "40", "--size", "960x540"}},
        {"image-mode3-clip-mirror",
         {"--image", data("picture-turned.jpg"), "--mode", "3", "--state", "bkColor=#202020",
          "--settings", data("clip-mirror.ini"), "--size", "480x270"}},
        {"text-verse",
         {"--text", data("verse.txt"), "--state", "bkColor=#102040,txtColor=#FFFFFF,fontSize=48",
          "--size", "960x540"}},
        // Turned a quarter (three quarters, with margins), a fitted picture shows whole, all
        // four corners; a verse is laid out for the turned screen and mirrored on it.
        {"image-fit-rotate3-clip",
         {"--image", data("corners.png"), "--mode", "1", "--state", "bkColor=#202020", "--settings",
          data("rotate3-clip.ini"), "--size", "480x270"}},
        {"text-verse-rotate1-mirror",
         {"--text", data("verse.txt"), "--state", "bkColor=#102040,txtColor=#FFFFFF,fontSize=48",
          "--settings", data("rotate1-mirror.ini"), "--size", "960x540"}},
        // A title size far too large for the screen: both lines shrink until they fit.
        {"logo-title40", {"--logo", "40", "--state", "titleSize=40", "--size", "1280x720"}},
        // Chords in the textual style, a soft-hyphen break, a tie across a row break, the
        // progress highlight, centred both ways.
        {"text-chords-centred",
         {"--text", data("chords.txt"), "--state",
          "bkColor=#14213D,txtColor=#FFFFFF,hiColor=#FFD166,fontSize=56,wordToHighlight=6,"
          "akkordNotation=1,hCenter=true,vCenter=true",
          "--size", "960x540"}},
        // A Hungarian song with chords inside its words, connectors across chord room, a tie and
        // the progress highlight, at full HD and at 4K (the same picture twice as large, see
        // FourKPictureIsTheFullHdPictureTwiceAsLarge).
        {"text-hu-chords-1080",
         {"--text", data("hu-chords.txt"), "--state", kHungarianState, "--size", "1920x1080"}},
        {"text-hu-chords-2160",
         {"--text", data("hu-chords.txt"), "--state", kHungarianState, "--size", "3840x2160"}},
        // Halfway through the fade from the verse above to a picture.
        {"fade-verse-to-image-half",
         {"--image", data("corners.png"), "--state", "bkColor=#202020", "--size", "960x540",
          "--fade-from", data("golden/text-verse.png"), "--at", "0.5"}},
    };
    // Chant at full HD, left as engraved and centred both ways: a Kyrie, a responsory with
    // its verse (℟ and ℣), a psalm tone whose every row repeats the clef, a Hungarian psalm on
    // its tone (flex and mediant, long words kept whole) and an introit (porrectus, torculus
    // resupinus, salicus, quilisma, climacus, liquescents, flat and natural, all four bars).
    for (const char* chant : {"kyrie", "responsory", "psalm-tone", "psalm-hu", "introit"}) {
        const QString chantState =
            QStringLiteral("fontSize=48,titleSize=14,bkColor=#102040,txtColor=#FFFFFF");
        for (const bool centred : {false, true}) {
            cases.push_back(
                {nullptr,
                 {"--text", data(QStringLiteral("chant/%1.txt").arg(QLatin1String(chant))),
                  "--state", chantState + (centred ? ",hCenter=true,vCenter=true" : ""), "--size",
                  "1920x1080"},
                 QStringLiteral("chant-%1%2")
                     .arg(QLatin1String(chant), centred ? "-centred" : "")});
        }
    }
    // Songs with notation at full HD, in the text colour and inverted (notation in the
    // background colour on a text-coloured band): "joy-to-the-world" has beams, a triplet, a
    // dotted rhythm, a slur and chords; the chorale fermatas, a slurred triplet, a dotted
    // rhythm, a tie, a closing barline and a final one that ends its staff.
    for (const char* song : {"old-hundredth", "amazing-grace", "tallis-canon", "joy-to-the-world",
                             "passion-chorale"}) {
        const QString songState =
            QStringLiteral("useKotta=true,fontSize=72,bkColor=#102040,txtColor=#FFFFFF");
        for (const bool inverted : {false, true}) {
            cases.push_back(
                {nullptr,
                 {"--text", data(QStringLiteral("songs/%1.txt").arg(QLatin1String(song))),
                  "--state", songState + (inverted ? ",inverzKotta=true" : ""), "--size",
                  "1920x1080"},
                 QStringLiteral("song-%1%2")
                     .arg(QLatin1String(song), inverted ? "-inverted" : "")});
        }
    }
    const bool update = qEnvironmentVariableIntValue("LANTERNIX_UPDATE_GOLDEN") == 1;
    const QString diffDir = QStringLiteral(LANTERNIX_RENDER_DIFF_DIR);
    QStringList written;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileName().toStdString());
        const ParseResult parsed = parseArguments(c.args + QStringList{"--out", "unused.png"});
        ASSERT_TRUE(parsed.options) << parsed.error.toStdString();
        Options options = *parsed.options;
        // A fixed version line, so the pictures do not change with every commit.
        options.appVersion = QStringLiteral("1.2.3");
        options.buildNumber = QStringLiteral("456");
        const PictureResult drawn = renderPicture(options);
        ASSERT_EQ(drawn.error, QString());
        const QImage& actual = drawn.image;
        ASSERT_EQ(actual.size(), options.size);

        const QString goldenPath = data(QStringLiteral("golden/%1.png").arg(c.fileName()));
        if (update) {
            ASSERT_TRUE(QDir().mkpath(QFileInfo(goldenPath).path()));
            ASSERT_EQ(writePng(actual, goldenPath), QString());
            written.append(goldenPath);
            continue;
        }
        const QImage golden(goldenPath);
        int differing = 0;
        const bool same = !golden.isNull() && golden.size() == actual.size() &&
                          largestChannelDifference(actual, golden, &differing) <= kChannelTolerance;
        const QString actualPath = QStringLiteral("%1/%2.png").arg(diffDir, c.fileName());
        if (same) {
            QFile::remove(actualPath); // left by an earlier failing run
            continue;
        }
        QDir().mkpath(diffDir);
        EXPECT_EQ(writePng(actual, actualPath), QString());
        const std::string problem =
            golden.isNull()                  ? "no golden picture " + goldenPath.toStdString()
            : golden.size() != actual.size() ? "size differs from " + goldenPath.toStdString()
                                             : "differs from " + goldenPath.toStdString() + " in " +
                                                   std::to_string(differing) + " pixels";
        ADD_FAILURE() << problem << "; actual picture: " << actualPath.toStdString();
    }
    if (update)
        GTEST_SKIP() << "wrote " << written.join(", ").toStdString();
}

TEST(RenderGolden, StagePictureIsTheProjectionsDrawnWithTheStageSettings) {
    // Each stage group draws what a projection with the same values in [General] draws, whose
    // golden picture is committed; the projection of the same file draws something else.
    struct Case {
        const char* golden;
        QStringList args;
        QByteArray settings;
    };
    const std::vector<Case> cases = {
        // Notation, chords and the highlight for the band while the congregation sees words.
        {"song-joy-to-the-world",
         {"--text", data("songs/joy-to-the-world.txt"), "--state",
          "useKotta=true,fontSize=72,bkColor=#102040,txtColor=#FFFFFF", "--size", "1920x1080"},
         "[General]\nReceiverUseAkkord=false\nReceiverUseKotta=false\n"},
        {"text-verse-rotate1-mirror",
         {"--text", data("verse.txt"), "--state", "bkColor=#102040,txtColor=#FFFFFF,fontSize=48",
          "--size", "960x540"},
         "[Stage]\nRotate=1\nMirror=true\n"},
        {"image-mode3-clip-mirror",
         {"--image", data("picture-turned.jpg"), "--mode", "3", "--state", "bkColor=#202020",
          "--size", "480x270"},
         "[Stage]\nClipL=40\nClipT=20\nClipR=10\nClipB=30\nMirror=true\n"},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.golden);
        const QString ini = dir.filePath(QStringLiteral("%1.ini").arg(c.golden));
        writeText(ini, c.settings);
        const QImage golden =
            QImage(data(QStringLiteral("golden/%1.png").arg(QLatin1String(c.golden))));
        ASSERT_FALSE(golden.isNull());
        for (const bool stage : {true, false}) {
            QStringList args = c.args + QStringList{"--settings", ini, "--out", "unused.png"};
            if (stage)
                args.prepend("--stage");
            const ParseResult parsed = parseArguments(args);
            ASSERT_TRUE(parsed.options) << parsed.error.toStdString();
            const SceneResult scene = loadScene(*parsed.options);
            ASSERT_TRUE(scene.scene) << scene.error.toStdString();
            const QImage actual = renderScene(*scene.scene, parsed.options->size);
            ASSERT_EQ(actual.size(), golden.size());
            int differing = 0;
            const int difference = largestChannelDifference(actual, golden, &differing);
            if (stage)
                EXPECT_LE(difference, kChannelTolerance) << differing << " pixels differ";
            else
                EXPECT_GT(differing, 1000) << "the projection draws the golden picture too";
        }
    }
}

// Works on the two committed files and renders nothing. That they match the current drawing is the
// business of the test above; this one shows that the layout does not depend on the resolution.
TEST(RenderGolden, FourKPictureIsTheFullHdPictureTwiceAsLarge) {
    const QImage uhd = QImage(data(QStringLiteral("golden/text-hu-chords-2160.png")))
                           .convertToFormat(QImage::Format_ARGB32);
    const QImage hd = QImage(data(QStringLiteral("golden/text-hu-chords-1080.png")))
                          .convertToFormat(QImage::Format_ARGB32);
    // A file that cannot be read gives an empty picture and stops the test here, before its rows
    // are used.
    ASSERT_EQ(uhd.size(), QSize(3840, 2160));
    ASSERT_EQ(hd.size(), QSize(1920, 1080));
    // Pixel by pixel the pictures differ wherever a glyph's edge is antialiased: at twice the
    // resolution an edge pixel splits into four that are not its exact average. Averaged over
    // 8 × 8 pixels of full HD (16 × 16 of 4K) those differences stay within 20 levels (14 when
    // the pictures were made); a word moved by one pixel changes such a block by about 40. On
    // the whole picture the channels differ by less than half a level on average (0.05 when
    // made, 2.3 with a word moved by a pixel).
    constexpr int kBlock = 8;
    constexpr double kBlockTolerance = 20.0;
    double largest = 0.0;
    double total = 0.0;
    // 1920 and 1080 are both divisible by 8, giving 240 × 135 blocks with no strip left over at
    // the edges. The average at the end can therefore divide by the full number of pixels.
    for (int by = 0; by + kBlock <= hd.height(); by += kBlock) {
        for (int bx = 0; bx + kBlock <= hd.width(); bx += kBlock) {
            // The sums keep their sign, one for each colour channel, so that small differences at
            // the edges of a glyph can cancel out inside a block.
            double difference[3] = {0.0, 0.0, 0.0};
            for (int y = by; y < by + kBlock; ++y) {
                const auto* small = reinterpret_cast<const QRgb*>(hd.constScanLine(y));
                // One full HD pixel (x, y) covers columns 2x and 2x + 1 of rows 2y and 2y + 1. For
                // (5, 3) these are columns 10 and 11 in rows 6 and 7.
                const auto* top = reinterpret_cast<const QRgb*>(uhd.constScanLine(2 * y));
                const auto* bottom = reinterpret_cast<const QRgb*>(uhd.constScanLine(2 * y + 1));
                for (int x = bx; x < bx + kBlock; ++x) {
                    const QRgb four[4] = {top[2 * x], top[2 * x + 1], bottom[2 * x],
                                          bottom[2 * x + 1]};
                    const int channels[3][4] = {
                        {qRed(four[0]), qRed(four[1]), qRed(four[2]), qRed(four[3])},
                        {qGreen(four[0]), qGreen(four[1]), qGreen(four[2]), qGreen(four[3])},
                        {qBlue(four[0]), qBlue(four[1]), qBlue(four[2]), qBlue(four[3])}};
                    const int mine[3] = {qRed(small[x]), qGreen(small[x]), qBlue(small[x])};
                    for (int c = 0; c < 3; ++c) {
                        const double scaled =
                            (channels[c][0] + channels[c][1] + channels[c][2] + channels[c][3]) /
                            4.0;
                        // The same difference is used in two ways. A pixel that is 30 too bright
                        // beside one that is 30 too dark adds 0 to the block but 60 to the total,
                        // so the total still sees what the block averages away.
                        difference[c] += mine[c] - scaled;
                        total += std::abs(mine[c] - scaled);
                    }
                }
            }
            // A block's sum is divided by its 64 pixels: a sum of 1280 gives 20, the largest value
            // that still passes.
            for (const double d : difference)
                largest = std::max(largest, std::abs(d) / (kBlock * kBlock));
        }
    }
    EXPECT_LE(largest, kBlockTolerance);
    // The total covers three channels of each pixel, hence the factor 3; it is a floating-point
    // number, which also keeps the product from overflowing an int.
    EXPECT_LT(total / (3.0 * hd.width() * hd.height()), 0.5);
}

// --- The program ---

namespace {

// An exit code of -1 stands for a run that timed out or crashed, so it cannot be mistaken for the
// statuses 0, 1 and 2 that the test expects.
struct ProgramRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the program without a display and without a platform chosen for it.
ProgramRun runProgram(const QStringList& args) {
    QProcess p;
    // The main function of these tests may set QT_QPA_PLATFORM, and a child process would inherit
    // it. Taking it out shows that the program manages without help from its caller.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    p.setProcessEnvironment(env);
    p.start(kProgram, args);
    if (!p.waitForFinished(60000)) {
        // The process is ended and waited for, since a QProcess should not be destroyed while its
        // program is still running.
        p.kill();
        p.waitForFinished();
        return {};
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

} // namespace

TEST(LanternixRenderProgram, WritesThePictureOrExitsWithTheRightStatus) {
    QTemporaryDir dir;
    const QString out = dir.filePath("out.png");

    const ProgramRun ok =
        runProgram({"--logo", "80", "--lang", "hu", "--size", "640x360", "--out", out});
    EXPECT_EQ(ok.exitCode, 0) << ok.err.toStdString();
    const QImage written(out);
    EXPECT_EQ(written.size(), QSize(640, 360));
    // The still logo: a black background with the title over it.
    EXPECT_EQ(written.pixel(2, 2), qRgb(0, 0, 0));

    struct Case {
        const char* name;
        QStringList args;
        int exitCode;
        const char* messagePart;
    };
    const std::vector<Case> failures = {
        {"unknown option",
         {"--blank", "--frobnicate", "--out", dir.filePath("a.png")},
         2,
         "unknown option \"--frobnicate\""},
        {"bad size", {"--blank", "--size", "wide", "--out", dir.filePath("b.png")}, 2, "--size"},
        {"missing text",
         {"--text", dir.filePath("none.txt"), "--out", dir.filePath("c.png")},
         1,
         "none.txt"},
        {"undecodable picture",
         {"--image", data("verse.txt"), "--out", dir.filePath("d.png")},
         1,
         "cannot decode"},
        {"missing old picture",
         {"--blank", "--fade-from", dir.filePath("none.png"), "--at", "0.5", "--out",
          dir.filePath("f.png")},
         1,
         "none.png"},
        {"old picture of another size",
         {"--blank", "--fade-from", data("corners.png"), "--at", "0.5", "--out",
          dir.filePath("g.png")},
         1,
         "give --size 96x54"},
        {"unwritable output",
         {"--blank", "--out", dir.filePath("no/such/dir/e.png")},
         1,
         "cannot write"},
    };
    for (const Case& c : failures) {
        const ProgramRun r = runProgram(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.name << ": " << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1String("lanternix-render: ")) &&
                    r.err.contains(QLatin1String(c.messagePart)))
            << c.name << ": " << r.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(c.args.last())) << c.name << " left a picture behind";
    }

    const ProgramRun help = runProgram({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.startsWith("Usage: lanternix-render")) << help.out.toStdString();
}

// Fonts and painting need a GUI application; no display is ever needed.
int main(int argc, char** argv) {
    // The platform is chosen when the application object is created, so the variable has to be set
    // before that. A value from the environment is respected.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
