/*
 * Turns stored settings into an editable working copy and back, and derives the texts the settings
 * screen shows from it. A draft starts in SettingsDraft::from, is changed field by field while
 * texts stay as typed, and is read by readDraftNumbers, whose numbers toSettings then needs to
 * build the new settings. Both of those steps also take the old settings as a base: for texts that
 * are no number, and for fields the draft doesn't hold. The local or relay mode and the sender
 * text depend on each other, so they are changed through the setters. The remaining functions hold
 * no state and map codes, colours, devices and sections to display texts.
 */
#include "app/ui/settings_draft.h"

#include "app/l10n/settings_texts.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace lanternix {

using lumora::AppSettings;
using lumora::Color;

namespace {

// A decimal number that always shows a fraction: 0 is "0.0", 12.5 stays "12.5".
QString decimalText(double value) {
    // Fifteen significant digits hide binary rounding noise: 0.30000000000000004 becomes "0.3".
    // Whole numbers come out bare, so 100 gives "100" and gets its ".0" below. Large values such
    // as 1e15 come out as "1e+15"; a suffix there would make a text that readClip cannot parse,
    // hence the test for 'e'.
    QString text = QString::number(value, 'g', 15);
    if (std::isfinite(value) && !text.contains(QLatin1Char('.')) &&
        !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}

QString onOff(bool on) {
    return on ? SettingsTexts::on() : SettingsTexts::off();
}

} // namespace

// Each value is alpha, red, green, blue from the high byte down, here with full alpha. The extern
// declaration in the header gives this const array external linkage; without it the array would be
// local to this source.
const std::array<Color, 24> kPickerColors{
    Color{0xFF000000}, Color{0xFF1E1E1E}, Color{0xFF37474F}, Color{0xFF263238}, Color{0xFFFFFFFF},
    Color{0xFFECEFF1}, Color{0xFFFFEB3B}, Color{0xFFFFC107}, Color{0xFFFF9800}, Color{0xFFFF5722},
    Color{0xFFF44336}, Color{0xFFE91E63}, Color{0xFF9C27B0}, Color{0xFF673AB7}, Color{0xFF3F51B5},
    Color{0xFF2196F3}, Color{0xFF03A9F4}, Color{0xFF00BCD4}, Color{0xFF009688}, Color{0xFF4CAF50},
    Color{0xFF8BC34A}, Color{0xFFCDDC39}, Color{0xFF795548}, Color{0xFF607D8B},
};

SettingsDraft SettingsDraft::from(const AppSettings& s) {
    SettingsDraft d;
    d.portText = QString::number(s.port);
    d.clipTexts = {decimalText(s.clipL), decimalText(s.clipT), decimalText(s.clipR),
                   decimalText(s.clipB)};
    // The text is kept untrimmed, but the mode is judged by the trimmed one: a stored user of
    // blanks alone opens in local network mode.
    d.senderText = s.mqttUser;
    d.localNetworkMode = s.mqttUser.trimmed().isEmpty();
    // Must agree with the text from the start, because setSenderText compares against it to notice
    // the text becoming empty or non-empty.
    d.senderWasNonEmpty = !d.localNetworkMode;
    d.borderToClip = s.borderToClip;
    d.mirror = s.mirror;
    d.boot = s.boot;
    d.remoteShutdownEnabled = s.remoteShutdownEnabled;
    d.rotateQuarterTurns = s.rotateQuarterTurns;
    d.receiverUseServerColors = s.receiverUseServerColors;
    d.receiverShowHighlight = s.receiverShowHighlight;
    d.receiverUseAkkord = s.receiverUseAkkord;
    d.receiverUseKotta = s.receiverUseKotta;
    d.receiverKeepStartupLogo = s.receiverKeepStartupLogo;
    d.cameraStreamEnabled = s.cameraStreamEnabled;
    d.cameraStreamDeviceId = s.cameraStreamDeviceId;
    // The draft holds the opposite of the stored flag; toSettings inverts it back.
    d.scrollable = !s.projAutoSize;
    // An unsupported stored code becomes empty, which stands for the system default, and saving
    // the draft then stores that empty code.
    d.language = isSupportedLanguage(s.appLanguage) ? s.appLanguage.trimmed() : QString();
    d.screenText = s.screen;
    d.stageScreenText = s.stageScreen;
    // The draft takes the effective colours, and toSettings writes them to the plain colour
    // fields, so after Save those fields hold what was shown here.
    d.bkColor = s.effectiveBkColor();
    d.txtColor = s.effectiveTxtColor();
    d.blankColor = s.effectiveBlankColor();
    d.hiColor = s.effectiveHiColor();
    return d;
}

void SettingsDraft::setSenderText(const QString& text) {
    senderText = text;
    // Only a change between empty and non-empty switches the mode, so relay mode with an empty
    // text can persist until something is typed. Typing "a" into an empty field selects the relay,
    // "ab" changes nothing more, and deleting back to empty or to blanks selects the local
    // network.
    const bool nonEmpty = !text.trimmed().isEmpty();
    if (senderWasNonEmpty && !nonEmpty)
        localNetworkMode = true;
    else if (!senderWasNonEmpty && nonEmpty)
        localNetworkMode = false;
    senderWasNonEmpty = nonEmpty;
}

void SettingsDraft::setInternetRelay(bool on) {
    setLocalNetwork(!on);
}

void SettingsDraft::setLocalNetwork(bool on) {
    localNetworkMode = on;
    // Selecting the local network drops the sender, and the flag is reset with it so that the next
    // typed character counts as a first one. Switching it off leaves text and flag alone.
    if (on) {
        senderText.clear();
        senderWasNonEmpty = false;
    }
}

Color SettingsDraft::color(LocalColor which) const {
    switch (which) {
    case LocalColor::Background:
        return bkColor;
    case LocalColor::Text:
        return txtColor;
    case LocalColor::Blank:
        return blankColor;
    case LocalColor::Highlight:
        return hiColor;
    }
    // Reached only by a value outside the four enumerators.
    return bkColor;
}

void SettingsDraft::setColor(LocalColor which, Color color) {
    switch (which) {
    case LocalColor::Background:
        bkColor = color;
        break;
    case LocalColor::Text:
        txtColor = color;
        break;
    case LocalColor::Blank:
        blankColor = color;
        break;
    case LocalColor::Highlight:
        hiColor = color;
        break;
    }
}

void SettingsDraft::adoptCameraDevices(const QList<lumora::CameraDevice>& devices) {
    // An empty list keeps the chosen id, so a camera that is absent for the moment isn't
    // forgotten.
    if (devices.isEmpty())
        return;
    const bool listed =
        cameraStreamDeviceId && std::any_of(devices.begin(), devices.end(), [this](const auto& d) {
            return d.id == *cameraStreamDeviceId;
        });
    if (!listed)
        cameraStreamDeviceId = devices.first().id;
}

std::optional<qint64> readPort(const QString& text) {
    // Accepts ASCII digits with an optional sign, so "80a" and "8.5" give none. This check is what
    // lets a failed conversion below mean overflow rather than bad text: twenty nines match the
    // pattern, don't fit 64 bits and come back as the maximum.
    static const QRegularExpression whole(QStringLiteral("^[+-]?[0-9]+$"));
    const QString trimmed = text.trimmed();
    if (!whole.match(trimmed).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 value = trimmed.toLongLong(&ok);
    if (ok)
        return value;
    // More digits than any integer holds: out of range in its direction.
    return trimmed.startsWith(QLatin1Char('-')) ? std::numeric_limits<qint64>::min()
                                                : std::numeric_limits<qint64>::max();
}

std::optional<double> readClip(const QString& text) {
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::variant<DraftNumbers, DraftProblem> readDraftNumbers(const SettingsDraft& draft,
                                                          const AppSettings& base) {
    DraftNumbers numbers;
    // Unreadable text falls back to the old port, which then passes the same range check as a
    // typed one. The first problem found is returned, the port before the margins.
    const qint64 port = readPort(draft.portText).value_or(base.port);
    if (port < 0 || port > 65535)
        return DraftProblem::PortOutOfRange;
    // The narrowing cannot lose digits, because the range check comes first.
    numbers.port = int(port);
    const std::array<double, 4> old{base.clipL, base.clipT, base.clipR, base.clipB};
    for (size_t i = 0; i < 4; ++i) {
        const double value = readClip(draft.clipTexts[i]).value_or(old[i]);
        // Written as a negated range test so that a NaN from the base settings is refused too;
        // comparing with value < 0 or value > kMaxClip would let it through.
        if (!(value >= 0 && value <= SettingsDraft::kMaxClip))
            return DraftProblem::ClipOutOfRange;
        numbers.clip[i] = value;
    }
    return numbers;
}

AppSettings toSettings(const SettingsDraft& d, const AppSettings& base, const DraftNumbers& n,
                       const QString& relayUser) {
    // Starting from the base keeps settings that the draft has no field for. The numbers and the
    // relay user are passed in ready to store; portText, clipTexts and senderText are not read
    // here.
    AppSettings s = base;
    s.port = n.port;
    s.mqttUser = relayUser;
    s.clipL = n.clip[0];
    s.clipT = n.clip[1];
    s.clipR = n.clip[2];
    s.clipB = n.clip[3];
    s.borderToClip = d.borderToClip;
    s.mirror = d.mirror;
    s.boot = d.boot;
    s.rotateQuarterTurns = d.rotateQuarterTurns;
    s.appLanguage = d.language;
    // The screen names lose their outer blanks only here; the draft keeps them as typed.
    s.screen = d.screenText.trimmed();
    s.stageScreen = d.stageScreenText.trimmed();
    s.receiverUseServerColors = d.receiverUseServerColors;
    s.receiverShowHighlight = d.receiverShowHighlight;
    s.receiverUseAkkord = d.receiverUseAkkord;
    s.receiverUseKotta = d.receiverUseKotta;
    s.receiverKeepStartupLogo = d.receiverKeepStartupLogo;
    s.remoteShutdownEnabled = d.remoteShutdownEnabled;
    s.projAutoSize = !d.scrollable;
    s.cameraStreamEnabled = d.cameraStreamEnabled;
    s.cameraStreamDeviceId = d.cameraStreamDeviceId;
    s.bkColor = d.bkColor;
    s.txtColor = d.txtColor;
    s.blankColor = d.blankColor;
    s.hiColor = d.hiColor;
    return s;
}

bool isSupportedLanguage(const QString& code) {
    // Only the test for blank ignores outer spaces, so " en" is not supported and
    // SettingsDraft::from replaces it with the system default.
    return code.trimmed().isEmpty() || code == QLatin1String("en") || code == QLatin1String("hu");
}

QString languageLabel(const QString& code) {
    if (code == QLatin1String("hu"))
        return SettingsTexts::hungarian();
    if (code == QLatin1String("en"))
        return SettingsTexts::english();
    // Other codes are shown as they are, the empty one included, so sectionSummary handles the
    // system default before calling this.
    return code;
}

QString shortColorHex(Color color) {
    // The mask removes alpha and the padding keeps leading zeros: 0xFF009688 gives "#009688".
    return QStringLiteral("#%1").arg(color.argb & 0xFFFFFFu, 6, 16, QLatin1Char('0')).toUpper();
}

bool prefersDarkText(Color color) {
    // Relative luminance of sRGB.
    const auto linear = [](int channel) {
        const double c = channel / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    const double luminance = 0.2126 * linear(color.red()) + 0.7152 * linear(color.green()) +
                             0.0722 * linear(color.blue());
    // Yellow 0xFFFFEB3B has a luminance of about 0.81 and gets dark text; blue 0xFF2196F3 has
    // about 0.29 and doesn't. Alpha plays no part.
    return luminance > 0.5;
}

QString cameraDeviceLabel(int index, const lumora::CameraDevice& device) {
    const QString label = displayable(device.label.trimmed());
    // A device without a usable label is numbered from one, so index 0 reads as the camera source
    // text followed by "1".
    return label.isEmpty()
               ? SettingsTexts::cameraSource() + QLatin1Char(' ') + QString::number(index + 1)
               : label;
}

QString displayable(const QString& text) {
    QString out;
    out.reserve(text.size());
    // Replacement is one for one, so the length stays the same. Surrogate halves are not control
    // characters and pass through, which keeps characters outside the basic plane whole.
    for (QChar c : text)
        out += (c.category() == QChar::Other_Control) ? QChar(0xFFFD) : c;
    return out;
}

bool isPlausibleSenderName(const QString& name) {
    // The length counts UTF-16 units: 64 pass, 65 don't. An empty name passes as well, so a caller
    // that needs a name must test for that itself.
    return name.size() <= SettingsDraft::kMaxSenderLength &&
           std::none_of(name.begin(), name.end(),
                        [](QChar c) { return c.category() == QChar::Other_Control; });
}

QString sectionTitle(SettingsSection section) {
    switch (section) {
    case SettingsSection::Internet:
        return SettingsTexts::internetTitle();
    case SettingsSection::LocalNetwork:
        return SettingsTexts::localNetworkTitle();
    case SettingsSection::ProjectionImage:
        return SettingsTexts::projectionImageTitle();
    case SettingsSection::ProjectionFilters:
        return SettingsTexts::projectionFiltersTitle();
    case SettingsSection::LocalColors:
        return SettingsTexts::localColorsTitle();
    case SettingsSection::General:
        return SettingsTexts::generalTitle();
    case SettingsSection::SystemActions:
        return SettingsTexts::systemActionsTitle();
    case SettingsSection::Camera:
        return SettingsTexts::cameraTitle();
    }
    return {};
}

QString sectionKeywords(SettingsSection section) {
    switch (section) {
    case SettingsSection::Internet:
        return SettingsTexts::internetKeywords();
    case SettingsSection::LocalNetwork:
        return SettingsTexts::localNetworkKeywords();
    case SettingsSection::ProjectionImage:
        return SettingsTexts::projectionImageKeywords();
    case SettingsSection::ProjectionFilters:
        return SettingsTexts::projectionFiltersKeywords();
    case SettingsSection::LocalColors:
        return SettingsTexts::localColorsKeywords();
    case SettingsSection::General:
        return SettingsTexts::generalKeywords();
    case SettingsSection::SystemActions:
        return SettingsTexts::systemActionsKeywords();
    case SettingsSection::Camera:
        return SettingsTexts::cameraKeywords();
    }
    return {};
}

QString sectionSummary(SettingsSection section, const SettingsDraft& d) {
    switch (section) {
    case SettingsSection::Internet: {
        const QString user = d.senderText.trimmed();
        return SettingsTexts::internetSummary(
            onOff(!d.localNetworkMode), user.isEmpty() ? QStringLiteral("-") : displayable(user));
    }
    case SettingsSection::LocalNetwork: {
        // The port is shown as typed, before any range check, so the summary can show a value that
        // readDraftNumbers refuses.
        const QString port = d.portText.trimmed();
        return SettingsTexts::localNetworkSummary(
            d.localNetworkMode ? SettingsTexts::onCaps() : SettingsTexts::offCaps(),
            port.isEmpty() ? QStringLiteral("-") : displayable(port));
    }
    case SettingsSection::ProjectionImage:
        return SettingsTexts::projectionImageSummary(d.rotateQuarterTurns * 90, onOff(d.mirror));
    case SettingsSection::ProjectionFilters:
        return SettingsTexts::projectionFiltersSummary(d.receiverUseServerColors
                                                           ? SettingsTexts::serverColorsSource()
                                                           : SettingsTexts::localColorsSource(),
                                                       onOff(d.scrollable));
    case SettingsSection::LocalColors:
        return SettingsTexts::localColorsSummary(shortColorHex(d.bkColor),
                                                 shortColorHex(d.txtColor));
    case SettingsSection::General:
        return SettingsTexts::generalSummary(d.language.isEmpty() ? SettingsTexts::systemDefault()
                                                                  : languageLabel(d.language),
                                             onOff(d.boot));
    case SettingsSection::SystemActions:
        return SettingsTexts::systemActionsSummary(onOff(d.remoteShutdownEnabled));
    case SettingsSection::Camera:
        return d.cameraStreamEnabled ? SettingsTexts::cameraEnabledSummary()
                                     : SettingsTexts::cameraDisabledSummary();
    }
    return {};
}

bool sectionMatches(SettingsSection section, const QString& search) {
    const QString query = search.trimmed().toLower();
    // The title isn't searched; a title word that should be found has to be among the keywords
    // too. An empty query matches each section.
    return query.isEmpty() || sectionKeywords(section).toLower().contains(query);
}

} // namespace lanternix
