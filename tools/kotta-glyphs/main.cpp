// kotta-glyphs: draws the notation glyph images from a music font into PNG files.
//
//   kotta-glyphs [--font FILE] [--scale N] OUTPUT_DIRECTORY
//
// Each image is its glyph's box (in glyph units) times N pixels (default 2), ornaments one pixel
// per unit; transparent, black, antialiased. A report line per glyph tells which font glyphs
// made it and how much of their ink, if any, fell outside the box.

#include "font_outlines.h"
#include "glyph_recipes.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QStringList>
#include <QTextStream>
#include <cstdio>

namespace {

const char* const kDefaultFont = "/usr/share/lilypond/2.24.1/fonts/otf/emmentaler-20.otf";

QImage render(const GlyphArt& art) {
    const QSize size = art.box * art.pixelsPerUnit;
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(art.pixelsPerUnit, art.pixelsPerUnit);
    painter.fillPath(art.ink, Qt::black);
    painter.end();
    return image;
}

// How far, in glyph units, the artwork reaches past each side of its box.
QString overflow(const GlyphArt& art) {
    const QRectF ink = art.ink.boundingRect();
    const double left = -ink.left();
    const double top = -ink.top();
    const double right = ink.right() - art.box.width();
    const double bottom = ink.bottom() - art.box.height();
    QStringList sides;
    const auto note = [&sides](const char* side, double by) {
        if (by > 0.05)
            sides.append(QStringLiteral("%1 %2").arg(QLatin1String(side)).arg(by, 0, 'f', 1));
    };
    note("left", left);
    note("top", top);
    note("right", right);
    note("bottom", bottom);
    return sides.isEmpty() ? QString() : QStringLiteral("  cut: ") + sides.join(u", ");
}

int usage() {
    std::fputs("usage: kotta-glyphs [--font FILE] [--scale N] OUTPUT_DIRECTORY\n", stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    QString fontFile = QString::fromLatin1(kDefaultFont);
    int scale = 2;
    QString outputDirectory;
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        if (argument == QLatin1String("--font") && i + 1 < argc) {
            fontFile = QString::fromLocal8Bit(argv[++i]);
        } else if (argument == QLatin1String("--scale") && i + 1 < argc) {
            bool ok = false;
            scale = QString::fromLocal8Bit(argv[++i]).toInt(&ok);
            if (!ok || scale < 1 || scale > 16)
                return usage();
        } else if (!argument.startsWith(QLatin1Char('-')) && outputDirectory.isEmpty()) {
            outputDirectory = argument;
        } else {
            return usage();
        }
    }
    if (outputDirectory.isEmpty())
        return usage();

    FontOutlines font;
    QString error;
    if (!font.open(fontFile, &error)) {
        std::fprintf(stderr, "kotta-glyphs: %s\n", qPrintable(error));
        return 1;
    }
    QStringList missing;
    const std::vector<GlyphArt> set = buildGlyphArt(font, scale, &missing);
    if (!missing.isEmpty()) {
        std::fprintf(stderr, "kotta-glyphs: the font lacks %s\n",
                     qPrintable(missing.join(QStringLiteral(", "))));
        return 1;
    }

    QDir directory(outputDirectory);
    if (!directory.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "kotta-glyphs: cannot create %s\n", qPrintable(outputDirectory));
        return 1;
    }
    QTextStream out(stdout);
    for (const GlyphArt& art : set) {
        const QImage image = render(art);
        const QString file = directory.filePath(art.name + QStringLiteral(".png"));
        if (!image.save(file, "PNG")) {
            std::fprintf(stderr, "kotta-glyphs: cannot write %s\n", qPrintable(file));
            return 1;
        }
        out << art.name << ' ' << image.width() << 'x' << image.height() << "  " << art.source
            << overflow(art) << '\n';
    }
    return 0;
}
