/*
 * Turns the callbacks of an MqttService into lines of text, so that a test can compare contents
 * and order in one list. The lambdas hold a pointer to the recorder, which must therefore stay at
 * its address and outlive whatever keeps the callbacks.
 */
#pragma once

#include "services/mqtt_service.h"

#include <QStringList>
#include <ostream>

// Readable failure messages for texts and lists of texts.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace lanternix::test {

// Everything an MqttService hands to its owner, one line each, in order.
struct RelayRecorder {
    QStringList events;

    lumora::MqttServiceCallbacks callbacks() {
        lumora::MqttServiceCallbacks cb;
        cb.onError = [this](const QString& e) { events << "error " + e; };
        cb.onState = [this](const lumora::RecStateRecord& r, lumora::RelayDelivery delivery) {
            // The mask drops alpha and the colour is padded to six hex digits: 0xFF00000A becomes
            // "bk=00000a". The end value is hex too, without padding, so 255 reads "end=ff".
            events << QStringLiteral("state projecting=%1 bk=%2 font=%3 end=%4%5")
                          .arg(r.projecting)
                          .arg(r.bkColor.argb & 0xFFFFFF, 6, 16, QLatin1Char('0'))
                          .arg(r.fontSize)
                          .arg(r.endProgram, 0, 16)
                          .arg(delivery == lumora::RelayDelivery::retained
                                   ? QStringLiteral(" (kept)")
                                   : QString());
        };
        cb.onText = [this](const lumora::RecTextRecord& r) {
            // Title "A" with lines "x" and "y" gives "text A|x|y"; without lines the bar after the
            // title remains.
            events << "text " + r.title + "|" + r.lines.join('|');
        };
        cb.onImage = [this](const lumora::RecImageRecord& r) {
            // Latin-1 maps each byte to one character, so a test can send short ASCII text as its
            // image bytes and read it back here.
            events << "image " + QString::fromLatin1(r.imageBytes);
        };
        cb.onBlankImage = [this](const lumora::RecImageRecord& r) {
            events << "blank " + QString::fromLatin1(r.imageBytes);
        };
        cb.onUsers = [this] { events << QStringLiteral("users"); };
        cb.onConnectionChanged = [this](bool c) {
            events << (c ? QStringLiteral("connected") : QStringLiteral("disconnected"));
        };
        return cb;
    }
};

} // namespace lanternix::test
