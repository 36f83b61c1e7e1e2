/*
 * Joins user and channel, unchanged, into one prefix ending in a slash, from which the
 * subscription filter and the three record topics are built.
 */
#include "core/wire/relay_topics.h"

namespace lumora {

RelayTopics RelayTopics::forUser(const QString& user, const QString& channel) {
    RelayTopics t;
    t.prefix = QStringLiteral("Lumora/") + user + QLatin1Char('/') + channel + QLatin1Char('/');
    t.filter = t.prefix + QLatin1Char('#');
    t.state = t.prefix + QStringLiteral("state");
    t.blank = t.prefix + QStringLiteral("blank");
    t.dia = t.prefix + QStringLiteral("dia");
    return t;
}

} // namespace lumora
