#pragma once

// Files damaged the way a sender or a disk would damage them, for the tests of what the
// receiver makes of them.

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace lanternix::test {

// The bytes up to the end of the (first) scan header: a JPEG that stops where its picture data
// would begin. Empty when there is no scan header.
inline QByteArray cutAfterScanHeader(const QByteArray& jpegBytes) {
    const qsizetype sos = jpegBytes.indexOf(QByteArray("\xFF\xDA", 2));
    if (sos < 0 || sos + 4 > jpegBytes.size())
        return {};
    const int length = quint8(jpegBytes[sos + 2]) << 8 | quint8(jpegBytes[sos + 3]);
    return jpegBytes.left(sos + 2 + length);
}

// Makes a file that even root cannot write (the immutable attribute) or, for anyone else, a
// read-only file in a read-only folder; `false` for `unwritable` undoes it. False when this file
// system offers neither.
inline bool makeUnwritable(const QString& path, bool unwritable) {
    if (::geteuid() == 0) {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
        if (fd < 0)
            return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = unwritable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return ok;
    }
    const QString folder = QFileInfo(path).absolutePath();
    const auto readOnly = QFile::ReadOwner | QFile::ReadUser | QFile::ExeOwner | QFile::ExeUser;
    const auto writable = readOnly | QFile::WriteOwner | QFile::WriteUser;
    return QFile::setPermissions(path, unwritable ? readOnly : writable) &&
           QFile::setPermissions(folder, unwritable ? readOnly : writable);
}

} // namespace lanternix::test
