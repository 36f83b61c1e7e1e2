/*
 * Reads the relay's user directory from JSON and looks users up by name. Parsing finds the entry
 * list, takes a name from each entry and keeps the trimmed, distinct ones in the order received.
 * The lookups fold both sides with unaccent(), so case and Hungarian accents do not matter, and
 * they return the user with the spelling the directory gave.
 */
#include "core/model/mqtt_user.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QSet>
#include <QStringList>
#include <initializer_list>

namespace lumora {

namespace {

// Capitals also map to small letters, which is harmless because unaccent() upper-cases the whole
// text afterwards: "Ó" becomes "o", then "O".
QChar plainVowel(QChar c) {
    switch (c.unicode()) {
    case u'á':
    case u'Á':
        return u'a';
    case u'é':
    case u'É':
        return u'e';
    case u'í':
    case u'Í':
        return u'i';
    case u'ó':
    case u'Ó':
    case u'ö':
    case u'Ö':
    case u'ő':
    case u'Ő':
        return u'o';
    case u'ú':
    case u'Ú':
    case u'ü':
    case u'Ü':
    case u'ű':
    case u'Ű':
        return u'u';
    default:
        return c;
    }
}

// The first member among `names` that is present and not null; undefined when there is none.
QJsonValue firstPresent(const QJsonObject& object, std::initializer_list<QLatin1String> names) {
    for (QLatin1String name : names) {
        const QJsonValue value = object.value(name);
        if (!value.isUndefined() && !value.isNull())
            return value;
    }
    return QJsonValue(QJsonValue::Undefined);
}

QJsonArray entriesOf(const QJsonDocument& document) {
    if (document.isArray())
        return document.array();
    // The first non-null member wins even when it is not an array: {"users": "x", "data": ["a"]}
    // yields no entries, as "data" is not tried.
    const QJsonValue list =
        firstPresent(document.object(), {QLatin1String("users"), QLatin1String("data"),
                                         QLatin1String("items"), QLatin1String("result")});
    return list.isArray() ? list.toArray() : QJsonArray();
}

std::optional<QString> nameOf(const QJsonValue& entry) {
    const QJsonValue name =
        entry.isObject()
            ? firstPresent(entry.toObject(), {QLatin1String("username"), QLatin1String("userName"),
                                              QLatin1String("name")})
            : entry;
    if (!name.isString())
        return std::nullopt;
    return name.toString();
}

} // namespace

QString unaccent(const QString& text) {
    QString folded = text;
    for (QChar& c : folded)
        c = plainVowel(c);
    return folded.toUpper();
}

QList<MqttUser> usersLike(const QList<MqttUser>& users, const QString& filter) {
    if (filter.isEmpty())
        return {};
    // The filter is folded but not trimmed, so a space in it counts. With "ÉNEKKAR" in the list,
    // "k" finds nothing because the name starts with E, while "ka" matches inside it.
    const QString wanted = unaccent(filter);
    // One letter picks names by their start; more find the text anywhere in the name.
    const bool byStart = filter.size() == 1;
    QList<MqttUser> result;
    for (const MqttUser& user : users) {
        const QString name = unaccent(user.username);
        if (byStart ? name.startsWith(wanted) : name.contains(wanted))
            result.append(user);
    }
    return result;
}

std::optional<MqttUser> getUser(const QList<MqttUser>& users, const QString& name) {
    const QString wanted = unaccent(name.trimmed());
    // Names that differ only in case or accents can both be in the list; the earlier one is
    // returned.
    for (const MqttUser& user : users) {
        if (unaccent(user.username) == wanted)
            return user;
    }
    return std::nullopt;
}

QStringList usernames(const QList<MqttUser>& users) {
    QStringList names;
    names.reserve(users.size());
    for (const MqttUser& user : users)
        names.append(user.username);
    return names;
}

UserDirectoryParse parseUserDirectory(QByteArrayView body) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body.toByteArray(), &error);
    // Only a parse error leaves the users unset. Valid JSON without a usable list gives an empty
    // list and no error, so callers can tell the two apart.
    if (error.error != QJsonParseError::NoError)
        return {std::nullopt, QStringLiteral("invalid JSON at offset %1: %2")
                                  .arg(error.offset)
                                  .arg(error.errorString())};

    QList<MqttUser> users;
    QSet<QString> seen;
    for (const QJsonValue& entry : entriesOf(document)) {
        const std::optional<QString> name = nameOf(entry);
        if (!name)
            continue;
        const QString trimmed = name->trimmed();
        // Repeats are judged on the exact spelling, not the folded one: " Kórus" after "Kórus" is
        // dropped, "KORUS" is kept.
        if (trimmed.isEmpty() || seen.contains(trimmed))
            continue;
        seen.insert(trimmed);
        users.append(MqttUser{trimmed});
    }
    return {users, {}};
}

} // namespace lumora
