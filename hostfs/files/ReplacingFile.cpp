// SPDX-License-Identifier: GPL-3.0-or-later
#include "hostfs/files/ReplacingFile.h"

#include "core/Language.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {
// Capture group 1 is the process id, which tidyWorkFiles() uses to tell whether the writer is
// still running. The pattern has to stay in step with the name built in ReplacingFile::open(), or
// leftovers would no longer be recognised.
const QRegularExpression& workFilePattern()
{
    static const QRegularExpression pattern(QStringLiteral("^\\.zephlogo-(\\d+)-[0-9a-z]{8}\\.tmp$"));
    return pattern;
}

using Done = Outcome<void>;

// Returns -1 when the file system cannot be asked; checkSpace() takes that as unknown, not as
// full.
qint64 freeBytes(const QString& folder)
{
    struct statvfs vfs {};
    if (::statvfs(QFile::encodeName(folder).constData(), &vfs) != 0)
        return -1;
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize, not f_bsize.
    return qint64(vfs.f_bavail) * qint64(vfs.f_frsize);
}

bool syncFolder(const QString& folder)
{
    const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return false;
    const bool ok = ::fsync(dir) == 0;
    ::close(dir);
    return ok;
}
} // namespace

namespace {
// The work folder of earlier versions: only the files they wrote there go, and only when
// nothing else is in it.
void tidyOldWorkFolder(int parentFd, const QByteArray& name)
{
    // O_NOFOLLOW makes a link of this name fail to open, so nothing behind it is emptied.
    const int folder = ::openat(parentFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return;
    static const QList<QByteArray> written = {"logo.sys", "logow.sys", "logos.sys", "cntl.ini"};
    QList<QByteArray> inside;
    bool onlyOurs = true;
    if (DIR* dir = ::fdopendir(::dup(folder))) {
        while (const dirent* entry = ::readdir(dir)) {
            const QByteArray file(entry->d_name);
            if (file == "." || file == "..")
                continue;
            struct stat f {};
            // One foreign name, subfolder or link turns this false for good, and then nothing at
            // all is removed. Case is ignored, so LOGO.SYS counts as ours.
            onlyOurs = onlyOurs && ::fstatat(folder, entry->d_name, &f, AT_SYMLINK_NOFOLLOW) == 0 &&
                       S_ISREG(f.st_mode) && written.contains(file.toLower());
            inside.append(file);
        }
        ::closedir(dir);
    }
    if (onlyOurs) {
        for (const QByteArray& file : inside)
            ::unlinkat(folder, file.constData(), 0);
        ::unlinkat(parentFd, name.constData(), AT_REMOVEDIR);
    }
    ::close(folder);
}
} // namespace

// Touches no file yet. The steps run in order: open(), any number of write() calls, then commit()
// or commitNew(). Dropping the object before that removes the work file and leaves the target as
// it was.
ReplacingFile::ReplacingFile(QString target, std::optional<mode_t> newFileMode)
    : target_(std::move(target)), newFileMode_(newFileMode)
{
}

ReplacingFile::~ReplacingFile()
{
    cancel();
}

Outcome<void> ReplacingFile::open()
{
    const QString folder = QFileInfo(target_).absolutePath();
    // Only a name clash (EEXIST) is worth another random name; any other error ends the loop at
    // once.
    for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
        const QString name =
            QStringLiteral(".zephlogo-%1-%2.tmp")
                .arg(::getpid())
                .arg(QRandomGenerator::global()->generate64() % 2821109907456ULL, 8, 36, QLatin1Char('0'));
        work_ = folder + u'/' + name;
        fd_ = ::open(QFile::encodeName(work_).constData(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0 && errno != EEXIST)
            break;
    }
    if (fd_ < 0) {
        // Saved first, because clearing the string might change errno. An empty work_ tells
        // cancel() that there is nothing to unlink.
        const int why = errno;
        work_.clear();
        return Done::failure(systemReason(why));
    }
    struct stat old {};
    const QByteArray target = QFile::encodeName(target_);
    // lstat() does not follow a link, so a target that is a link, like a missing one, gets the
    // mode of a new file below. The owner is set before the mode because a chown can clear the
    // setuid and setgid bits.
    if (::lstat(target.constData(), &old) == 0 && S_ISREG(old.st_mode)) {
        // Root may hand the file back to its owner; anyone else keeps it as it comes. A file
        // system without Unix modes (a mounted FAT partition) keeps its own: no failure.
        if (::geteuid() == 0)
            (void)!::fchown(fd_, old.st_uid, old.st_gid);
        (void)!::fchmod(fd_, old.st_mode & 07777);
        return Done::done();
    }
    // The umask can be read only by setting it, so it is put back at once. It is applied by hand
    // because the file was created as 0600: a umask of 022 gives 0644.
    const mode_t umask = ::umask(0);
    ::umask(umask);
    (void)!::fchmod(fd_, newFileMode_ ? *newFileMode_ & 07777 : 0666 & ~umask);
    return Done::done();
}

Outcome<void> ReplacingFile::write(const QByteArray& data)
{
    const QString folder = QFileInfo(target_).absolutePath();
    qint64 done = 0;
    // write() may take only part of the data, so the loop goes on from what was accepted. Empty
    // data writes nothing and succeeds.
    while (done < data.size()) {
        const ssize_t n = ::write(fd_, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (errno == ENOSPC || errno == EDQUOT)
                return Done::failure(noSpaceMessage(expected_ + data.size(), freeBytes(folder)));
            return Done::failure(n < 0 ? systemReason(errno) : QString());
        }
        done += n;
    }
    expected_ += done;
    return Done::done();
}

Outcome<void> ReplacingFile::checkSpace(qint64 bytes)
{
    const qint64 available = freeBytes(QFileInfo(target_).absolutePath());
    if (available < 0 || available >= bytes)
        return Done::done();
    return Done::failure(noSpaceMessage(bytes, available));
}

Outcome<void> ReplacingFile::flush()
{
    if (::fsync(fd_) == 0)
        return Done::done();
    // A file system that allocates blocks late may report a full disk only here, after each
    // write() succeeded.
    if (errno == ENOSPC || errno == EDQUOT)
        return Done::failure(noSpaceMessage(expected_, freeBytes(QFileInfo(target_).absolutePath())));
    return Done::failure(systemReason(errno));
}

Outcome<void> ReplacingFile::commit()
{
    if (Done flushed = flush(); !flushed)
        return flushed;
    // fd_ is reset before the result of close() is known, so cancel() cannot close the number
    // twice. On failure work_ stays set, and the destructor removes the work file.
    if (::close(std::exchange(fd_, -1)) != 0 ||
        ::rename(QFile::encodeName(work_).constData(), QFile::encodeName(target_).constData()) != 0)
        return Done::failure(systemReason(errno));
    work_.clear();
    // Makes the rename itself last through a power cut. The result is ignored, since the new file
    // is already in place.
    syncFolder(QFileInfo(target_).absolutePath());
    return Done::done();
}

Outcome<bool> ReplacingFile::commitNew()
{
    if (Done flushed = flush(); !flushed)
        return Outcome<bool>::failure(flushed.why());
    if (::close(std::exchange(fd_, -1)) != 0)
        return Outcome<bool>::failure(systemReason(errno));
    // Neither never-replacing rename nor link() replaces: a file that appeared since the
    // caller looked stays as it is. FAT has no links, some file systems no such rename.
    const QByteArray from = QFile::encodeName(work_);
    const QByteArray to = QFile::encodeName(target_);
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) != 0) {
        // EINVAL and ENOSYS mean that the file system or the kernel lacks this rename, so link()
        // is tried instead. Other errors are final.
        if (errno != EINVAL && errno != ENOSYS) {
            // work_ stays set on this path, so the work file goes with cancel() or the destructor.
            if (errno == EEXIST)
                return false;
            return Outcome<bool>::failure(systemReason(errno));
        }
        if (::link(from.constData(), to.constData()) != 0) {
            if (errno == EEXIST)
                return false;
            return Outcome<bool>::failure(systemReason(errno));
        }
        ::unlink(from.constData());
    }
    work_.clear();
    syncFolder(QFileInfo(target_).absolutePath());
    return true;
}

