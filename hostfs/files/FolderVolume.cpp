// SPDX-License-Identifier: GPL-3.0-or-later
#include "hostfs/files/FolderVolume.h"

#include "core/DosPath.h"
#include "core/Language.h"
#include "hostfs/files/FaultInjector.h"
#include "hostfs/files/ReplacingFile.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {
// Serves a drive from a host folder: a DOS path is turned part by part into a host path, and the
// work is then done with Qt and POSIX calls on that path. Reading, removing and describing a file
// go through filePath, which refuses a link leading outside both root_ and shipped_; writing,
// listing and folder changes take the plain path and judge links themselves. replace and create
// share write, which fills a ReplacingFile and commits it last, so a step that fails earlier
// leaves the name uncommitted.
constexpr qint64 Chunk = 64 * 1024;
// Hidden brings in dot files, and System brings in broken links, sockets and devices, which still
// occupy their names.
const QDir::Filters AllEntries = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;

QString childPath(const QString& folder, const QString& name)
{
    // A root of "/" already ends in a slash, so "/" and "A" give "/A", not "//A".
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

// The entry of the folder that a DOS name stands for: exact first, then without regard to
// case; nothing when none matches.
std::optional<QString> findEntry(const QString& folder, const QString& name)
{
    // exists() follows links and is false for a broken one, so the link itself is tested too. With
    // both "readme" and "README" present, the exact spelling wins here, before the scan could meet
    // the other.
    if (QFileInfo::exists(childPath(folder, name)) || QFileInfo(childPath(folder, name)).isSymLink())
        return name;
    QDirIterator it(folder, AllEntries);
    while (it.hasNext()) {
        it.next();
        if (it.fileName().compare(name, Qt::CaseInsensitive) == 0)
            return it.fileName();
    }
    return std::nullopt;
}

bool isReadOnly(const QString& hostPath)
{
    struct stat st {};
    // A path that cannot be examined, such as a missing file, does not count as read-only; callers
    // test for existence separately.
    if (::stat(QFile::encodeName(hostPath).constData(), &st) != 0)
        return false;
    // The mode bits are tested as well as access(), because access() lets root write even a file
    // of mode 0444.
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ||
           ::access(QFile::encodeName(hostPath).constData(), W_OK) != 0;
}

// A destination that may be replaced: absent, or an ordinary file that is not read-only.
bool replaceable(const QString& hostPath)
{
    const QFileInfo info(hostPath);
    // A broken link does not exist but is a link, so it falls through to isFile() and is refused.
    if (!info.exists() && !info.isSymLink())
        return true;
    return info.isFile() && !isReadOnly(hostPath);
}

// Told only where the system's reasons are.
QString whyNotReplaceable(const QString& hostPath)
{
    struct stat st {};
    const QByteArray name = QFile::encodeName(hostPath);
    // Follows links, so a broken link is reported as a missing file. The tests below keep the
    // order type, mode bits, access, and an empty answer means that no reason was found.
    if (::stat(name.constData(), &st) != 0)
        return systemReason(errno);
    if (!systemReasonsTold())
        return {};
    if (!S_ISREG(st.st_mode))
        return localized(QStringLiteral("something that is not a file is in its place"),
                         QStringLiteral("その名前でファイル以外のものがあります"));
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return localized(QStringLiteral("the file is read-only"),
                         QStringLiteral("ファイルが書き込み禁止です"));
    return ::access(name.constData(), W_OK) != 0 ? systemReason(errno) : QString();
}

bool inside(const QString& hostPath, const QString& root)
{
    // Both paths are resolved through their links before they are compared; a broken link resolves
    // to nothing and counts as outside. The added slash keeps "/srv/dos2/x" from passing as part
    // of "/srv/dos".
    const QString real = QFileInfo(hostPath).canonicalFilePath();
    const QString base = QFileInfo(root).canonicalFilePath();
    return !real.isEmpty() && (real == base || real.startsWith(base.endsWith(u'/') ? base : base + u'/'));
}
} // namespace

FolderVolume::FolderVolume(QString root, QString shipped)
    : root_(std::move(root)), shipped_(std::move(shipped))
{
}

