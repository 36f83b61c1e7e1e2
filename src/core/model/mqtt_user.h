#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <optional>

namespace lumora {

// One sender registered with the relay, as its directory spells the name.
struct MqttUser {
    // Trimmed and never empty.
    QString username;

    friend bool operator==(const MqttUser&, const MqttUser&) = default;
};

// The form in which names are compared: the Hungarian accented vowels lose their accents and the
// whole text is upper case, so "kórus", "KORUS" and "Kórus" are one name. Every other character
// stays as it is.
QString unaccent(const QString& text);

// The users whose folded name matches the folded filter, in directory order: none for an empty
// filter, those that start with a one-character filter, otherwise those that contain it.
QList<MqttUser> usersLike(const QList<MqttUser>& users, const QString& filter);

// The first user whose folded name equals the folded, trimmed name.
std::optional<MqttUser> getUser(const QList<MqttUser>& users, const QString& name);

QStringList usernames(const QList<MqttUser>& users);

// What the directory's answer holds. It may be an array of entries, or an object whose first
// non-null member among "users", "data", "items" and "result" is that array. An entry is a name,
// or an object whose first non-null member among "username", "userName" and "name" is one.
// Anything else contributes no user; blank names and repeats are dropped.
struct UserDirectoryParse {
    // None when the body is not a JSON array or object.
    std::optional<QList<MqttUser>> users;
    QString error;
};
UserDirectoryParse parseUserDirectory(QByteArrayView body);

} // namespace lumora
