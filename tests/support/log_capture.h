/*
 * Records one Qt logging category by installing a process-wide message handler for as long as the
 * object lives. The handler is a static function and finds its object through s_self, so one
 * capture can be active at a time. Messages of other categories are dropped, not passed on to the
 * previous handler.
 */
#pragma once

#include <QByteArray>
#include <QLoggingCategory>
#include <QString>
#include <QStringList>

namespace lanternix::test {

// Collects the lines of one logging category, debug included, while it exists.
class LogCapture {
public:
    explicit LogCapture(const char* category) : m_category(category) {
        s_self = this;
        // Replaces the filter rules set by an earlier call, so rules for other categories do not
        // survive a capture.
        QLoggingCategory::setFilterRules(QStringLiteral("%1.debug=true").arg(category));
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture() {
        // The handler goes before s_self is cleared, the reverse of the constructor's order.
        qInstallMessageHandler(m_previous);
        QLoggingCategory::setFilterRules(QStringLiteral("%1.debug=false").arg(m_category));
        s_self = nullptr;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    int count(const QString& line) const { return int(lines.count(line)); }
    int countStartingWith(const QString& prefix) const {
        int n = 0;
        for (const QString& line : lines)
            n += line.startsWith(prefix);
        return n;
    }

    QStringList lines;
    // The lines a person sees without asking for debug output: info, warnings and worse.
    QStringList shown;

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        // QByteArray compares the text of the category name, not the pointer.
        if (!s_self || !context.category || s_self->m_category != context.category)
            return;
        s_self->lines << message;
        if (type != QtDebugMsg)
            s_self->shown << message;
    }

    static inline LogCapture* s_self = nullptr;
    QByteArray m_category;
    QtMessageHandler m_previous = nullptr;
};

} // namespace lanternix::test