QString FolderVolume::hostPathUnder(const QString& root, const QString& path, const Lookup& lookup)
{
    QString host = root;
    // Each part is looked up in the folder found so far, and one without a match is kept as given,
    // so a file yet to be made gets a path too. With a folder "src" under "/d", the parts SRC and
    // NEW.TXT give "/d/src/NEW.TXT".
    for (const QString& part : dosPathParts(path))
        host = childPath(host, lookup(host, part).value_or(part));
    return host;
}

QString FolderVolume::hostPathUnder(const QString& root, const QString& path)
{
    return hostPathUnder(root, path, findEntry);
}

bool FolderVolume::followed(const QString& link) const
{
    // An empty shipped_ has to be ruled out first: its resolved path would be empty, and the
    // prefix compared would become "/", which fits every absolute path.
    return inside(link, root_) || (!shipped_.isEmpty() && inside(link, shipped_));
}

std::optional<QString> FolderVolume::filePath(const QString& path) const
{
    // A missing file still yields a path; nothing is returned only for a refused link.
    const QString host = under(path);
    if (QFileInfo(host).isSymLink() && !followed(host))
        return std::nullopt;
    return host;
}

bool FolderVolume::ready() const
{
    // Listing the folder needs read permission and reaching its entries needs search permission.
    return QFileInfo(root_).isDir() && ::access(QFile::encodeName(root_).constData(), R_OK | X_OK) == 0;
}

std::optional<DiskIdentity> FolderVolume::identity(QString* why) const
{
    const QByteArray name = QFile::encodeName(root_);
    struct stat st {};
    if (::stat(name.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        if (why)
            *why = systemWords(errno ? errno : ENOTDIR);
        return std::nullopt;
    }
    DiskIdentity id;
    id.path = root_;
    // Device and inode name the folder itself, whatever path led to it.
    id.object = QStringLiteral("%1:%2").arg(quint64(st.st_dev)).arg(quint64(st.st_ino));
    struct statvfs vfs {};
    // A file system id of zero is taken as none, and the serial stays unset; 48879 would be told
    // as "BEEF".
    if (::statvfs(name.constData(), &vfs) == 0 && vfs.f_fsid != 0)
        id.serial = QString::number(quint64(vfs.f_fsid), 16).toUpper();
    return id;
}

Volume::Stat FolderVolume::stat(const QString& path) const
{
    const std::optional<QString> host = filePath(path);
    struct stat st {};
    // The global stat follows links, so type, mode and identity are those of the file a link
    // names. A refused link and a missing file both give the default Stat.
    if (!host || ::stat(QFile::encodeName(*host).constData(), &st) != 0)
        return {};
    Stat s;
    s.type = S_ISREG(st.st_mode) ? Type::File : S_ISDIR(st.st_mode) ? Type::Directory : Type::Other;
    // Drops the file type and keeps the permission, set-id and sticky bits: 0100644 becomes 0644.
    s.mode = int(st.st_mode & 07777);
    s.identity = QStringLiteral("%1:%2").arg(st.st_dev).arg(st.st_ino);
    return s;
}

std::optional<QString> FolderVolume::spelled(const QString& path) const
{
    QString host = root_;
    QStringList names;
    for (const QString& part : dosPathParts(path)) {
        // Unlike hostPathUnder, one part without a match ends the search with nothing. SRC and
        // MAIN.C, stored as "src" and "Main.c", give "/src/Main.c"; a path without parts gives
        // "/".
        const std::optional<QString> name = findEntry(host, part);
        if (!name)
            return std::nullopt;
        names.append(*name);
        host = childPath(host, *name);
    }
    return u'/' + names.join(u'/');
}

std::optional<QList<Volume::Entry>> FolderVolume::list(const QString& dir) const
{
    const QString host = under(dir);
    if (!QFileInfo(host).isDir() || ::access(QFile::encodeName(host).constData(), R_OK | X_OK) != 0)
        return std::nullopt;
    QList<Entry> entries;
    QDirIterator it(host, AllEntries);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        Type type = info.isDir() ? Type::Directory : info.isFile() ? Type::File : Type::Other;
        // isFile() looks through the link, so one that filePath would refuse is listed as Other
        // rather than as a file that cannot be opened.
        if (type == Type::File && info.isSymLink() && !followed(info.filePath()))
            type = Type::Other;
        entries.append({it.fileName(), type, it.fileName().startsWith(u'.')});
    }
    return entries;
}

