#pragma once

#include "core/model/app_settings.h"
#include "core/model/projection_globals.h"
#include "render/projection_frame.h"

#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>
#include <optional>

namespace lanternix::render {

// What the projection window is to show, in the order a frame is chosen on the screen.
enum class Content { Blank, Text, Image, Logo };

// The version and build this tool was built as; the defaults of the logo's version line.
QString builtVersion();
QString builtBuildNumber();

// A render as the command line asks for it. Nothing but the state has been read from disk yet.
struct Options {
    // Display defaults with projecting on, then the fields the state names.
    lumora::ProjectionGlobals globals = lumora::ProjectionGlobals{}.copyWith(
        [](lumora::ProjectionGlobals& g) { g.projecting = true; });
    // An INI file in the settings store's format; empty means the built-in defaults.
    QString settingsPath;
    Content content = Content::Blank;
    // The text or picture file.
    QString contentPath;
    // Picture placement: 0 natural size, 1 fit, 2 stretch, 3 tiles, 4 mirrored tiles.
    int mode = 1;
    int logoStep = 0;
    QSize size{1920, 1080};
    // Interface language of the logo's texts: "en" or "hu".
    QString language = QStringLiteral("en");
    QString outPath;
    // Chant: the first paint (its lyrics) rather than the engraving that follows it.
    bool firstPaint = false;
    // The musicians' screen: drawn with the [Stage] settings of the file instead of the
    // projection's.
    bool stage = false;
    // A step of a fade: from the picture in this file (the old screen, as large as the surface)
    // to the frame drawn, `fadeAt` (0..1) being the new frame's share.
    QString fadeFromPath;
    std::optional<double> fadeAt;
    // Shown in the logo's version line. Tests fix them so their pictures do not change with every
    // commit; the command line keeps the build's own.
    QString appVersion = builtVersion();
    QString buildNumber = builtBuildNumber();

    friend bool operator==(const Options&, const Options&) = default;
};

// Either the options or a message for the user. A state that cannot be used (a bad field, an
// unreadable JSON file) is an argument error here, as it is for lanternix-send.
struct ParseResult {
    std::optional<Options> options;
    QString error;
    bool helpRequested = false;
    bool versionRequested = false;
};

ParseResult parseArguments(const QStringList& arguments);

QString usage();

// Everything the window's painter is built from.
struct Scene {
    lumora::OptionalFrame frame;
    lumora::ProjectionGlobals globals;
    lumora::AppSettings settings;
    QString logoTitle;
    QString versionLine;
};

struct SceneResult {
    std::optional<Scene> scene;
    QString error;
};

// Reads the settings, text and picture files the options name and looks up the logo texts in the
// chosen language. Needs a QGuiApplication.
SceneResult loadScene(const Options& options);

struct PictureResult {
    QImage image;
    QString error; // empty when `image` holds the picture
};

// Decodes a picture file the way the receiver decodes a picture record: the first frame, turned
// upright by its orientation tag, within the receiver's decoding memory limit.
PictureResult readPicture(const QString& path);

// Paints the scene into a new W × H picture exactly as the projection window paints it; a null
// image when a picture that large cannot be allocated. A chant is engraved in the background
// and painted again when ready, as the window does, unless `firstPaint` asks for the first
// paint alone.
QImage renderScene(const Scene& scene, QSize size, bool firstPaint = false);

// A step of a fade as the window paints it: `share` (0..1) of `next` and the rest of `old`, the
// picture the screen showed before. The two must be of one size; otherwise the error says so.
PictureResult fadePicture(const QImage& old, const QImage& next, double share);

// Everything the options ask to draw: the scene, and when asked the fade to it from the old
// picture. Errors are of files that cannot be read, decoded or used, and of memory.
PictureResult renderPicture(const Options& options);

// Writes `image` as PNG; returns an empty text on success, otherwise what went wrong.
QString writePng(const QImage& image, const QString& path);

// The whole command: messages go to standard output and error. Returns the exit status: 0 done,
// 1 a file could not be read, decoded or written, 2 the arguments cannot be used.
int run(const QStringList& arguments);

} // namespace lanternix::render
