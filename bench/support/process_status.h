#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace lanternix::bench {

// A figure of another process's status in KiB (`field` such as "VmRSS:" or "VmHWM:"); -1 when
// the process or the field is not there.
inline qint64 statusKiB(qint64 pid, const char* field) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

} // namespace lanternix::bench
