/*
 * Covers finding users by name without regard to case or Hungarian accents, and reading the user
 * list out of a JSON reply. unaccent supplies the folded form that the search and lookup cases
 * expect names to be matched by; both run against one constant directory. parseUserDirectory is
 * checked on its own: an accepted body fills users, a refused one leaves it empty and sets error.
 */
#include "core/model/mqtt_user.h"

#include <gtest/gtest.h>

using namespace lumora;

namespace {

QList<MqttUser> usersNamed(const QStringList& names) {
    QList<MqttUser> users;
    for (const QString& n : names)
        users.append(MqttUser{n});
    return users;
}

// Filter results keep this order, so moving a name changes the expected lists below.
const QList<MqttUser> kDirectory =
    usersNamed({"Kórus", "Zenekar", "Ifjúsági kórus", "Ödön", "Űrhajós", "Kis Péter"});

} // namespace

TEST(MqttUserFolding, AccentsAndCaseFoldAwayOtherCharactersStay) {
    const std::pair<QString, QString> cases[] = {
        {"Kórus", "KORUS"},
        {"áéíóöőúüű", "AEIOOOUUU"},
        {"ÁÉÍÓÖŐÚÜŰ", "AEIOOOUUU"},
        {"Ifjúsági kórus", "IFJUSAGI KORUS"},
        // Only the Hungarian vowels are folded; other accents stay, in upper case.
        {"Ñandú ç", "ÑANDU Ç"},
        {"", ""},
    };
    for (const auto& [text, folded] : cases)
        EXPECT_EQ(unaccent(text), folded) << text.toStdString();
}

TEST(MqttUserFolding, FilterMatchesByStartForOneLetterAnywhereForMore) {
    struct Case {
        QString filter;
        QStringList expected;
    };
    // An empty filter finds nobody. One letter must start the name, so `k` misses Zenekar; two or
    // more may stand anywhere, so `or` finds Ifjúsági kórus. The filter is folded too: `ó` becomes
    // O and finds Ödön.
    const Case cases[] = {
        {"", {}},
        {"k", {"Kórus", "Kis Péter"}},
        {"K", {"Kórus", "Kis Péter"}},
        {"ó", {"Ödön"}},
        {"ű", {"Űrhajós"}},
        {"or", {"Kórus", "Ifjúsági kórus"}},
        {"KÓR", {"Kórus", "Ifjúsági kórus"}},
        {"zenek", {"Zenekar"}},
        {"peter", {"Kis Péter"}},
        {"nincs", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(usernames(usersLike(kDirectory, c.filter)), c.expected) << c.filter.toStdString();
}

TEST(MqttUserFolding, RegisteredNameIsTheDirectorysSpelling) {
    // Lookup trims the typed text and needs the whole folded name, so `kor` finds nobody although
    // the filter would accept it.
    const std::pair<QString, std::optional<QString>> cases[] = {
        {"korus", "Kórus"},         {"  KÓRUS \t", "Kórus"}, {"ödön", "Ödön"},   {"odon", "Ödön"},
        {"kis peter", "Kis Péter"}, {"kor", std::nullopt},   {"", std::nullopt},
    };
    for (const auto& [typed, expected] : cases) {
        const std::optional<MqttUser> user = getUser(kDirectory, typed);
        EXPECT_EQ(user ? std::optional(user->username) : std::nullopt, expected)
            << typed.toStdString();
    }
}

TEST(UserDirectory, AcceptedShapes) {
    struct Case {
        const char* name;
        QByteArray body;
        QStringList expected;
    };
    // Where two wrapper members occur, users is taken before data and items before result. A null
    // member is passed over, but the first one present decides, so a non-array there gives an
    // empty list and no error.
    const Case cases[] = {
        {"array of names", R"(["Kórus", "Zenekar"])", {"Kórus", "Zenekar"}},
        {"objects with username",
         R"([{"username": "Kórus"}, {"username": "Zenekar"}])",
         {"Kórus", "Zenekar"}},
        {"data holding userName",
         R"({"data": [{"userName": "Kórus"}, {"name": "Zenekar"}]})",
         {"Kórus", "Zenekar"}},
        {"items and result", R"({"items": ["A"], "result": ["B"]})", {"A"}},
        {"null member counts as absent", R"({"users": null, "data": ["A"]})", {"A"}},
        {"first present member is not an array", R"({"users": {"x": "A"}, "data": ["B"]})", {}},
        {"no known member", R"({"people": ["A"]})", {}},
        {"username wins over name", R"([{"username": "A", "name": "B"}])", {"A"}},
        {"null username falls to the next", R"([{"username": null, "name": "B"}])", {"B"}},
        {"first present name is not text", R"([{"username": 7, "name": "B"}])", {}},
        {"other entries skipped", R"([1, true, null, ["A"], {}, "B"])", {"B"}},
        {"trimmed, blanks dropped",
         R"(["  Kórus ", "   ", "", "\tZenekar\n"])",
         {"Kórus", "Zenekar"}},
        {"repeats dropped after trimming, first kept",
         R"(["A", " A", "B", "A", "a"])",
         {"A", "B", "a"}},
        {"empty array", "[]", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const UserDirectoryParse parsed = parseUserDirectory(c.body);
        ASSERT_TRUE(parsed.users) << parsed.error.toStdString();
        EXPECT_EQ(usernames(*parsed.users), c.expected);
    }
}

TEST(UserDirectory, WhatIsNotAJsonArrayOrObjectIsAnError) {
    // Complete JSON is not enough: text, a number and null are refused as well. The explicit
    // length 7 keeps the zero byte and the x after it, which must not be ignored after a valid
    // array.
    const QByteArray bodies[] = {"",
                                 "<html><body>Bad gateway</body></html>",
                                 "[\"A\",",
                                 "\"Kórus\"",
                                 "42",
                                 "null",
                                 QByteArray("[\"A\"]\0x", 7)};
    for (const QByteArray& body : bodies) {
        const UserDirectoryParse parsed = parseUserDirectory(body);
        EXPECT_FALSE(parsed.users) << body.toStdString();
        EXPECT_FALSE(parsed.error.isEmpty()) << body.toStdString();
    }
}
