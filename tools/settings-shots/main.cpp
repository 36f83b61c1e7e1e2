// Draws the settings screen to PNG files, from the program's own widgets over the still logo:
// the main sheet and each section, in English or Hungarian, at any window size.
//
//   lanternix-settings-shots --lang hu --size 1280x720 --out docs/img
//
// The values shown are a fixed example (no controller, no network, no camera), so the pictures
// change only when the screen does.

#include "app/l10n/app_localizations.h"
#include "app/ui/settings_draft.h"
#include "app/ui/settings_sections.h"
#include "app/ui/settings_sheet.h"
#include "app/ui/sheet_widgets.h"
#include "render/canvas.h"
#include "render/projector_painter.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTranslator>
#include <cstdio>

using namespace lanternix;

namespace {

// The projection beneath the sheet: the still logo, as after the startup animation.
class Backdrop : public QWidget {
protected:
    // Paints from default-constructed settings, not those of exampleParams(), so the backdrop
    // stays the same whatever values the sheet shows. The logo is drawn at its last step and
    // nothing here advances it, so a repaint at any moment gives the same picture.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        lumora::QPainterCanvas canvas(painter);
        lumora::AppSettings settings;
        lumora::ProjectorPainter(
            lumora::LogoFrame{lumora::LogoFrame::kLastStep}, lumora::ProjectionGlobals{}, settings,
            AppLocalizations::logoTitle(),
            AppLocalizations::versionLine(QStringLiteral("0.1.0"), QStringLiteral("120")))
            .paint(canvas, QSizeF(size()));
    }
};

// Builds a complete, independent set of values on each call, which lets main() give every new
// sheet the same starting point. The callbacks that return futures return finished ones, so
// nothing the sheet asks for here has to wait on outside work.
SettingsSheetParams exampleParams() {
    SettingsSheetParams params;
    params.settings.port = 1024;
    params.settings.clipL = 12;
    params.settings.rotateQuarterTurns = 0;
    params.settings.receiverUseServerColors = false;
    params.settings.bkColor = lumora::Color{0xFF14213D};
    params.settings.txtColor = lumora::Color{0xFFFFFFFF};
    params.settings.hiColor = lumora::Color{0xFFFFC107};
    params.senderNames = [] {
        return QStringList{QStringLiteral("Kórus"), QStringLiteral("Kórus Budapest"),
                           QStringLiteral("Ifjúsági kórus")};
    };
    params.onSave = [](const lumora::AppSettings&) {
        return QtFuture::makeReadyFuture(SettingsSheetParams::SaveResult{});
    };
    params.onRefreshUsers = [] { return QtFuture::makeReadyFuture(); };
    params.onSenderFilterChanged = [](const QString&) {};
    // Every name maps to itself, so no sender in the example comes back without a username.
    params.registeredUsername = [](const QString& name) { return std::optional<QString>(name); };
    params.listCameraDevices = [] {
        return QtFuture::makeReadyFuture(QList<lumora::CameraDevice>{});
    };
    params.loadDeviceAddress = [] {
        return QtFuture::makeReadyFuture(std::optional<QString>(QStringLiteral("192.168.1.20")));
    };
    // A projector beside the operator's monitor, the musicians' monitor unplugged for now.
    params.settings.screen = QStringLiteral("HDMI-1");
    params.settings.stageScreen = QStringLiteral("DP-2");
    params.settings.boot = true;
    // The second rectangle starts at x = 1920, exactly the width of the first, so the two screens
    // lie side by side without overlap. The stage screen's name matches neither entry.
    params.listScreens = [] {
        return QList<ScreenFacts>{{QStringLiteral("eDP-1"), QRect(0, 0, 1920, 1080)},
                                  {QStringLiteral("HDMI-1"), QRect(1920, 0, 1920, 1080)}};
    };
    params.version = QStringLiteral("0.1.0");
    params.buildNumber = QStringLiteral("120");
    return params;
}

// Handling one event can post others, such as a layout request followed by a repaint, so the queue
// is run several times. This does not wait for timers that are not yet due.
void settle() {
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// Settles first so that pending layout and painting are in the picture. The grab takes in child
// widgets, so the sheet appears over the backdrop, and the path's suffix selects the image format.
bool save(QWidget& window, const QString& path) {
    settle();
    const bool ok = window.grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "could not write", qPrintable(path));
    return ok;
}

