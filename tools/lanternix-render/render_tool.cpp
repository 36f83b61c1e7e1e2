/*
 * Turns a command line into one PNG of the projection surface, going through the same records,
 * filters and painter classes as the receiving application. Control runs from run() through
 * parseArguments to renderPicture, which loads the old picture of a fade, if there is one, then
 * the scene, draws it and blends the two, and last to writePng. Failures travel upwards as result
 * values holding either a product or an error text, and run() alone prints them and picks the exit
 * status. Drawing relies on process-wide singletons for the glyphs and the chant engravings, so a
 * QCoreApplication must exist before a scene is rendered.
 */
#include "render_tool.h"

#include "app/l10n/app_localizations.h"
#include "app/lanternix_app.h"
#include "core/model/receiver_filters.h"
#include "render/canvas.h"
#include "render/chant/tonarix_render_cache.h"
#include "render/frame_fade.h"
#include "render/kotta/kotta_assets.h"
#include "render/projector_painter.h"
#include "send_actions.h"
#include "services/settings_store.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QSaveFile>
#include <QTranslator>
#include <cmath>
#include <cstdio>
#include <limits>

namespace lanternix::render {

namespace {

// Limits each side by itself, not the area: 16384x16384 at four bytes a pixel is 1 GiB, so an
// accepted size can still fail to allocate. That is why the drawing functions test their images
// for null.
constexpr int kMaxSide = 16384;

// Both bounds are inclusive. The text is read as a 64-bit number first, so 3000000000 parses and
// is then turned down by the range test instead of wrapping into a valid int. Surrounding spaces
// are dropped; an empty text fails.
std::optional<int> parseInt(const QString& text, int lowest, int highest) {
    bool ok = false;
    const qlonglong value = text.trimmed().toLongLong(&ok, 10);
    if (!ok || value < lowest || value > highest)
        return std::nullopt;
    // The bounds are ints, so a value that lies between them fits the narrower type.
    return int(value);
}

// A share of the new frame: a number from 0 to 1.
std::optional<double> parseShare(const QString& text) {
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value) || value < 0.0 || value > 1.0)
        return std::nullopt;
    return value;
}

// Lowercasing first lets "1920X1080" pass as well. "1920" yields one part and "1x2x3" three, both
// refused by the count; "x1080" yields two, but its empty width fails in parseInt.
std::optional<QSize> parseSize(const QString& text) {
    const QStringList parts = text.toLower().split(QLatin1Char('x'));
    if (parts.size() != 2)
        return std::nullopt;
    const auto w = parseInt(parts[0], 1, kMaxSide);
    const auto h = parseInt(parts[1], 1, kMaxSide);
    if (!w || !h)
        return std::nullopt;
    return QSize(*w, *h);
}

// Built from the same table that isSupportedLanguage searches, so the error message and the check
// stay in step when a language is added.
QString supportedLanguages() {
    QStringList codes;
    for (const char* code : kSupportedLanguages)
        codes.append(QLatin1String(code));
    return codes.join(QStringLiteral(" or "));
}

// An exact, case-sensitive comparison without trimming, unlike the number parsers above.
bool isSupportedLanguage(const QString& code) {
    for (const char* supported : kSupportedLanguages) {
        if (code == QLatin1String(supported))
            return true;
    }
    return false;
}

// Callers must test whether `bytes` is set, not whether it is empty: an empty file is a successful
// read with zero bytes, and `error` has a meaning only when `bytes` is unset.
struct FileResult {
    std::optional<QByteArray> bytes;
    QString error;
};

FileResult readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {std::nullopt, QStringLiteral("cannot read %1: %2").arg(path, file.errorString())};
    return {file.readAll(), {}};
}

// The display parameters and settings as the receiver keeps them after the state record the
// sender writes: what survives the record, filtered by the local settings, and with "border to
// clip" the borders taken over as clip margins.
struct Received {
    lumora::ProjectionGlobals globals;
    lumora::AppSettings settings;
};

// The order matters. The sent fields go through a record and back onto default globals, so a field
// the record does not carry ends up at its default. The receiver's filters come next, and only the
// filtered globals are offered as clip margins, so margins are derived from what the receiver
// accepted and not from what was sent.
Received receive(const lumora::ProjectionGlobals& sent, const lumora::AppSettings& settings) {
    const lumora::ProjectionGlobals g = lumora::applyReceiverDisplayFilters(
        lumora::ProjectionGlobals{}.fromState(sent.toStateRecord()), settings);
    return {g, lumora::withBordersAsClip(settings, g)};
}

