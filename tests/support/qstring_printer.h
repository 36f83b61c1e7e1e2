#pragma once

#include <QString>
#include <QStringList>
#include <ostream>

// Lets test expectations print Qt strings in their failure messages.
inline std::ostream& operator<<(std::ostream& out, const QString& text) {
    return out << text.toStdString();
}
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
// A list one string a line (recorded drawing operations read best so).
inline void PrintTo(const QStringList& list, std::ostream* out) {
    for (const QString& text : list)
        *out << "\n  " << text.toStdString();
}
