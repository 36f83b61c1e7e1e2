// The allow-list of senders from a hand-written settings value: entries cut at commas, each an
// address or a range; whatever it makes of them, a peer is either let in or not.
#include "services/sender_allow_list.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QStringList entries = text.split(QLatin1Char(','));
    const auto parsed = lumora::SenderAllowList::parse(entries);
    // Open to everyone only when nothing was listed at all.
    const bool listed = std::any_of(entries.begin(), entries.end(),
                                    [](const QString& e) { return !e.trimmed().isEmpty(); });
    if (parsed.list.isOpen() == listed)
        std::abort();
    for (const char* peer : {"127.0.0.1", "10.1.2.3", "::1", "::ffff:192.168.1.7", "fe80::1"})
        (void)parsed.list.allows(QHostAddress(QString::fromLatin1(peer)));
    (void)parsed.list.describe();
    (void)parsed.problems();
    return 0;
}
