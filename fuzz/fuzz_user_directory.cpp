// Any answer of the relay's directory gives a list or an error, never a crash; the names in a list
// are trimmed, not empty and not repeated.
#include "core/model/mqtt_user.h"

#include <QSet>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const lumora::UserDirectoryParse parsed = lumora::parseUserDirectory(
        QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (!parsed.users)
        return 0;
    QSet<QString> seen;
    for (const lumora::MqttUser& user : *parsed.users) {
        if (user.username.isEmpty() || user.username != user.username.trimmed() ||
            seen.contains(user.username))
            std::abort();
        seen.insert(user.username);
        // Folding and filtering take whatever the directory holds.
        (void)lumora::usersLike(*parsed.users, user.username.left(1));
    }
    return 0;
}