bool FolderVolume::canOpen(const QString& path) const
{
    const std::optional<QString> host = filePath(path);
    if (!host || !QFileInfo(*host).isFile())
        return false;
    // Really opening the file settles whether this process may read it; the destructor closes it
    // again.
    QFile f(*host);
    return f.open(QIODevice::ReadOnly);
}

std::optional<QByteArray> FolderVolume::read(const QString& path, bool copying, qint64 limit) const
{
    const std::optional<QString> host = filePath(path);
    if (!host || !QFileInfo(*host).isFile())
        return std::nullopt;
    QFile in(*host);
    if ((copying && injectedFault(FileStep::Open, *host)) || !in.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The size only sets the memory reserved. The loop goes on until a read brings nothing, so a
    // file that grows meanwhile is still read to its end.
    const qint64 wanted = limit < 0 ? in.size() : std::min(limit, in.size());
    QByteArray data;
    data.reserve(wanted);
    while (limit < 0 || data.size() < limit) {
        if (copying && injectedFault(FileStep::Read, *host))
            return std::nullopt;
        // A limit of 100000 is met by reads of 65536 and 34464 bytes; a limit of 0 skips the loop
        // and gives empty data.
        const QByteArray chunk = in.read(limit < 0 ? Chunk : std::min(Chunk, limit - data.size()));
        if (chunk.isEmpty())
            break;
        data.append(chunk);
    }
    // An empty chunk means either the end or an error, and only this test tells them apart;
    // without it a partial read would pass for the whole file.
    if (in.error() != QFileDevice::NoError)
        return std::nullopt;
    return data;
}

// With onlyNew, a false result and *existed set to true mean that the name was taken, not that a
// step failed. existed is written only on that path and must not be null there.
bool FolderVolume::write(const QString& path, const QByteArray& data, QString* error,
                         const WriteOptions& options, bool onlyNew, bool* existed)
{
    const QString host = under(path);
    // A link that leaves the drive is no file of it: the new file takes the link's place.
    const bool outsideLink = QFileInfo(host).isSymLink() && !inside(host, root_);
    // The target of a link leading outside is not consulted, since it will not be touched. A
    // broken link counts as leading outside, so it too gives way to the new file.
    if (!outsideLink && !replaceable(host)) {
        if (error && error->isEmpty())
            *error = whyNotReplaceable(host);
        return false;
    }
    std::optional<mode_t> newMode;
    if (options.newFileMode)
        newMode = mode_t(*options.newFileMode);
    // Overrides options.newFileMode. stat follows the link, so the mode is that of the file it
    // names.
    if (QFileInfo(host).isSymLink() && !outsideLink)
        newMode = mode_t(stat(path).mode); // the link gives way to a file like the one it named
    ReplacingFile out(host, newMode);
    // The first reason given is the one told.
    const auto told = [error](const Outcome<void>& step) {
        if (!step && error && error->isEmpty())
            *error = step.why();
        return bool(step);
    };
    // The injected fault is asked about first, so the real step is not tried when it is meant to
    // fail, and error stays as it was. Space is checked before any data are written.
    if (injectedFault(FileStep::Open, host) || !told(out.open()) || !told(out.checkSpace(data.size())))
        return false;
    // 150000 bytes go out as 65536, 65536 and 18928, since mid() stops at the end. Empty data skip
    // the loop, yet the file is still flushed and committed.
    for (qsizetype at = 0; at < data.size(); at += Chunk) {
        if (injectedFault(FileStep::Write, host) || !told(out.write(data.mid(at, Chunk))))
            return false;
    }
    // Flushing comes before the commit, so that an error in writing the data out is known while
    // the name is still uncommitted.
    if (injectedFault(FileStep::Flush, host) || !told(out.flush()) || injectedFault(FileStep::Commit, host))
        return false;
    if (!onlyNew)
        return told(out.commit());
    // Three answers are possible: a failure with its reason, false when the name was already
    // taken, and true when the file was placed.
    const Outcome<bool> placed = out.commitNew();
    if (!placed) {
        told(Outcome<void>::failure(placed.why()));
        return false;
    }
    *existed = !*placed;
    return *placed;
}

bool FolderVolume::replace(const QString& path, const QByteArray& data, QString* error,
                           const WriteOptions& options)
{
    bool existed = false;
    return write(path, data, error, options, false, &existed);
}

CreateResult FolderVolume::create(const QString& path, const QByteArray& data, QString* error,
                                  const WriteOptions& options)
{
    // Only a file that can be read counts as one that exists; a link to nowhere, one leaving
    // the drive or a folder in the way is no backup, and the caller must hear so.
    const QFileInfo info(under(path));
    if (info.exists() || info.isSymLink())
        return stat(path).type == Type::File && canOpen(path) ? CreateResult::Existed : CreateResult::Failed;
    bool existed = false;
    // Another program can take the name after the test above; commitNew notices, and the answer is
    // then Existed instead of Failed.
    if (write(path, data, error, options, true, &existed))
        return CreateResult::Created;
    return existed ? CreateResult::Existed : CreateResult::Failed;
}

bool FolderVolume::remove(const QString& path, QString*)
{
    const std::optional<QString> host = filePath(path);
    // Deleting needs write permission on the folder, not on the file, so a read-only file has to
    // be refused here.
    if (!host || !QFileInfo(*host).isFile() || isReadOnly(*host) || injectedFault(FileStep::Remove, *host))
        return false;
    // Removes a link itself, not the file it names.
    return QFile::remove(*host);
}

CreateResult FolderVolume::makeDirectory(const QString& path, QString* error)
{
    const QString host = under(path);
    const QFileInfo info(host);
    // A broken link is refused here as well, because it resolves to no place inside the root.
    if (info.isSymLink() && !inside(host, root_)) {
        if (error)
            *error = Message(QStringLiteral("%1 is a link that leads out of the drive"),
                             QStringLiteral("%1 はドライブの外を指すリンクです"))
                         .arg(host);
        return CreateResult::Failed;
    }
    if (info.isDir())
        return CreateResult::Existed;
    // Stands when something other than a folder has the name, since mkdir is then not tried.
    int why = EEXIST;
    if (!info.exists()) {
        if (injectedFault(FileStep::Commit, host))
            why = EIO;
        else if (::mkdir(QFile::encodeName(host).constData(), 0777) == 0)
            return CreateResult::Created;
        else
            why = errno;
    }
    if (error)
        *error = why == EEXIST ? Message(QStringLiteral("%1 is there already and is not a folder"),
                                         QStringLiteral("%1 は既にあり、フォルダではありません"))
                                     .arg(host)
                               : Message(QStringLiteral("the folder %1 could not be made: %2"),
                                         QStringLiteral("フォルダ %1 を作れませんでした：%2"))
                                     .arg(host, qt_error_string(why));
    return CreateResult::Failed;
}

bool FolderVolume::removeDirectory(const QString& path, QString* error)
{
    const QString host = under(path);
    const QFileInfo info(host);
    if (info.isSymLink() || !info.isDir()) {
        if (error)
            *error =
                Message(QStringLiteral("%1 is not a folder"), QStringLiteral("%1 はフォルダではありません"))
                    .arg(host);
        return false;
    }
    const bool failing = injectedFault(FileStep::Remove, host);
    if (!failing && ::rmdir(QFile::encodeName(host).constData()) == 0)
        return true;
    const int why = failing ? EIO : errno;
    if (error)
        *error = why == ENOTEMPTY || why == EEXIST
                     ? Message(QStringLiteral("the folder %1 is not empty"),
                               QStringLiteral("フォルダ %1 は空ではありません"))
                           .arg(host)
                     : Message(QStringLiteral("the folder %1 could not be removed: %2"),
                               QStringLiteral("フォルダ %1 を削除出来ませんでした：%2"))
                           .arg(host, qt_error_string(why));
    return false;
}

std::optional<DosAttributes> FolderVolume::attributes(const QString& path) const
{
    const std::optional<QString> host = filePath(path);
    if (!host || !QFileInfo(*host).isFile())
        return std::nullopt;
    DosAttributes a;
    a.readOnly = isReadOnly(*host);
    return a;
}

std::optional<FileSystem::Space> FolderVolume::space() const
{
    struct statvfs vfs {};
    if (::statvfs(QFile::encodeName(root_).constData(), &vfs) != 0)
        return std::nullopt;
    return FileSystem::Space{qint64(vfs.f_bavail) * qint64(vfs.f_frsize),
                             std::max<qint64>(qint64(vfs.f_frsize), 512)};
}

void FolderVolume::tidy(const QString& dir)
{
    const QString host = under(dir);
    if (QFileInfo(host).isDir())
        tidyWorkFiles(host);
}