struct LogoTexts {
    QString title;
    QString versionLine;
};

// The logo's texts in `language`, with the application's own translation installed only while
// they are looked up.
std::optional<LogoTexts> logoTexts(const QString& language, const QString& version,
                                   const QString& buildNumber) {
    QTranslator translator;
    const bool translated = loadAppTranslation(translator, language);
    // English is the one language that can do without a translation file, since the lookups then
    // return the source texts. For another code a failed load is an error, so that the picture
    // does not silently show English.
    if (!translated && language != QLatin1String("en"))
        return std::nullopt;
    if (translated)
        QCoreApplication::installTranslator(&translator);
    // Both strings must be built between installing and removing the translator. They are plain
    // QString values, so they keep the translated text afterwards.
    LogoTexts texts{AppLocalizations::logoTitle(),
                    AppLocalizations::versionLine(version, buildNumber)};
    if (translated)
        QCoreApplication::removeTranslator(&translator);
    return texts;
}

// The markers %1 and %2 occur twice, and each arg() call fills both places of its marker. With an
// old picture of 1280x720 and a surface of 1920x1080 the advice therefore ends in "give --size
// 1280x720".
QString sizeMismatch(QSize old, QSize surface) {
    return QStringLiteral("the old picture is %1x%2 but the surface is %3x%4: give --size %1x%2 "
                          "or an old picture of that size")
        .arg(old.width())
        .arg(old.height())
        .arg(surface.width())
        .arg(surface.height());
}

void printError(const QString& message) {
    std::fprintf(stderr, "lanternix-render: %s\n", qPrintable(message));
}

} // namespace

// The macro has to expand to a string literal: QStringLiteral requires one, and run() joins it to
// the program name by literal concatenation.
QString builtVersion() {
    return QStringLiteral(LANTERNIX_VERSION);
}

QString builtBuildNumber() {
    return QStringLiteral(LANTERNIX_BUILD_NUMBER);
}