// May be called repeatedly: both members are reset as they are used, and after a successful commit
// neither holds anything.
void ReplacingFile::cancel()
{
    if (fd_ >= 0)
        ::close(std::exchange(fd_, -1));
    if (!work_.isEmpty())
        ::unlink(QFile::encodeName(std::exchange(work_, QString())).constData());
}

void tidyWorkFiles(const QString& hostFolder)
{
    // Everything through one descriptor of the folder, opened without following a link, so
    // that swapping a folder for a link meanwhile cannot aim the removals elsewhere.
    const int dirFd = ::open(QFile::encodeName(hostFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return;
    // Read by hand: only names of ours are looked at further, and a start runs this over the
    // program directory's hundreds of catalogue files.
    QList<QByteArray> names;
    // closedir() closes the descriptor it was given, so it gets a duplicate; dirFd is still needed
    // for the checks and removals below.
    if (DIR* dir = ::fdopendir(::dup(dirFd))) {
        while (const dirent* entry = ::readdir(dir)) {
            // The nine characters are the prefix shared by the work files (".zephlogo-") and the
            // old work folder (".zephlogo~").
            if (std::strncmp(entry->d_name, ".zephlogo", 9) == 0)
                names.append(QByteArray(entry->d_name));
        }
        ::closedir(dir);
    }
    const uid_t self = ::geteuid();
    for (const QByteArray& name : names) {
        struct stat st {};
        if (::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const QRegularExpressionMatch ours = workFilePattern().match(QFile::decodeName(name));
        // Root gives a work file the replaced file's owner, so root tidies them whoever owns them.
        if (ours.hasMatch() && S_ISREG(st.st_mode) && (st.st_uid == self || self == 0)) {
            const pid_t pid = pid_t(ours.captured(1).toLongLong());
            // Signal 0 only asks whether the process exists. EPERM means that it runs under
            // another user, so only ESRCH marks the file as abandoned. If the id has since been
            // reused, the file stays until a later run.
            if (pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH)
                ::unlinkat(dirFd, name.constData(), 0);
        } else if (name == ".zephlogo~" && S_ISDIR(st.st_mode) && st.st_uid == self) {
            tidyOldWorkFolder(dirFd, name);
        }
    }
    ::close(dirFd);
}

// The need is rounded up and the free space down, so a shortage does not look like enough: 1500
// bytes needed with 1100 free reads as 2 KB and 1 KB. An unknown free space of -1 shows as 0 KB.
QString noSpaceMessage(qint64 needed, qint64 available)
{
    return Message(QStringLiteral("the disk is full, so the file could not be replaced safely: the new "
                                  "file needs %1 KB free (%2 KB are free)"),
                   QStringLiteral("ディスクの空き容量が足りないため、安全に書き換えられませんでした。"
                                  "新しいファイルを置くには %1 KB の空きが必要です（空きは %2 KB）。"))
        .arg((needed + 1023) / 1024)
        .arg(available / 1024);
}
