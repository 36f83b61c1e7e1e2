/*
 * Builds self-signed certificates with OpenSSL and handles their fingerprints in session
 * descriptions. makeDtlsCertificate and fingerprintOfPem share fingerprintOf, so a certificate
 * gives the same text whether just made or read back from PEM. OpenSSL objects sit in owning
 * pointers, which frees them on early returns.
 */
#include "services/dtls_certificate.h"

#include <QRegularExpression>
#include <QStringList>
#include <memory>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

namespace lumora {

namespace {

template <typename T, void (*Free)(T*)> struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

QString fingerprintOf(X509* certificate) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!X509_digest(certificate, EVP_sha256(), digest, &length))
        return {};
    QStringList pairs;
    // Two digits with zero fill: byte 0x0a becomes "0A". SHA-256 gives 32 pairs.
    for (unsigned int i = 0; i < length; ++i)
        pairs << QStringLiteral("%1").arg(digest[i], 2, 16, QLatin1Char('0')).toUpper();
    return pairs.join(QLatin1Char(':'));
}

// Copies the bytes, because `data` points into memory that the BIO owns and frees.
QByteArray contents(BIO* bio) {
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return QByteArray(data, int(length));
}

} // namespace

std::optional<DtlsCertificate> makeDtlsCertificate() {
    Key key(EVP_EC_gen("P-256"));
    Certificate certificate(X509_new());
    if (!key || !certificate)
        return std::nullopt;
    // A random serial: no two sessions' certificates look alike.
    unsigned char serial[8];
    if (RAND_bytes(serial, sizeof serial) != 1)
        return std::nullopt;
    // With the top bit clear, the serial fits eight bytes as a positive ASN.1 integer: 0xff
    // becomes 0x7f.
    serial[0] &= 0x7f;
    std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>> number(
        BN_bin2bn(serial, sizeof serial, nullptr));
    // Belongs to the certificate, so it is not freed here.
    X509_NAME* name = X509_get_subject_name(certificate.get());
    // The chain stops at the first failure. Signing comes last because the signature covers the
    // fields set before it. Version 2 means X.509 v3, as the count starts at zero, and using the
    // subject as issuer makes the certificate self-signed.
    const bool made =
        number && BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(certificate.get())) &&
        X509_set_version(certificate.get(), 2) &&
        X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -24L * 3600) &&
        X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 30L * 24 * 3600) &&
        X509_set_pubkey(certificate.get(), key.get()) &&
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("lanternix"), -1, -1,
                                   0) &&
        X509_set_issuer_name(certificate.get(), name) &&
        X509_sign(certificate.get(), key.get(), EVP_sha256()) > 0;
    if (!made)
        return std::nullopt;
    Bio pem(BIO_new(BIO_s_mem()));
    if (!pem || !PEM_write_bio_X509(pem.get(), certificate.get()) ||
        !PEM_write_bio_PrivateKey(pem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr))
        return std::nullopt;
    return DtlsCertificate{contents(pem.get()), fingerprintOf(certificate.get())};
}

QString fingerprintOfPem(const QByteArray& pem) {
    // The BIO reads `pem` in place without copying, so the array must outlive it.
    Bio bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    Certificate certificate(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)
                                : nullptr);
    return certificate ? fingerprintOf(certificate.get()) : QString();
}

QString withFingerprint(const QString& sdp, const QString& fingerprint) {
    // Multiline mode lets ^ match at each line start, and the match stops before \r or \n. The
    // hash name is replaced too: "a=fingerprint:sha-1 AB" becomes a sha-256 line. A description
    // without such a line comes back unchanged.
    static const QRegularExpression line(QStringLiteral("^a=fingerprint:[^\\r\\n]*"),
                                         QRegularExpression::MultilineOption);
    QString replaced = sdp;
    replaced.replace(line, QStringLiteral("a=fingerprint:sha-256 ") + fingerprint);
    return replaced;
}

} // namespace lumora
