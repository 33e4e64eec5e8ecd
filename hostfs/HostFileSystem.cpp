// SPDX-License-Identifier: GPL-3.0-or-later
#include "hostfs/HostFileSystem.h"

#include "core/DosPath.h"
#include "core/Language.h"
#include "core/LogoPaths.h"
#include "core/MsDosSys.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

// Serves file requests made with DOS paths by asking the drive map for a volume and the path
// inside it, then handing the work to that volume. Queries locate their path quietly and answer
// nothing, false or an empty list when it leads nowhere; operations that change files go through
// locateOrSay, so that the caller can learn why a drive letter has no volume. Both copy operations
// share startCopy, which has the whole source in memory before the destination is written. The
// program folder check and hostPathExists bypass the volumes and take host paths.
std::optional<QString> unusableProgramFolder(const QString& hostPath)
{
    const QByteArray name = QFile::encodeName(hostPath);
    struct stat st {};
    // stat follows links, so a link to a folder passes, while a dangling link or a loop fails here
    // with its own errno.
    if (::stat(name.constData(), &st) != 0)
        return systemWords(errno);
    if (!S_ISDIR(st.st_mode))
        return systemWords(ENOTDIR);
    // Listing a folder needs read permission and reaching what is in it needs search permission.
    // Write permission is not asked for, so a read-only folder passes.
    if (::access(name.constData(), R_OK | X_OK) != 0)
        return systemWords(errno);
    return std::nullopt;
}

HostFileSystem::HostFileSystem(DriveMap drives, QString programHostDir)
    : drives_(std::move(drives)), programHostDir_(std::move(programHostDir))
{
}

QString HostFileSystem::defaultProgramHostDir()
{
    // A packaged program lives apart from the catalogue; its launcher names the user's own
    // program directory.
    const QString given = qEnvironmentVariable("ZEPHLOGO_PROGRAM_DIR");
    // A variable set to nothing counts as not set. A relative value is resolved against the
    // working directory at the time of the call.
    if (!given.isEmpty())
        return QFileInfo(given).absoluteFilePath();
    return QCoreApplication::applicationDirPath();
}

bool HostFileSystem::canOpen(const QString& path) const
{
    const std::optional<Located> file = locate(path);
    return file && file->volume->canOpen(file->path);
}

std::optional<QByteArray> HostFileSystem::readFile(const QString& path, qint64 limit) const
{
    const std::optional<Located> file = locate(path);
    return file ? file->volume->read(file->path, false, limit) : std::nullopt;
}

std::optional<HostFileSystem::Located> HostFileSystem::locateOrSay(const QString& path, QString* error) const
{
    std::optional<Located> file = locate(path);
    // The reason is looked up by drive letter, so a path without one leaves error as it was.
    // Callers must not take an untouched error for success.
    if (!file && error && hasDriveLetter(path))
        *error = drives_.whyNoVolume(path.at(0));
    return file;
}

bool HostFileSystem::writeFile(const QString& path, const QByteArray& data, QString* error)
{
    const std::optional<Located> file = locateOrSay(path, error);
    return file && file->volume->replace(file->path, data, error);
}

CreateResult HostFileSystem::writeNewFile(const QString& path, const QByteArray& data, QString* error)
{
    const std::optional<Located> file = locateOrSay(path, error);
    return file ? file->volume->create(file->path, data, error) : CreateResult::Failed;
}

