/*
 * Converts three kinds of record between structs and bytes: a state record with fixed offsets, a
 * text record of separated lines, and an image record behind an 8-byte prefix. Reading and writing
 * the state share one offset table, so a change there moves both together. The field readers check
 * the length first and return a fallback, while the put helpers write unchecked and need an array
 * that already covers their offset. toBytes allocates the full size for that, and
 * projectionOffStateFromLastState pads before it patches.
 */
#include "core/wire/records.h"

#include <QStringDecoder>
#include <algorithm>

namespace lumora {

namespace {

// Byte offsets of the state record.
enum Offset : int {
    oBkColor = 0,
    oTxtColor = 4,
    oBlankColor = 8,
    oFontSize = 12,
    oTitleSize = 16,
    oLeftIndent = 20,
    oSpacing100 = 24,
    oHKey = 28,
    oWordToHighlight = 32,
    oBorderL = 36,
    oBorderT = 40,
    oBorderR = 44,
    oBorderB = 48,
    oFontName = 52,
    // The font name takes one length byte at 52 and up to 255 characters, so the next free byte is
    // 52 + 1 + 255 = 308.
    oIsBlankPic = 308,
    oAutoResize = 309,
    oProjecting = 310,
    oShowBlankPic = 311,
    oHCenter = 312,
    oVCenter = 313,
    oScholaMode = 314,
    oUseAkkord = 315,
    oUseKotta = 316,
    oUseTransitions = 317,
    oEndProgram = 318,
    oHideTitle = 322,
    oInverzKotta = 323,
    oBgMode = 324,
    oHiColor = 328,
    oKottaArany = 332,
    oAkkordArany = 336,
    oBackTrans = 340,
    oBlankTrans = 344,
    oBoldText = 348,
    oAkkordNotation = 349,
    oAkkordOptionalSeventh = 350,
    oAkkordMinorAsDash = 351,
};

// The unsigned cast matters where char is signed: 0xFF would otherwise widen to -1 and spoil the
// higher bits when bytes are combined. Callers check the index first.
quint8 byteAt(QByteArrayView b, qsizetype i) {
    return quint8(b[i]);
}

// Little-endian: bytes 2C 01 00 00 give 300. A field that is only partly present counts as absent.
quint32 readU32(QByteArrayView b, qsizetype o) {
    if (b.size() < o + 4)
        return 0;
    return quint32(byteAt(b, o)) | (quint32(byteAt(b, o + 1)) << 8) |
           (quint32(byteAt(b, o + 2)) << 16) | (quint32(byteAt(b, o + 3)) << 24);
}

bool readBool(QByteArrayView b, qsizetype o) {
    return b.size() > o && byteAt(b, o) != 0;
}

// The fourth colour byte is never read, so three bytes are enough.
Color readColor(QByteArrayView b, qsizetype o) {
    if (o + 2 >= b.size())
        return colors::black;
    return Color::fromRgb(byteAt(b, o), byteAt(b, o + 1), byteAt(b, o + 2));
}

QString readPascalString(QByteArrayView b) {
    if (b.size() <= oFontName)
        return {};
    const int n = byteAt(b, oFontName);
    // The declared length must fit completely: a length of 10 needs at least 63 bytes, and with
    // fewer the whole name is dropped rather than cut.
    if (n == 0 || b.size() < oFontName + 1 + n)
        return {};
    return QString::fromLatin1(b.sliced(oFontName + 1, n));
}

void putU32(QByteArray& b, int o, quint32 v) {
    for (int i = 0; i < 4; ++i)
        b[o + i] = char((v >> (8 * i)) & 0xFF);
}

void putColor(QByteArray& b, int o, Color c) {
    b[o] = char(c.red());
    b[o + 1] = char(c.green());
    b[o + 2] = char(c.blue());
    b[o + 3] = char(0xFF);
}

void putBool(QByteArray& b, int o, bool v) {
    b[o] = v ? char(1) : char(0);
}

} // namespace

// Each field checks its own bounds, so a cut payload still yields the fields before the cut: with
// 14 bytes the first three colours are read, while fontSize, which needs bytes 12 to 15, stays 0.
// Bytes past 351 are ignored.
RecStateRecord RecStateRecord::fromBytes(QByteArrayView b) {
    RecStateRecord r;
    r.bkColor = readColor(b, oBkColor);
    r.txtColor = readColor(b, oTxtColor);
    r.blankColor = readColor(b, oBlankColor);
    r.hiColor = readColor(b, oHiColor);
    r.fontSize = readU32(b, oFontSize);
    r.titleSize = readU32(b, oTitleSize);
    r.leftIndent = readU32(b, oLeftIndent);
    r.spacing100 = readU32(b, oSpacing100);
    r.hKey = readU32(b, oHKey);
    r.wordToHighlight = readU32(b, oWordToHighlight);
    r.borderL = readU32(b, oBorderL);
    r.borderT = readU32(b, oBorderT);
    r.borderR = readU32(b, oBorderR);
    r.borderB = readU32(b, oBorderB);
    r.fontName = readPascalString(b);
    r.isBlankPic = readBool(b, oIsBlankPic);
    r.autoResize = readBool(b, oAutoResize);
    r.projecting = readBool(b, oProjecting);
    r.showBlankPic = readBool(b, oShowBlankPic);
    r.hCenter = readBool(b, oHCenter);
    r.vCenter = readBool(b, oVCenter);
    r.scholaMode = readBool(b, oScholaMode);
    r.useAkkord = readBool(b, oUseAkkord);
    r.useKotta = readBool(b, oUseKotta);
    r.useTransitions = readBool(b, oUseTransitions);
    r.endProgram = readU32(b, oEndProgram);
    r.hideTitle = readBool(b, oHideTitle);
    r.inverzKotta = readBool(b, oInverzKotta);
    r.bgMode = readU32(b, oBgMode);
    r.kottaArany = readU32(b, oKottaArany);
    r.akkordArany = readU32(b, oAkkordArany);
    // Larger values are capped, so a byte of 9 reads as 2. The writer's limit is 255, the most one
    // byte can hold.
    r.akkordNotation =
        b.size() > oAkkordNotation ? std::min<int>(byteAt(b, oAkkordNotation), 2) : 0;
    r.akkordOptionalSeventh = readBool(b, oAkkordOptionalSeventh);
    r.akkordMinorAsDash = readBool(b, oAkkordMinorAsDash);
    r.backTrans = readU32(b, oBackTrans);
    r.blankTrans = readU32(b, oBlankTrans);
    r.boldText = readBool(b, oBoldText);
    return r;
}

QByteArray RecStateRecord::toBytes() const {
    QByteArray b(kFullSize, '\0');
    putColor(b, oBkColor, bkColor);
    putColor(b, oTxtColor, txtColor);
    putColor(b, oBlankColor, blankColor);
    putColor(b, oHiColor, hiColor);
    putU32(b, oFontSize, fontSize);
    putU32(b, oTitleSize, titleSize);
    putU32(b, oLeftIndent, leftIndent);
    putU32(b, oSpacing100, spacing100);
    putU32(b, oHKey, hKey);
    putU32(b, oWordToHighlight, wordToHighlight);
    putU32(b, oBorderL, borderL);
    putU32(b, oBorderT, borderT);
    putU32(b, oBorderR, borderR);
    putU32(b, oBorderB, borderB);
    // The conversion yields one byte per UTF-16 unit, so after the cut the length fits its single
    // byte and the text ends at 307 at the latest, just before the flag at 308.
    const QByteArray name = fontName.left(255).toLatin1();
    b[oFontName] = char(name.size());
    std::copy(name.begin(), name.end(), b.begin() + oFontName + 1);
    putBool(b, oIsBlankPic, isBlankPic);
    putBool(b, oAutoResize, autoResize);
    putBool(b, oProjecting, projecting);
    putBool(b, oShowBlankPic, showBlankPic);
    putBool(b, oHCenter, hCenter);
    putBool(b, oVCenter, vCenter);
    putBool(b, oScholaMode, scholaMode);
    putBool(b, oUseAkkord, useAkkord);
    putBool(b, oUseKotta, useKotta);
    putBool(b, oUseTransitions, useTransitions);
    putU32(b, oEndProgram, endProgram);
    putBool(b, oHideTitle, hideTitle);
    putBool(b, oInverzKotta, inverzKotta);
    putU32(b, oBgMode, bgMode);
    putU32(b, oKottaArany, kottaArany);
    putU32(b, oAkkordArany, akkordArany);
    putU32(b, oBackTrans, backTrans);
    putU32(b, oBlankTrans, blankTrans);
    putBool(b, oBoldText, boldText);
    b[oAkkordNotation] = char(std::clamp(akkordNotation, 0, 255));
    putBool(b, oAkkordOptionalSeventh, akkordOptionalSeventh);
    putBool(b, oAkkordMinorAsDash, akkordMinorAsDash);
    return b;
}

RecStateRecord projectionOffStateFromLastState(const std::optional<QByteArray>& lastState) {
    // The shortest state that still holds every field up to boldText.
    constexpr qsizetype minimumSize = oBoldText + 1;
    QByteArray b = lastState.value_or(QByteArray());
    // Padding comes first because the two writes below are unchecked: a 100-byte state grows by
    // 249 zero bytes to 349. A longer state keeps its length, and with it the fields after
    // boldText.
    if (b.size() < minimumSize)
        b.append(minimumSize - b.size(), '\0');
    putBool(b, oProjecting, false);
    putU32(b, oEndProgram, 0);
    return RecStateRecord::fromBytes(b);
}

RecTextRecord RecTextRecord::fromBytes(QByteArrayView bytes) {
    // Malformed sequences become replacement characters; the decoder never fails.
    QStringDecoder decode(QStringDecoder::Utf8);
    QString text = decode(bytes);
    // CR LF goes first: turning each LF into CR earlier would leave two CRs per break, and the
    // empty part between them would take the title's place.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\r"));
    text.replace(QLatin1Char('\n'), QLatin1Char('\r'));
    const QStringList parts = text.split(QLatin1Char('\r'));

    RecTextRecord r;
    // value() gives an empty string for a missing part, so an empty payload yields an empty
    // record.
    r.firstLine = parts.value(0);
    r.title = parts.value(1);
    for (qsizetype i = 2; i < parts.size(); ++i) {
        if (!parts[i].isEmpty())
            r.lines.append(parts[i]);
    }
    return r;
}

// The title is written even when empty, because fromBytes finds it by position. Empty body lines
// are written too but are dropped on reading.
QByteArray RecTextRecord::toBytes() const {
    QStringList all{firstLine, title};
    all.append(lines);
    return all.join(QStringLiteral("\r\n")).toUtf8();
}

RecImageRecord RecImageRecord::fromBytes(QByteArrayView bytes) {
    if (bytes.size() <= 8)
        return {};
    return {bytes.sliced(8).toByteArray()};
}

RecImageRecord RecImageRecord::fromOwnedBytes(QByteArray bytes) {
    if (bytes.size() <= 8)
        return {};
    bytes.remove(0, 8);
    return {std::move(bytes)};
}

QByteArray RecImageRecord::encode(QByteArrayView imageBytes, QByteArrayView shortText) {
    // The prefix has a fixed size: the count, up to 7 characters, then zeros. For "abc" that is 3,
    // the three characters and four zeros.
    const qsizetype n = std::min<qsizetype>(shortText.size(), 7);
    QByteArray out;
    out.reserve(8 + imageBytes.size());
    out.append(char(n));
    out.append(shortText.data(), n);
    out.append(7 - n, '\0');
    out.append(imageBytes.data(), imageBytes.size());
    return out;
}

} // namespace lumora