// Works in two stages: the loop checks each option and its value by itself, then the tests after
// it check combinations, so options may come in any order. The first problem found ends the parse
// and supplies the message.
ParseResult parseArguments(const QStringList& args) {
    Options options;
    const auto fail = [](QString message) { return ParseResult{std::nullopt, std::move(message)}; };
    // Keeps the option as it was typed, both to record that a content was chosen and to name it in
    // the conflict message.
    std::optional<QString> contentOption;
    bool stateGiven = false;
    bool modeGiven = false;
    bool outGiven = false;
    qsizetype i = 0;
    // Moves `i` onto the value, so the loop's own increment then steps past it. Whatever follows
    // is taken, even if it looks like an option: after "--text --out", the file name is "--out".
    // The reference `a` still names the option itself after the move.
    const auto next = [&]() -> std::optional<QString> {
        if (i + 1 >= args.size())
            return std::nullopt;
        return args[++i];
    };
    // The four contents exclude each other.
    const auto setContent = [&](const QString& option, Content content) -> QString {
        // Also refuses the same option given twice, because only the presence of an earlier choice
        // is tested.
        if (contentOption)
            return QStringLiteral("%1 and %2 exclude each other: give one of --text, --image, "
                                  "--blank or --logo")
                .arg(*contentOption, option);
        contentOption = option;
        options.content = content;
        return {};
    };
    for (; i < args.size(); ++i) {
        const QString& a = args[i];
        // Help and version stop the parse at once, so mistakes further along go unreported, while
        // one before them has already failed. Both leave the options unset, which is why the
        // caller must look at these flags first.
        if (a == QLatin1String("--help") || a == QLatin1String("-h"))
            return {std::nullopt, {}, true};
        if (a == QLatin1String("--version"))
            return {std::nullopt, {}, false, true};
        if (a == QLatin1String("--state")) {
            const auto v = next();
            if (!v)
                return fail(QStringLiteral("--state needs FILE.json or KEY=VALUE,..."));
            // A second state would replace the whole set of fields and not merge with the first,
            // so it is refused, whereas a repeated --size or --lang simply takes the last value.
            if (stateGiven)
                return fail(QStringLiteral("--state given twice: name every field in one"));
            stateGiven = true;
            const send::StateResult state = send::parseState(*v);
            if (!state.globals)
                return fail(state.error);
            options.globals = *state.globals;
        } else if (a == QLatin1String("--settings")) {
            const auto v = next();
            // An empty path is refused here because loadScene reads an empty settingsPath as "no
            // file given" and would quietly use the defaults.
            if (!v || v->isEmpty())
                return fail(QStringLiteral("--settings needs a FILE.ini"));
            options.settingsPath = *v;
        } else if (a == QLatin1String("--text") || a == QLatin1String("--image")) {
            const auto v = next();
            if (!v || v->isEmpty())
                return fail(QStringLiteral("%1 needs a FILE").arg(a));
            const QString error =
                setContent(a, a == QLatin1String("--text") ? Content::Text : Content::Image);
            if (!error.isEmpty())
                return fail(error);
            options.contentPath = *v;
        } else if (a == QLatin1String("--blank")) {
            if (const QString error = setContent(a, Content::Blank); !error.isEmpty())
                return fail(error);
        } else if (a == QLatin1String("--logo")) {
            const auto v = next();
            // A missing value, a word and a number out of range all end up as an unset step, so
            // one message covers them. The content is registered only once the step is known to be
            // valid.
            const auto step = v ? parseInt(*v, 0, lumora::LogoFrame::kLastStep) : std::nullopt;
            if (!step)
                return fail(QStringLiteral("--logo needs a STEP from 0 to %1")
                                .arg(lumora::LogoFrame::kLastStep));
            if (const QString error = setContent(a, Content::Logo); !error.isEmpty())
                return fail(error);
            options.logoStep = *step;
        } else if (a == QLatin1String("--mode")) {
            const auto v = next();
            // Only negative and oversized numbers are refused. Modes above 4 are let through, to
            // be drawn as fit.
            const auto mode = v ? parseInt(*v, 0, std::numeric_limits<int>::max()) : std::nullopt;
            if (!mode)
                return fail(QStringLiteral("--mode needs a whole number: 0 natural size, 1 fit, 2 "
                                           "stretch, 3 tiles, 4 mirrored tiles (others fit)"));
            modeGiven = true;
            options.mode = *mode;
        } else if (a == QLatin1String("--size")) {
            const auto v = next();
            const auto size = v ? parseSize(*v) : std::nullopt;
            if (!size)
                return fail(QStringLiteral("--size needs WIDTHxHEIGHT, each from 1 to %1, "
                                           "e.g. 1920x1080")
                                .arg(kMaxSide));
            options.size = *size;
        } else if (a == QLatin1String("--lang")) {
            const auto v = next();
            if (!v || !isSupportedLanguage(*v))
                return fail(QStringLiteral("--lang needs %1").arg(supportedLanguages()));
            options.language = *v;
        } else if (a == QLatin1String("--first-paint")) {
            options.firstPaint = true;
        } else if (a == QLatin1String("--stage")) {
            options.stage = true;
        } else if (a == QLatin1String("--fade-from")) {
            const auto v = next();
            // As with --settings, an empty path has to be refused: later code takes an empty
            // fadeFromPath to mean that there is no fade.
            if (!v || v->isEmpty())
                return fail(QStringLiteral("--fade-from needs OLD.png, the picture the screen "
                                           "showed before"));
            options.fadeFromPath = *v;
        } else if (a == QLatin1String("--at")) {
            const auto v = next();
            const auto share = v ? parseShare(*v) : std::nullopt;
            if (!share)
                return fail(QStringLiteral("--at needs the new frame's share T from 0 to 1, "
                                           "e.g. 0.5"));
            // The field is optional so that a share of 0 stays distinct from no share at all; the
            // pairing tests below ask whether it is set, not what it holds.
            options.fadeAt = *share;
        } else if (a == QLatin1String("--out")) {
            const auto v = next();
            if (!v || v->isEmpty())
                return fail(QStringLiteral("--out needs a FILE.png"));
            options.outPath = *v;
            outGiven = true;
        } else {
            return fail(QStringLiteral("unknown option \"%1\"").arg(a));
        }
    }
    // Must come before the tests that compare options.content, which only says something once a
    // content option has set it.
    if (!contentOption)
        return fail(QStringLiteral("nothing to draw: give one of --text, --image, --blank or "
                                   "--logo"));
    if (options.firstPaint && options.content != Content::Text)
        return fail(QStringLiteral("--first-paint shows a chant's lyrics: it goes with --text"));
    // Needs the separate flag because options.mode holds a number either way; "--mode 1" with
    // --text could not be told from the default.
    if (modeGiven && options.content != Content::Image)
        return fail(QStringLiteral("--mode places a picture: it goes with --image"));
    if (options.fadeAt && options.fadeFromPath.isEmpty())
        return fail(QStringLiteral("--at T is a step of a fade: it goes with --fade-from OLD.png"));
    if (!options.fadeFromPath.isEmpty() && !options.fadeAt)
        return fail(QStringLiteral("--fade-from needs --at T, the new frame's share from 0 to 1"));
    if (!outGiven)
        return fail(QStringLiteral("no --out FILE.png given"));
    return {options, {}};
}