std::optional<HostFileSystem::Copy> HostFileSystem::startCopy(const QString& from, const QString& to,
                                                              QString* error) const
{
    // Runs before anything is read, and compares the files rather than the names, so two spellings
    // of one file are caught too. The refusal leaves error untouched.
    if (isSameFile(from, to))
        return std::nullopt;
    std::optional<Located> source = locateOrSay(from, error);
    // Both ends are located before either is tested: when neither drive has a volume, the target's
    // reason replaces the source's.
    std::optional<Located> target = locateOrSay(to, error);
    if (!source || !target)
        return std::nullopt;
    // Logos are small: whole in memory, then written the way the destination writes. Nothing
    // larger than any logo file can be is read.
    const std::optional<QByteArray> data = source->volume->read(source->path, true, MaxLogoFileSize + 1);
    if (!data) {
        // A disk that cannot be read says why; a missing file needs no more words.
        if (error) {
            const Volume::State state = source->volume->state();
            if (!state.readable)
                *error = state.why;
        }
        return std::nullopt;
    }
    // The read asked for one byte more than the limit, so a result of MaxLogoFileSize + 1 bytes
    // shows that the file is too large without reading the rest; exactly MaxLogoFileSize still
    // passes.
    if (data->size() > MaxLogoFileSize)
        return std::nullopt;
    Volume::WriteOptions options;
    // A negative mode means the source has none to pass on, and the options keep their default.
    if (const int mode = source->volume->stat(source->path).mode; mode >= 0)
        options.newFileMode = unsigned(mode); // a copy is no easier to read than its source
    return Copy{std::move(*target), *data, options};
}

bool HostFileSystem::copyFile(const QString& from, const QString& to, QString* error)
{
    std::optional<Copy> copy = startCopy(from, to, error);
    return copy && copy->target.volume->replace(copy->target.path, copy->data, error, copy->options);
}

CreateResult HostFileSystem::copyToNewFile(const QString& from, const QString& to, QString* error)
{
    std::optional<Copy> copy = startCopy(from, to, error);
    // A source that is also the target, cannot be read or is too large ends as Failed, like a
    // drive without a volume. Whether the target can be created is left to the volume's create;
    // nothing is checked for that here.
    if (!copy)
        return CreateResult::Failed;
    return copy->target.volume->create(copy->target.path, copy->data, error, copy->options);
}

bool HostFileSystem::removeFile(const QString& path, QString* error)
{
    const std::optional<Located> file = locateOrSay(path, error);
    return file && file->volume->remove(file->path, error);
}

CreateResult HostFileSystem::makeDirectory(const QString& path, QString* error)
{
    const std::optional<Located> dir = locateOrSay(path, error);
    return dir ? dir->volume->makeDirectory(dir->path, error) : CreateResult::Failed;
}

bool HostFileSystem::removeDirectory(const QString& path, QString* error)
{
    const std::optional<Located> dir = locateOrSay(path, error);
    return dir && dir->volume->removeDirectory(dir->path, error);
}

std::optional<DosAttributes> HostFileSystem::attributes(const QString& path) const
{
    const std::optional<Located> file = locate(path);
    return file ? file->volume->attributes(file->path) : std::nullopt;
}

std::optional<FileSystem::Space> HostFileSystem::freeSpace(QChar drive) const
{
    const std::shared_ptr<Volume> volume = drives_.volume(drive);
    return volume ? volume->space() : std::nullopt;
}

void HostFileSystem::tidyWorkFiles(const QString& dir)
{
    // A folder that cannot be located is passed over silently, as the caller gets no result either
    // way.
    if (const std::optional<Located> folder = locate(dir))
        folder->volume->tidy(folder->path);
}

bool HostFileSystem::isSameFile(const QString& a, const QString& b) const
{
    const std::optional<Located> first = locate(a);
    const std::optional<Located> second = locate(b);
    if (!first || !second)
        return false;
    const QString identity = first->volume->stat(first->path).identity;
    // An empty identity proves nothing, so two files that both lack one are not taken for the same
    // file.
    return !identity.isEmpty() && identity == second->volume->stat(second->path).identity;
}

QStringList HostFileSystem::listFiles(const QString& pattern) const
{
    const qsizetype cut = std::max(pattern.lastIndexOf(u'\\'), pattern.lastIndexOf(u'/'));
    const std::optional<Located> dir = locate(cut < 0 ? QStringLiteral(".") : pattern.left(cut + 1));
    if (!dir)
        return {};
    // The converted expression is anchored, so it has to match the whole name and not just a part
    // of it.
    const QRegularExpression names(QRegularExpression::wildcardToRegularExpression(pattern.mid(cut + 1)),
                                   QRegularExpression::CaseInsensitiveOption);
    QStringList found;
    // A folder that cannot be listed gives the same empty result as one without matches. Names
    // keep the volume's order.
    for (const Volume::Entry& e : dir->volume->list(dir->path).value_or(QList<Volume::Entry>())) {
        if (e.type == Volume::Type::File && !e.hidden && names.match(e.name).hasMatch())
            found.append(e.name);
    }
    return found;
}

