#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace lumora {

// A self-signed certificate for one WebRTC session, with its private key.
struct DtlsCertificate {
    // The certificate, then the key, in PEM: what GStreamer's DTLS elements take.
    QByteArray pem;
    // The SHA-256 fingerprint as a session description names it: upper-case hex pairs joined
    // by colons.
    QString fingerprint;
};

// A fresh certificate on an ECDSA P-256 key (a millisecond or so), valid from a day ago for 30
// days; none when the key cannot be made. Every offer gets its own, so that a sender that
// answers a new offer on the same peer connection sees a new fingerprint and secures the new
// session afresh instead of keeping the old one.
std::optional<DtlsCertificate> makeDtlsCertificate();

// The SHA-256 fingerprint of the first certificate of a PEM text; empty when it holds none.
QString fingerprintOfPem(const QByteArray& pem);

// The description with every fingerprint line replaced by one naming `fingerprint` in SHA-256,
// line endings kept.
QString withFingerprint(const QString& sdp, const QString& fingerprint);

} // namespace lumora
