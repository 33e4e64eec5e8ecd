// SPDX-License-Identifier: GPL-3.0-or-later
#include "logo/Files.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The wording follows the type bits of a mode from stat(); callers come here only once S_ISREG has
// failed, so the last line is for whatever type the tests above it do not name.
QString kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("a folder, not a file");
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO (named pipe), not a regular file");
    if (S_ISCHR(mode))
        return QStringLiteral("a character device, not a regular file");
    if (S_ISBLK(mode))
        return QStringLiteral("a block device, not a regular file");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket, not a regular file");
    return QStringLiteral("not a regular file");
}

QString tooLarge(qint64 size, qint64 limit)
{
    return QStringLiteral("too large (%1 bytes; at most %2)").arg(size).arg(limit);
}

// While a file is being created ENOENT is about the folder, so errorText()'s "no such file" would
// mislead here.
QString writeError(int error)
{
    return QStringLiteral("cannot write: ") +
           (error == ENOENT ? QStringLiteral("no such folder") : errorText(error));
}

// write() may take only part of the data, so the loop goes on from where it stopped. On false,
// errno is still the one write() left, which writeTemporary() hands on; empty input succeeds
// without a call.
bool writeAll(int fd, const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        left -= n;
    }
    return true;
}

// umask() tells the old mask only by setting a new one, hence set and put back. A mask of 022
// gives 0666 & ~022 = 0644.
mode_t creationMode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// A temporary file beside `path`, written, flushed to the disk and closed; its name, or the
// reason with errno.
QByteArray writeTemporary(const QByteArray& path, const QByteArray& bytes, const struct stat* keep,
                          int* error)
{
    // The temporary goes in the target's own folder, as rename() cannot cross file systems:
    // "/a/b.sys" gives "/a/.b.sys.XXXXXX". Without a slash the index is -1, so left(0) is empty
    // and mid(0) the whole name.
    const qsizetype slash = path.lastIndexOf('/');
    QByteArray name = path.left(slash + 1) + '.' + path.mid(slash + 1) + ".XXXXXX";
    // mkostemp() writes the chosen letters over the X's in `name` itself and creates the file
    // readable by its owner only, so the mode is set below in either case.
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return {};
    }
    if (keep) {
        // Only root may give a file away, else the group at least; when neither is allowed the
        // file is ours, as any new one. The mode goes on after, as chown clears set-id bits.
        if (::fchown(fd, keep->st_uid, keep->st_gid) != 0 && ::fchown(fd, uid_t(-1), keep->st_gid) != 0) {
        }
        ::fchmod(fd, keep->st_mode & 07777);
    } else {
        ::fchmod(fd, creationMode());
    }
    // The data is flushed before the caller renames the file into place, else a crash could leave
    // the final name on missing contents. errno is saved at once, as close() may change it.
    const bool ok = writeAll(fd, bytes) && ::fsync(fd) == 0;
    *error = errno;
    // A failing close() counts as a failed write, but its error is taken only when nothing failed
    // earlier, so the first reason is kept.
    if (::close(fd) != 0 && ok)
        *error = errno;
    else if (ok)
        return name;
    ::unlink(name.constData());
    return {};
}

// rename() that never replaces: a name that exists stays as it is.
int renameNoReplace(const QByteArray& from, const QByteArray& to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    // These three say that the kernel or the file system does not know the flag; anything else,
    // such as EEXIST, is the real answer and goes back to the caller.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return errno;
    // A file system without it: a hard link is as exclusive.
    if (::link(from.constData(), to.constData()) != 0)
        return errno;
    ::unlink(from.constData());
    return 0;
}
} // namespace

