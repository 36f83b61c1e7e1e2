#pragma once

#include "core/model/color.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <optional>

namespace lumora {

// Display parameters and commands as the sender writes them. Decoding never fails: every field
// that a short payload does not fully contain takes its fallback (black, 0, false, empty).
// Fields are declared in display-parameter order, which differs from the byte order.
struct RecStateRecord {
    Color bkColor = colors::black;
    Color txtColor = colors::black;
    Color blankColor = colors::black;
    Color hiColor = colors::black;
    quint32 fontSize = 0;
    quint32 titleSize = 0;
    quint32 leftIndent = 0;
    quint32 spacing100 = 0;
    quint32 hKey = 0;
    quint32 wordToHighlight = 0;
    quint32 borderL = 0;
    quint32 borderT = 0;
    quint32 borderR = 0;
    quint32 borderB = 0;
    QString fontName;
    bool isBlankPic = false;
    bool autoResize = false;
    bool projecting = false;
    bool showBlankPic = false;
    bool hCenter = false;
    bool vCenter = false;
    bool scholaMode = false;
    bool useAkkord = false;
    bool useKotta = false;
    bool useTransitions = false;
    quint32 endProgram = 0;
    bool hideTitle = false;
    bool inverzKotta = false;
    quint32 bgMode = 0;
    quint32 kottaArany = 0;
    quint32 akkordArany = 0;
    int akkordNotation = 0;
    bool akkordOptionalSeventh = false;
    bool akkordMinorAsDash = false;
    quint32 backTrans = 0;
    quint32 blankTrans = 0;
    bool boldText = false;

    static constexpr int kFullSize = 352;

    static RecStateRecord fromBytes(QByteArrayView bytes);
    // The full 352-byte layout, as a sender writes it. A font name longer than 255 characters is
    // cut, and characters outside Latin-1 become '?'.
    QByteArray toBytes() const;

    friend bool operator==(const RecStateRecord&, const RecStateRecord&) = default;
};

// The state that an empty state message on the relay stands for: the sender has ended
// projection. It is the last state received (all zeros when there was none) with projecting off
// and no command, so the screen keeps the sender's colours and no command runs a second time.
RecStateRecord projectionOffStateFromLastState(const std::optional<QByteArray>& lastState);

// One slide of text: the first line (compared, not shown), the title, and the non-empty body lines.
struct RecTextRecord {
    QString firstLine;
    QString title;
    QStringList lines;

    static RecTextRecord fromBytes(QByteArrayView bytes);
    // UTF-8 text, lines joined by CR LF.
    QByteArray toBytes() const;

    friend bool operator==(const RecTextRecord&, const RecTextRecord&) = default;
};

// An encoded picture; whether it decodes is decided by whoever shows it.
struct RecImageRecord {
    QByteArray imageBytes;

    static RecImageRecord fromBytes(QByteArrayView bytes);
    // The same, taking over a payload the caller no longer needs: a picture may be as large as a
    // frame allows, and dropping the prefix of an unshared array only moves its start.
    static RecImageRecord fromOwnedBytes(QByteArray bytes);
    // The 8-byte prefix (a short text of at most 7 Latin-1 characters) followed by the picture.
    static QByteArray encode(QByteArrayView imageBytes, QByteArrayView shortText = {});

    friend bool operator==(const RecImageRecord&, const RecImageRecord&) = default;
};

} // namespace lumora