QList<QChar> HostFileSystem::driveLetters() const
{
    return drives_.letters();
}

QString HostFileSystem::driveLabel(QChar letter) const
{
    return drives_.label(letter);
}

QChar HostFileSystem::currentDrive() const
{
    // The working directory may lie outside every mapped drive; then the first letter stands in,
    // or a null QChar when there are no drives.
    if (const std::optional<QString> dos = drives_.dosPath(QDir::currentPath()))
        return dos->at(0);
    const QList<QChar> letters = drives_.letters();
    return letters.isEmpty() ? QChar() : letters.first();
}

std::optional<QString> HostFileSystem::openDirectory(const QString& path) const
{
    // The result is built on the path's own first character, so a path without a drive letter
    // cannot be answered.
    if (!hasDriveLetter(path))
        return std::nullopt;
    const std::optional<Located> dir = locate(path);
    // The listing itself is thrown away; it only proves that the path is a folder that can be read
    // now.
    if (!dir || !dir->volume->list(dir->path))
        return std::nullopt;
    const std::optional<QString> spelled = dir->volume->spelled(dir->path);
    if (!spelled)
        return std::nullopt;
    // Drops the leading slash, since the drive prefix below brings its own: c:/logo/work spelled
    // as /LOGO/Work becomes C:\LOGO\Work.
    QString rest = spelled->mid(1);
    rest.replace(u'/', u'\\');
    return QString(path.at(0).toUpper()) + QStringLiteral(":\\") + rest;
}

QStringList HostFileSystem::subdirectories(const QString& path) const
{
    const std::optional<Located> dir = locate(path);
    if (!dir)
        return {};
    QStringList names;
    for (const Volume::Entry& e : dir->volume->list(dir->path).value_or(QList<Volume::Entry>())) {
        if (e.type == Volume::Type::Directory && !e.hidden)
            names.append(e.name);
    }
    names.sort(Qt::CaseInsensitive);
    return names;
}

QString HostFileSystem::windowsDirectory() const
{
    return findWindowsDirectory(*this);
}

QString HostFileSystem::programDirectory() const
{
    // When no drive covers the program folder the host path comes back unchanged, so callers
    // cannot count on a drive letter.
    return drives_.dosPath(programHostDir_).value_or(programHostDir_);
}

FileSystem::DriveState HostFileSystem::driveState(QChar letter) const
{
    const std::shared_ptr<Volume> volume = drives_.volume(letter);
    // The values go by position and must follow the order of DriveState's fields, here and in the
    // conversion below.
    if (!volume)
        return {false, false, drives_.whyNoVolume(letter), false, QString(), {}, {}, {}};
    const Volume::State s = volume->state();
    DriveState state{s.readable, s.writable, s.why, s.held, s.disk, s.dependants, s.lookedIn, s.device};
    // The volume's own reason wins; the drive map's fills in only when an unreadable volume gives
    // none.
    if (!s.readable && state.why.isEmpty())
        state.why = drives_.whyNoVolume(letter);
    return state;
}

std::optional<DiskIdentity> HostFileSystem::diskIdentity(QChar letter, QString* why) const
{
    const std::shared_ptr<Volume> volume = drives_.volume(letter);
    if (!volume) {
        if (why)
            *why = drives_.whyNoVolume(letter);
        return std::nullopt;
    }
    return volume->identity(why);
}

bool HostFileSystem::hostPathExists(const QString& hostPath) const
{
    struct stat st {};
    // lstat does not follow links, so a dangling link counts as existing. Every failure gives
    // false, even a parent folder that may not be searched.
    return ::lstat(QFile::encodeName(hostPath).constData(), &st) == 0;
}