QString errorText(int error)
{
    switch (error) {
    case ENOENT:
        return QStringLiteral("no such file");
    case ENOTDIR:
        return QStringLiteral("no such file (a part of the path is not a folder)");
    case EACCES:
    case EPERM:
        return QStringLiteral("permission denied");
    case EISDIR:
        return QStringLiteral("a folder, not a file");
    case ENOSPC:
        return QStringLiteral("disk full");
    case EDQUOT:
        return QStringLiteral("disk quota exceeded");
    case EROFS:
        return QStringLiteral("read-only file system");
    case EFBIG:
        return QStringLiteral("file too large for the file system");
    case EIO:
        return QStringLiteral("input/output error");
    case ENAMETOOLONG:
        return QStringLiteral("name too long");
    case ELOOP:
        return QStringLiteral("too many levels of symbolic links");
    default:
        return QString::fromLocal8Bit(std::strerror(error));
    }
}

// Empty means a regular file. stat() follows symbolic links, so a link is judged by what it points
// to.
QString notARegularFile(const QString& path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return errorText(errno);
    return S_ISREG(st.st_mode) ? QString() : kindOf(st.st_mode);
}

// The name is checked before opening, so that a device or FIFO is normally not opened at all, and
// the descriptor is checked again after, as the name may have changed hands in between. On success
// the caller owns `fd` and must close it.
OpenedFile openRegularFile(const QString& path, qint64 limit)
{
    OpenedFile file;
    file.error = notARegularFile(path);
    if (!file.error.isEmpty())
        return file;
    // Not blocking, should a FIFO have taken the name since.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        file.error = errorText(errno);
        return file;
    }
    struct stat st {};
    const int statError = ::fstat(fd, &st) == 0 ? 0 : errno;
    if (statError != 0 || !S_ISREG(st.st_mode)) {
        file.error = statError != 0 ? errorText(statError) : kindOf(st.st_mode);
        ::close(fd);
        return file;
    }
    if (st.st_size > limit) {
        file.error = tooLarge(st.st_size, limit);
        ::close(fd);
        return file;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    file.fd = fd;
    file.size = st.st_size;
    return file;
}

// Reads to the end of the file instead of trusting the size found at opening, and gives either the
// whole contents or an error with no bytes.
ReadFile readRegularFile(const QString& path, qint64 limit)
{
    ReadFile result;
    const OpenedFile file = openRegularFile(path, limit);
    if (file.fd < 0) {
        result.error = file.error;
        return result;
    }
    // The file may grow while it is read: never past the limit.
    result.bytes.resize(qsizetype(file.size));
    qint64 have = 0;
    for (;;) {
        // A full buffer must grow before the next read(), since a request for 0 bytes returns 0
        // and would pass for the end of the file. It grows to limit + 1 at most: with a limit of
        // 100 and a file of 40 bytes at opening, to 101, so a 101st byte proves the file too
        // large.
        if (have == result.bytes.size()) {
            if (have > limit)
                break;
            result.bytes.resize(qsizetype(std::min(limit + 1, have + 65536)));
        }
        const ssize_t n = ::read(file.fd, result.bytes.data() + have, size_t(result.bytes.size() - have));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            result.error = errorText(errno);
            result.bytes.clear();
            ::close(file.fd);
            return result;
        }
        if (n == 0)
            break;
        have += n;
    }
    ::close(file.fd);
    if (have > limit) {
        result.error = tooLarge(have, limit);
        result.bytes.clear();
        return result;
    }
    result.bytes.truncate(qsizetype(have));
    return result;
}

// The size never refuses a file here, as the limit is the largest qint64. A shorter file gives
// fewer bytes, and a read error leaves those already read beside the reason.
ReadFile readFileStart(const QString& path, qint64 count)
{
    ReadFile result;
    const OpenedFile file = openRegularFile(path, std::numeric_limits<qint64>::max());
    if (file.fd < 0) {
        result.error = file.error;
        return result;
    }
    result.bytes.resize(qsizetype(std::min(count, file.size)));
    qint64 have = 0;
    while (have < result.bytes.size()) {
        const ssize_t n = ::read(file.fd, result.bytes.data() + have, size_t(result.bytes.size() - have));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            result.error = errorText(errno);
        if (n <= 0)
            break;
        have += n;
    }
    ::close(file.fd);
    result.bytes.truncate(qsizetype(have));
    return result;
}

