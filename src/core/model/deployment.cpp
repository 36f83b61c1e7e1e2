#include "core/model/deployment.h"

#include <algorithm>

namespace lumora {

namespace {

bool contains(const Deployment::WordPair& words, quint32 word) {
    return word != 0 && std::find(words.begin(), words.end(), word) != words.end();
}

} // namespace

QString Deployment::directoryUrlFor(const QString& relayHost) {
    if (relayHost.isEmpty())
        return {};
    return QStringLiteral("https://") + relayHost + QStringLiteral("/api/v1/users/list");
}

QString Deployment::stunServerFor(const QString& relayHost) {
    if (relayHost.isEmpty())
        return {};
    return QStringLiteral("stun:") + relayHost + QStringLiteral(":3478");
}

bool Deployment::isStopWord(quint32 word) const {
    return contains(stopWords, word);
}

bool Deployment::isShutdownWord(quint32 word) const {
    return contains(shutdownWords, word);
}

} // namespace lumora
