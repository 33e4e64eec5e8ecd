/*
 * Serves DOS-style paths from an ordinary host folder. Each operation first turns its path into a
 * host path, one part at a time through findEntry, and then works on that with Qt and POSIX calls.
 * Only the root is kept, so changes made by other programs show up on the next call. Copying
 * reads, replacements and removals pass through injectedFault before their steps, so that each
 * step can be made to fail.
 */
#include "hostfs/FolderVolume.h"

#include "core/DosPath.h"
#include "hostfs/FaultInjector.h"
#include "hostfs/ReplacingFile.h"

#include <QDirIterator>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr qint64 Chunk = 64 * 1024;
const QDir::Filters AllEntries = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;

QString childPath(const QString& folder, const QString& name)
{
    // The root folder "/" already ends in a slash: "/" and "etc" give "/etc", not "//etc".
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

// The entry of the folder that a DOS name stands for: exact first, then without regard to
// case; nothing when none matches.
std::optional<QString> findEntry(const QString& folder, const QString& name)
{
    // exists() follows links and is false for a dangling one, so the link itself is tested too;
    // its name is taken all the same.
    if (QFileInfo::exists(childPath(folder, name)) || QFileInfo(childPath(folder, name)).isSymLink())
        return name;
    // The iterator promises no order, so between "Logo.sys" and "LOGO.SYS" a request for
    // "logo.sys" gets whichever comes first.
    QDirIterator it(folder, AllEntries);
    while (it.hasNext()) {
        it.next();
        if (it.fileName().compare(name, Qt::CaseInsensitive) == 0)
            return it.fileName();
    }
    return std::nullopt;
}

// Read-only as DOS would see it: no write bit at all, or no write access for this process. The
// mode test matters for root, whom access() lets write to a 0444 file. A path that cannot be
// examined counts as not read-only.
bool isReadOnly(const QString& hostPath)
{
    struct stat st {};
    if (::stat(QFile::encodeName(hostPath).constData(), &st) != 0)
        return false;
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ||
           ::access(QFile::encodeName(hostPath).constData(), W_OK) != 0;
}

// A destination that may be replaced: absent, or an ordinary file that is not read-only.
bool replaceable(const QString& hostPath)
{
    const QFileInfo info(hostPath);
    // A dangling link does not count as absent; it goes on to isFile(), which is false for it, and
    // is refused.
    if (!info.exists() && !info.isSymLink())
        return true;
    return info.isFile() && !isReadOnly(hostPath);
}
} // namespace

FolderVolume::FolderVolume(QString root) : root_(std::move(root)) {}

QString FolderVolume::hostPathUnder(const QString& root, const QString& path)
{
    QString host = root;
    // A part without a match stays as typed, so the result can name a file yet to be created. With
    // a folder "Windows" under "/d", "/WINDOWS/new.sys" becomes "/d/Windows/new.sys".
    for (const QString& part : dosPathParts(path))
        host = childPath(host, findEntry(host, part).value_or(part));
    return host;
}

QString FolderVolume::hostPath(const QString& path) const
{
    return hostPathUnder(root_, path);
}

bool FolderVolume::ready() const
{
    // Listing a folder needs read permission, reaching its entries needs search permission.
    return QFileInfo(root_).isDir() && ::access(QFile::encodeName(root_).constData(), R_OK | X_OK) == 0;
}

Volume::Stat FolderVolume::stat(const QString& path) const
{
    const QString host = hostPath(path);
    struct stat st {};
    if (::stat(QFile::encodeName(host).constData(), &st) != 0)
        return {};
    Stat s;
    s.type = S_ISREG(st.st_mode) ? Type::File : S_ISDIR(st.st_mode) ? Type::Directory : Type::Other;
    s.readOnly = isReadOnly(host);
    // Device and inode, taken after following links, so two names that lead to one file compare
    // equal.
    s.identity = QStringLiteral("%1:%2").arg(st.st_dev).arg(st.st_ino);
    return s;
}

std::optional<QString> FolderVolume::spelled(const QString& path) const
{
    QString host = root_;
    QStringList names;
    for (const QString& part : dosPathParts(path)) {
        const std::optional<QString> name = findEntry(host, part);
        if (!name)
            return std::nullopt;
        names.append(*name);
        host = childPath(host, *name);
    }
    // Without parts the join is empty and the result is "/".
    return u'/' + names.join(u'/');
}

std::optional<QList<Volume::Entry>> FolderVolume::list(const QString& dir) const
{
    const QString host = hostPath(dir);
    if (!QFileInfo(host).isDir() || ::access(QFile::encodeName(host).constData(), R_OK | X_OK) != 0)
        return std::nullopt;
    QList<Entry> entries;
    QDirIterator it(host, AllEntries);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        // Both tests follow links; a dangling link, socket or device becomes Other. Names starting
        // with a dot are marked hidden.
        const Type type = info.isDir() ? Type::Directory : info.isFile() ? Type::File : Type::Other;
        entries.append({it.fileName(), type, it.fileName().startsWith(u'.')});
    }
    return entries;
}

bool FolderVolume::canOpen(const QString& path) const
{
    const QString host = hostPath(path);
    // Tested before opening, because opening a named pipe could block.
    if (!QFileInfo(host).isFile())
        return false;
    QFile f(host);
    return f.open(QIODevice::ReadOnly);
}

std::optional<QByteArray> FolderVolume::read(const QString& path, bool copying) const
{
    const QString host = hostPath(path);
    if (!QFileInfo(host).isFile())
        return std::nullopt;
    QFile in(host);
    if ((copying && injectedFault(FileStep::Open, host)) || !in.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray data;
    data.reserve(in.size());
    for (;;) {
        if (copying && injectedFault(FileStep::Read, host))
            return std::nullopt;
        const QByteArray chunk = in.read(Chunk);
        if (chunk.isEmpty())
            break;
        data.append(chunk);
    }
    // An empty chunk means either the end or a read error; only this test keeps a partly read file
    // from passing as whole.
    if (in.error() != QFileDevice::NoError)
        return std::nullopt;
    return data;
}

bool FolderVolume::replace(const QString& path, const QByteArray& data, QString*)
{
    const QString host = hostPath(path);
    if (!replaceable(host))
        return false;
    ReplacingFile out(host);
    if (injectedFault(FileStep::Open, host) || !out.open())
        return false;
    // 150000 bytes go out as 65536, 65536 and 18928. Empty data skip the loop and still reach
    // commit().
    for (qsizetype at = 0; at < data.size(); at += Chunk) {
        const QByteArray chunk = data.mid(at, Chunk);
        if (injectedFault(FileStep::Write, host) || out.write(chunk) != chunk.size())
            return false;
    }
    if (injectedFault(FileStep::Flush, host) || !out.flush() || injectedFault(FileStep::Commit, host))
        return false;
    return out.commit();
}

bool FolderVolume::remove(const QString& path, QString*)
{
    const QString host = hostPath(path);
    // Unlinking needs write permission on the folder only, so the read-only rule has to be
    // enforced here.
    if (!QFileInfo(host).isFile() || isReadOnly(host) || injectedFault(FileStep::Remove, host))
        return false;
    return QFile::remove(host);
}