// The limits and defaults in this text are written by hand, while the parser's messages take
// kLastStep and kMaxSide from the constants. A change to the last logo step, the default size or
// the languages has to be carried over here too.
QString usage() {
    return QStringLiteral(
        "Usage: lanternix-render [OPTION]... --text FILE --out FILE.png\n"
        "  or:  lanternix-render [OPTION]... --image FILE [--mode N] --out FILE.png\n"
        "  or:  lanternix-render [OPTION]... --blank --out FILE.png\n"
        "  or:  lanternix-render [OPTION]... --logo STEP --out FILE.png\n"

        "Draws what the projection window would show, without a display, into a PNG.\n"
        "\n"
        "  --state SOURCE      display fields as lanternix-send's state action takes them\n"
        "                      (unnamed fields take the display defaults; projecting is true)\n"
        "  --settings FILE     local settings (clip margins, mirror, rotation, receiver filters)\n"
        "                      from an INI file like the receiver's; default: built-in defaults,\n"
        "                      never the user's own settings\n"
        "  --text FILE         a slide: first line, title, then the verse lines (UTF-8)\n"
        "  --image FILE        a picture, placed by --mode: 0 natural size, 1 fit (default),\n"
        "                      2 stretch, 3 tiles, 4 mirrored tiles\n"
        "  --blank             the blank screen, in blankColor\n"
        "  --logo STEP         the startup logo at animation step 0 to 80 (80 is the still)\n"
        "  --size WxH          surface size in pixels (default 1920x1080)\n"
        "  --lang en|hu        language of the logo's texts (default en)\n"
        "  --first-paint       a chant as its first paint shows it (the lyrics), without\n"
        "                      waiting for its engraving\n"
        "  --stage             the musicians' screen (lanternix --stage-screen): the filters,\n"
        "                      colours, margins, mirror and rotation of the [Stage] group of\n"
        "                      --settings instead of the projection's\n"
        "  --fade-from OLD.png a step of the fade that the window plays when the sender asks\n"
        "                      for transitions: from OLD.png, the screen before (as large as\n"
        "                      --size), to the frame drawn\n"
        "  --at T              with --fade-from: the new frame's share of the step, 0 (OLD.png\n"
        "                      as it is) to 1 (the frame alone); the window eases T in and out\n"
        "                      over 300 ms\n"
        "  --out FILE.png      where to write the picture\n"
        "  -h, --help          this text\n"
        "  --version           the version\n"
        "\n"
        "Exit status: 0 written; 1 a file could not be read, decoded or written; 2 the arguments\n"
        "(the state included) cannot be used.\n");
}

// A null image marks failure, and `error` then holds the reason; callers test the image.
PictureResult readPicture(const QString& path) {
    const FileResult file = readFile(path);
    if (!file.bytes)
        return {{}, file.error};
    // As the receiver decodes: from the bytes, so the content and not the file name decides the
    // format, the first frame turned upright, within the receiver's memory limit.
    QImageReader::setAllocationLimit(lanternix::LanternixApp::kImageAllocationLimitMiB);
    // QBuffer works on this array through a pointer without taking ownership, so the array must be
    // declared before the buffer and reader and outlive them both.
    QByteArray bytes = *file.bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The turn can swap the sides: a photo stored as 4000x3000 with a quarter turn in its metadata
    // comes out as 3000x4000. Size comparisons in a fade use the turned size.
    reader.setAutoTransform(true);
    QImage image;
    if (!reader.read(&image))
        return {{}, QStringLiteral("cannot decode %1: %2").arg(path, reader.errorString())};
    return {image, {}};
}