// The result becomes part of a file name, so two sections sharing a name would overwrite each
// other's picture. The return after the switch covers values outside the listed cases.
const char* sectionName(SettingsSection section) {
    switch (section) {
    case SettingsSection::Internet:
        return "internet";
    case SettingsSection::LocalNetwork:
        return "local-network";
    case SettingsSection::ProjectionImage:
        return "projection-image";
    case SettingsSection::ProjectionFilters:
        return "projection-filters";
    case SettingsSection::LocalColors:
        return "local-colors";
    case SettingsSection::General:
        return "general";
    case SettingsSection::SystemActions:
        return "system-actions";
    case SettingsSection::Camera:
        return "camera";
    }
    return "section";
}

// Turns on the section's first switch, for the sections whose interesting part shows only then.
void clickFirstSwitch(SettingsSheet& sheet) {
    // The search covers nested children and gives null when the section has no switch, in which
    // case nothing is clicked. A section must already be open.
    if (auto* toggle = sheet.section()->findChild<ToggleSwitch*>())
        toggle->click();
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QCommandLineParser cli;
    cli.setApplicationDescription(QStringLiteral("Draws the settings screen to PNG files."));
    cli.addHelpOption();
    const QCommandLineOption lang(QStringLiteral("lang"), QStringLiteral("en or hu."),
                                  QStringLiteral("CODE"), QStringLiteral("en"));
    const QCommandLineOption size(QStringLiteral("size"), QStringLiteral("Window size."),
                                  QStringLiteral("WxH"), QStringLiteral("1280x720"));
    const QCommandLineOption out(QStringLiteral("out"), QStringLiteral("Folder for the PNGs."),
                                 QStringLiteral("DIR"), QStringLiteral("."));
    cli.addOptions({lang, size, out});
    cli.process(app);

    const QString code = cli.value(lang);
    QTranslator translator;
    // If loading fails the run continues with the source texts, while the file names still carry
    // the requested code.
    if (loadAppTranslation(translator, code))
        QCoreApplication::installTranslator(&translator);
    const QStringList wh = cli.value(size).split(QLatin1Char('x'));
    // A missing or non-numeric part becomes 0, and a size with either side at 0 or below counts as
    // empty. "1280" alone gives 1280x0 and ends with exit code 2.
    const QSize windowSize(wh.value(0).toInt(), wh.value(1).toInt());
    if (windowSize.isEmpty()) {
        std::fprintf(stderr, "lanternix-settings-shots: --size must be WxH\n");
        return 2;
    }
    QDir().mkpath(cli.value(out));
    // With --lang hu and --out docs/img, the main picture becomes docs/img/settings-hu-main.png.
    const QString prefix = QDir(cli.value(out)).filePath(QStringLiteral("settings-%1-").arg(code));

    Backdrop window;
    window.resize(windowSize);
    window.show();
    bool ok = true;
    auto* sheet = new SettingsSheet(exampleParams(), &window);
    // The &= still runs save() after an earlier failure, so one unwritable file does not stop the
    // remaining pictures.
    ok &= save(window, prefix + QStringLiteral("main.png"));
    for (SettingsSection section : kSettingsSections) {
        sheet->openSection(section);
        if (section == SettingsSection::Internet || section == SettingsSection::Camera)
            clickFirstSwitch(*sheet);
        ok &= save(window, prefix + QLatin1String(sectionName(section)) + QStringLiteral(".png"));
        if (section == SettingsSection::LocalColors) {
            // The button is looked up by its object name, so renaming it in the section breaks
            // this step. The picker stays open through save() and is finished without a value
            // before the sheet is deleted.
            sheet->section()->findChild<QPushButton*>(QStringLiteral("outlined"))->click();
            ok &= save(window, prefix + QStringLiteral("color-picker.png"));
            sheet->dialog()->finish(std::nullopt);
            settle();
        }
        // Back to the sheet as it was: the next section starts from the same values.
        delete sheet;
        sheet = new SettingsSheet(exampleParams(), &window);
    }
    // The search runs on the fresh sheet left by the last pass of the loop, with no section
    // opened. The Hungarian word is typed without its accents.
    sheet->searchField()->setText(code == QLatin1String("hu") ? QStringLiteral("halozat")
                                                              : QStringLiteral("tcp"));
    ok &= save(window, prefix + QStringLiteral("search.png"));
    delete sheet;
    return ok ? 0 : 1;
}