// Device and inode together identify a file, so two hard links, or a link and its target, are the
// same. False also when either cannot be looked up.
bool sameFile(const QString& a, const QString& b)
{
    struct stat x, y;
    return ::stat(QFile::encodeName(a).constData(), &x) == 0 &&
           ::stat(QFile::encodeName(b).constData(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

// The old contents stay whole under the name until the final rename(), and each failure before it
// leaves them untouched. An empty result means success.
QString replaceFile(const QString& path, const QByteArray& bytes, bool followLink)
{
    QByteArray target = QFile::encodeName(path);
    struct stat st;
    bool exists = ::lstat(target.constData(), &st) == 0;
    if (!exists && errno != ENOENT)
        return errorText(errno);
    if (exists && S_ISLNK(st.st_mode)) {
        if (!followLink)
            return QStringLiteral("a symbolic link; not replaced (--force replaces the file it points to)");
        char* real = ::realpath(target.constData(), nullptr);
        if (!real)
            return QStringLiteral("a symbolic link to a file that cannot be reached: ") + errorText(errno);
        // From here on the real file is the target: the temporary is made in its folder and the
        // link itself survives. `st` is read again, so that the checks and the kept owner and mode
        // are the file's, not the link's.
        target = real;
        std::free(real);
        if (::lstat(target.constData(), &st) != 0)
            return errorText(errno);
    }
    if (exists && !S_ISREG(st.st_mode))
        return kindOf(st.st_mode) + QStringLiteral("; not replaced");
    // Root may write anything: the mode says what the owner meant.
    if (exists && (::access(target.constData(), W_OK) != 0 || (st.st_mode & 0222) == 0))
        return QStringLiteral("read-only; not replaced");

    int error = 0;
    const QByteArray temporary = writeTemporary(target, bytes, exists ? &st : nullptr, &error);
    if (temporary.isEmpty())
        return writeError(error);
    // A file that was there is replaced in one step. A name that was free must still be free, so a
    // file made since the lstat() is kept and reported as EEXIST.
    if (exists) {
        if (::rename(temporary.constData(), target.constData()) == 0)
            return {};
        error = errno;
    } else {
        error = renameNoReplace(temporary, target);
        if (error == 0)
            return {};
    }
    ::unlink(temporary.constData());
    return error == EEXIST ? QStringLiteral("made by another program meanwhile; not replaced")
                           : writeError(error);
}

NewFile::NewFile(QString path) : path_(std::move(path)) {}

// Removes a file written but never placed; after place() succeeds `temporary_` is empty and
// nothing is deleted.
NewFile::~NewFile()
{
    if (!temporary_.isEmpty())
        ::unlink(QFile::encodeName(temporary_).constData());
}

QString NewFile::write(const QByteArray& bytes)
{
    int error = 0;
    const QByteArray temporary = writeTemporary(QFile::encodeName(path_), bytes, nullptr, &error);
    if (temporary.isEmpty())
        return writeError(error);
    temporary_ = QFile::decodeName(temporary);
    return {};
}

// Needs a successful write() first. When the name is taken the temporary stays, for another try or
// for the destructor to remove.
QString NewFile::place()
{
    const int error = renameNoReplace(QFile::encodeName(temporary_), QFile::encodeName(path_));
    if (error == EEXIST)
        return QStringLiteral("exists");
    if (error != 0)
        return writeError(error);
    temporary_.clear();
    return {};
}

// Waits until any other holder lets go. The lock is advisory: it holds off only those who also
// call flock() on the folder.
std::unique_ptr<FolderLock> FolderLock::take(const QString& folder, QString* error)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        *error = errorText(errno);
        return nullptr;
    }
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            *error = QStringLiteral("cannot lock: ") + errorText(errno);
            ::close(fd);
            return nullptr;
        }
    }
    // The object takes over the descriptor, and the lock lasts as long as it does.
    return std::unique_ptr<FolderLock>(new FolderLock(fd));
}

FolderLock::~FolderLock()
{
    ::close(fd_);
}