// Gathers all that the painter needs without drawing anything: settings, filtered globals,
// content, then the logo's texts. The first step that fails ends it with that step's message.
SceneResult loadScene(const Options& options) {
    lumora::AppSettings settings;
    lumora::StageSettings stage;
    if (!options.settingsPath.isEmpty()) {
        // The store reads a missing file as the defaults; asked for a file, we want that file.
        if (!QFileInfo(options.settingsPath).isFile())
            return {std::nullopt,
                    QStringLiteral("cannot read %1: no such file").arg(options.settingsPath)};
        const lumora::SettingsStore store(options.settingsPath);
        const lumora::SettingsLoadResult loaded = store.load();
        if (!loaded.ok())
            return {std::nullopt, loaded.error};
        settings = loaded.settings;
        // Read whether or not --stage was given; the choice between the two groups is made below.
        // Without a settings file both keep their built-in defaults.
        stage = store.loadStage();
    }

    Scene scene;
    // The stage window filters the sender's parameters with its own settings, which never take
    // the sender's borders as margins.
    Received received =
        receive(options.globals, options.stage ? stage.displaySettings() : std::move(settings));
    scene.globals = std::move(received.globals);
    scene.settings = std::move(received.settings);
    switch (options.content) {
    // Nothing to load: the scene keeps the frame it was constructed with.
    case Content::Blank:
        break;
    case Content::Text: {
        // The file is the text record's payload, exactly as lanternix-send sends it.
        const FileResult file = readFile(options.contentPath);
        if (!file.bytes)
            return {std::nullopt, file.error};
        scene.frame = lumora::TextFrame{lumora::RecTextRecord::fromBytes(*file.bytes)};
        break;
    }
    case Content::Image: {
        PictureResult picture = readPicture(options.contentPath);
        if (picture.image.isNull())
            return {std::nullopt, picture.error};
        scene.frame = lumora::ImageFrame{std::move(picture.image), options.mode};
        break;
    }
    case Content::Logo:
        scene.frame = lumora::LogoFrame{options.logoStep};
        break;
    }

    // Looked up for every content, not just the logo, because the painter takes both texts in any
    // case. A language without a translation therefore fails even with --blank.
    const auto texts = logoTexts(options.language, options.appVersion, options.buildNumber);
    if (!texts)
        return {std::nullopt,
                QStringLiteral("no translation of the interface for %1").arg(options.language)};
    scene.logoTitle = texts->title;
    scene.versionLine = texts->versionLine;
    return {std::move(scene), {}};
}

