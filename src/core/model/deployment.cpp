#include "core/model/deployment.h"

#include <QRegularExpression>
#include <algorithm>

namespace lumora {

namespace {

// 0 is refused before the search, so even a pair configured to hold 0 cannot turn it into a
// command.
bool contains(const Deployment::WordPair& words, quint32 word) {
    return word != 0 && std::find(words.begin(), words.end(), word) != words.end();
}

} // namespace

QString Deployment::directoryUrlFor(const QString& relayHost) {
    if (relayHost.isEmpty())
        return {};
    return QStringLiteral("https://") + relayHost + QStringLiteral("/api/v1/users/list");
}

bool Deployment::isStunUrl(const QString& text) {
    static const QRegularExpression form(
        QStringLiteral(R"(^stun:(?:\[[0-9A-Fa-f:.]+\]|[^\s/:@\[\]]+)(?::(\d{1,5}))?$)"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return false;
    if (!match.hasCaptured(1))
        return true;
    const int port = match.captured(1).toInt();
    return port >= 1 && port <= 65535;
}

bool Deployment::isStopWord(quint32 word) const {
    return contains(stopWords, word);
}

bool Deployment::isShutdownWord(quint32 word) const {
    return contains(shutdownWords, word);
}

} // namespace lumora
