#pragma once

#include <QString>

namespace lumora {

// Where a sender's records travel on the relay: every topic of one user and channel shares the
// prefix "Lumora/<user>/<channel>/".
struct RelayTopics {
    QString prefix;
    // What the receiver subscribes to: everything below the prefix.
    QString filter;
    // A state record; an empty message means that projection has ended.
    QString state;
    // The blank-screen picture as an image record.
    QString blank;
    // One kind byte, then the record it announces.
    QString dia;

    // The user name as given; callers trim it.
    static RelayTopics forUser(const QString& user, const QString& channel);

    friend bool operator==(const RelayTopics&, const RelayTopics&) = default;
};

// The kind byte at the start of a "dia" message.
inline constexpr char kDiaPicture = 'P';
inline constexpr char kDiaText = 'T';

} // namespace lumora