// Returns a null image if the surface cannot be allocated. Otherwise it paints once, and a second
// time if that paint left engravings pending.
QImage renderScene(const Scene& scene, QSize size, bool firstPaint) {
    // The window draws notation once its glyphs are loaded; a picture waits for them.
    lumora::KottaAssets::instance().ensureLoaded().waitForFinished();
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return {};
    // One painter object serves both passes; the second differs only because the shared caches
    // have been filled in the meantime.
    const lumora::ProjectorPainter projector(scene.frame, scene.globals, scene.settings,
                                             scene.logoTitle, scene.versionLine);
    // The QPainter lives only inside the lambda, so painting has ended before the image is
    // returned or cleared again. Clearing on each pass keeps translucent parts of the second from
    // blending over the first.
    const auto paint = [&] {
        // Whatever the painter leaves untouched stays transparent rather than undefined.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        lumora::QPainterCanvas canvas(painter);
        projector.paint(canvas, QSizeF(size));
    };
    paint();
    // A chant's first paint asks for its engraving; the window paints again when it is ready.
    // The engine's watchdog ends every call, so this wait ends too; the deadline only guards
    // against a fault.
    lumora::TonarixRenderCache& chants = lumora::TonarixRenderCache::instance();
    // Has to be asked after the first paint, as that paint is what requests the engraving; before
    // it there would be nothing pending and the wait would be skipped.
    if (firstPaint || !chants.hasPending())
        return image;
    const QDeadlineTimer deadline(std::chrono::minutes(5));
    // Handles this thread's events between checks instead of blocking it, so that results
    // delivered through the event loop can arrive. If the deadline passes, the loop ends without
    // an error and the next paint shows whatever is there.
    while (chants.hasPending() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    paint();
    return image;
}

PictureResult fadePicture(const QImage& old, const QImage& next, double share) {
    // renderPicture has already compared the old picture with the requested size; this test keeps
    // the rule for callers that come here directly.
    if (old.size() != next.size())
        return {{}, sizeMismatch(old.size(), next.size())};
    QImage out(next.size(), QImage::Format_ARGB32_Premultiplied);
    if (out.isNull())
        return {
            {},
            QStringLiteral("cannot allocate a %1x%2 picture").arg(next.width()).arg(next.height())};
    QPainter painter(&out);
    lumora::QPainterCanvas canvas(painter);
    // A decoded file may have some other pixel format, so both pictures are brought to the
    // premultiplied format of `out` before blending.
    lumora::drawCrossFade(canvas, QPoint(0, 0),
                          old.convertToFormat(QImage::Format_ARGB32_Premultiplied),
                          next.convertToFormat(QImage::Format_ARGB32_Premultiplied), share);
    // Ends the painting explicitly, since `out` is copied into the result while the painter object
    // is still in scope.
    painter.end();
    return {out, {}};
}

PictureResult renderPicture(const Options& options) {
    // The old picture first: a file that cannot be used ends the command before any drawing.
    std::optional<QImage> old;
    if (!options.fadeFromPath.isEmpty()) {
        PictureResult read = readPicture(options.fadeFromPath);
        if (read.image.isNull())
            return read;
        // Compared with the requested size and not the drawn image, so a mismatch is reported
        // before the scene is loaded or an engraving awaited.
        if (read.image.size() != options.size)
            return {{}, sizeMismatch(read.image.size(), options.size)};
        old = std::move(read.image);
    }
    const SceneResult loaded = loadScene(options);
    if (!loaded.scene)
        return {{}, loaded.error};
    const QImage image = renderScene(*loaded.scene, options.size, options.firstPaint);
    if (image.isNull())
        return {{},
                QStringLiteral("cannot allocate a %1x%2 picture")
                    .arg(options.size.width())
                    .arg(options.size.height())};
    if (!old)
        return {image, {}};
    // parseArguments lets a fade through only with its share, so the fallback serves Options
    // filled in by other means: they get the new frame alone.
    return fadePicture(*old, image, options.fadeAt.value_or(1.0));
}

// An empty string means success; any other result is the message to print.
QString writePng(const QImage& image, const QString& path) {
    // Written beside the target and renamed into place, so a failure leaves no partial file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    // The format is fixed here and not taken from the file name, so a path ending in .jpg still
    // receives PNG data.
    QImageWriter writer(&file, "png");
    if (!writer.write(image))
        return QStringLiteral("cannot write %1: %2").arg(path, writer.errorString());
    // The target is replaced only at this point. Each earlier return destroys the QSaveFile
    // uncommitted, which drops the temporary file and leaves an existing picture as it was.
    if (!file.commit())
        return QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    return {};
}

// Expects the arguments without the program name. A state that cannot be parsed counts as an
// argument error and gives 2, while problems met later, such as an old picture of the wrong size,
// give 1.
int run(const QStringList& arguments) {
    const ParseResult parsed = parseArguments(arguments);
    if (parsed.helpRequested) {
        std::fputs(qPrintable(usage()), stdout);
        return 0;
    }
    if (parsed.versionRequested) {
        std::puts("lanternix-render " LANTERNIX_VERSION);
        return 0;
    }
    if (!parsed.options) {
        printError(parsed.error);
        std::fputs("Run lanternix-render --help for the options.\n", stderr);
        return 2;
    }
    const Options& options = *parsed.options;
    const PictureResult drawn = renderPicture(options);
    if (drawn.image.isNull()) {
        printError(drawn.error);
        return 1;
    }
    if (const QString error = writePng(drawn.image, options.outPath); !error.isEmpty()) {
        printError(error);
        return 1;
    }
    return 0;
}

} // namespace lanternix::render
