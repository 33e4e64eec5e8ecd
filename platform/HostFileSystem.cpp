/*
 * Carries out file operations on paths that may name an image drive, a mapped folder or a plain
 * host path. Reads, writes, removals and folder queries try onImage() first and pass the work to
 * the volume; otherwise hostPath() supplies a path for Qt and POSIX calls. Host writes and copies
 * build the new contents aside through ReplacingFile, so the target changes only at the final
 * rename. Writing, copying and removing clear error_ first, and only image volumes fill it.
 * setHost() must install an object before host() is used.
 */
#include "platform/HostFileSystem.h"

#include "core/Records.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Borrowed from the caller of setHost() and never deleted here, so the object must outlive its use
// through host().
HostFileSystem* current = nullptr;
FaultInjector injectFault;

bool fails(FileStep step, const QString& hostPath)
{
    // Callers test this before the real step, so an injected failure means that the step itself
    // does not run.
    return injectFault && injectFault(step, hostPath);
}

// Bounds the memory a host copy needs: 150,000 bytes pass as blocks of 65,536, 65,536 and 18,928.
constexpr qint64 CopyChunk = 64 * 1024;
constexpr qint64 MsDosSysLimit = 64 * 1024;

// Replaces a file whole, like QSaveFile, but writes the new data in a hidden folder beside it,
// ".zephlogo~", and renames them into place: a write cut short (even by SIGKILL) leaves no
// half-written or stray file among the logos, only in that folder, which the next write of the
// same folder empties.
class ReplacingFile {
public:
    explicit ReplacingFile(const QString& target)
        : target_(target), work_(QFileInfo(target).absolutePath() + QStringLiteral("/.zephlogo~")),
          temporary_(work_.filePath(QFileInfo(target).fileName()))
    {
    }
    // Covers every early return: an open file means an uncommitted write, which is discarded.
    // After a commit that got past its flush the file is closed, and this does nothing.
    ~ReplacingFile() { cancelWriting(); }

    bool open(QIODevice::OpenMode)
    {
        if (work_.exists()) {
            const QStringList stale = work_.entryList(QDir::Files | QDir::Hidden | QDir::System);
            for (const QString& name : stale)
                work_.remove(name);
        } else if (!QDir().mkdir(work_.path())) {
            return false;
        }
        file_.setFileName(temporary_);
        // The mode argument is not used; the temporary file is opened for writing and truncated
        // whatever the caller passes.
        return file_.open(QIODevice::WriteOnly | QIODevice::Truncate);
    }
    qint64 write(const QByteArray& data) { return file_.write(data); }
    // The first call hands Qt's buffer to the kernel and fsync() forces it to disk. Both must come
    // before the rename, or a crash could leave the target's name on incomplete data.
    bool flush() { return file_.flush() && ::fsync(file_.handle()) == 0; }
    void cancelWriting()
    {
        if (!file_.isOpen())
            return;
        file_.close();
        QFile::remove(temporary_);
        // rmdir() removes only an empty folder, so its result can be ignored.
        QDir().rmdir(work_.path());
    }
    bool commit()
    {
        // The file stays open on this failure, which lets cancelWriting() or the destructor remove
        // it.
        if (!flush())
            return false;
        file_.close();
        // POSIX rename() replaces an existing target in one step, whereas QFile::rename() refuses
        // to overwrite.
        const bool placed = ::rename(QFile::encodeName(temporary_).constData(), QFile::encodeName(target_).constData()) == 0;
        if (!placed)
            QFile::remove(temporary_);
        QDir().rmdir(work_.path());
        return placed;
    }

private:
    QString target_;
    // Must stay declared before temporary_, whose initialiser calls work_.filePath(): members are
    // initialised in declaration order.
    QDir work_;
    QString temporary_;
    QFile file_;
};

// DOS has a read-only attribute where Linux has write bits; root ignores those, the
// attribute must not be.
bool isReadOnly(const QString& hostPath)
{
    struct stat st {};
    if (::stat(QFile::encodeName(hostPath).constData(), &st) != 0)
        return false;
    // Mode 0444 is read-only by the first test even for root, for whom access() would succeed.
    // Mode 0644 on another user's file passes the first test and is caught by access().
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ||
           ::access(QFile::encodeName(hostPath).constData(), W_OK) != 0;
}

bool sameFile(const QString& a, const QString& b)
{
    struct stat sa {}, sb {};
    if (::stat(QFile::encodeName(a).constData(), &sa) != 0 || ::stat(QFile::encodeName(b).constData(), &sb) != 0)
        return false;
    // Device and inode together identify a file, so hard links, symbolic links and differently
    // spelled paths to it compare equal. A missing file equals nothing, which lets a copy to a new
    // name go ahead.
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool isRegularFile(const QString& hostPath)
{
    return QFileInfo(hostPath).isFile();
}

// A destination that may be replaced: absent, or an ordinary file that is not read-only.
bool replaceable(const QString& hostPath)
{
    const QFileInfo info(hostPath);
    // exists() follows links and is false for a dangling one. The isSymLink() test keeps such a
    // link from counting as absent; it then fails isFile() below and is refused.
    if (!info.exists() && !info.isSymLink())
        return true;
    return info.isFile() && !isReadOnly(hostPath);
}

QString windowsDirFromMsDosSys(const QByteArray& bytes)
{
    // The lines "[Paths]" and "WinDir=C:\WINDOWS" give "C:\WINDOWS". The key counts only inside
    // that section, and the first one found decides, even when its value is empty.
    const QStringList lines = decodeShiftJis(bytes).split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
    bool inPaths = false;
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        if (line.startsWith(u'[')) {
            inPaths = line.compare(QStringLiteral("[Paths]"), Qt::CaseInsensitive) == 0;
            continue;
        }
        const qsizetype eq = line.indexOf(u'=');
        if (inPaths && eq > 0 && line.left(eq).trimmed().compare(QStringLiteral("WinDir"), Qt::CaseInsensitive) == 0)
            return line.mid(eq + 1).trimmed();
    }
    return {};
}
} // namespace

HostFileSystem::HostFileSystem(DriveMap drives, QString programHostDir)
    : drives_(std::move(drives)), programHostDir_(std::move(programHostDir))
{
}

// An image drive has no host path: where its image cannot be used, this gives nothing and the
// host lookup that follows fails, which is what a drive that is not ready should do.
std::optional<HostFileSystem::OnImage> HostFileSystem::onImage(const QString& path) const
{
    if (!hasDriveLetter(path) || !drives_.isImage(path.at(0)))
        return std::nullopt;
    const std::optional<ImageLocation> volume = drives_.image(path.at(0));
    if (!volume)
        return std::nullopt;
    return OnImage{ImageVolume(*volume), volumePath(path.mid(2))};
}

bool HostFileSystem::isDirectory(const QString& path) const
{
    if (const std::optional<OnImage> image = onImage(path))
        return image->volume.isDirectory(image->path);
    const std::optional<QString> dir = hostPath(path);
    return dir && QFileInfo(*dir).isDir();
}

QChar HostFileSystem::currentDrive() const
{
    // Where no drive covers the working directory, the first mapped letter stands in, or a null
    // character when there is none.
    if (const std::optional<QString> dos = drives_.dosPath(QDir::currentPath()))
        return dos->at(0);
    const QList<QChar> letters = drives_.letters();
    return letters.isEmpty() ? QChar() : letters.first();
}

std::optional<QString> HostFileSystem::openDirectory(const QString& path) const
{
    if (const std::optional<OnImage> image = onImage(path)) {
        if (!image->volume.isDirectory(image->path))
            return std::nullopt;
        // Drops the leading slash, since the drive prefix below brings its own separator:
        // "/WINDOWS" on drive d becomes "D:\WINDOWS".
        QString rest = image->path.mid(1);
        rest.replace(u'/', u'\\');
        return QString(path.at(0).toUpper()) + QStringLiteral(":\\") + rest;
    }
    const std::optional<QString> hostDir = hostPath(path);
    if (!hostDir || !QFileInfo(*hostDir).isDir() ||
        ::access(QFile::encodeName(*hostDir).constData(), R_OK | X_OK) != 0)
        return std::nullopt;
    // A path without a drive letter comes back as a canonical host path, not in DOS form.
    if (!hasDriveLetter(path))
        return QFileInfo(*hostDir).canonicalFilePath();
    // Spelled through the path's own drive, even where another drive's folder is longer.
    const QString root = drives_.root(path.at(0));
    const QString canonical = QFileInfo(*hostDir).canonicalFilePath();
    // With the root "/srv/c", the folder "/srv/c/Windows/Media" is cut after 7 characters and
    // becomes "C:\Windows\Media". The root "/" already ends in the separator, so only its own
    // length is cut.
    QString rest = canonical == root ? QString() : canonical.mid(root.endsWith(u'/') ? root.size() : root.size() + 1);
    rest.replace(u'/', u'\\');
    return QString(path.at(0).toUpper()) + QStringLiteral(":\\") + rest;
}

QStringList HostFileSystem::subdirectories(const QString& path) const
{
    if (const std::optional<OnImage> image = onImage(path)) {
        const auto entries = image->volume.entries(image->path);
        QStringList names;
        // A folder that cannot be listed gives an empty list, not an error.
        for (const ImageVolume::Entry& e : entries.value_or(QList<ImageVolume::Entry>())) {
            if (e.directory)
                names.append(e.name);
        }
        // Gives image drives the same case-blind name order that the host branch asks of QDir.
        names.sort(Qt::CaseInsensitive);
        return names;
    }
    const std::optional<QString> hostDir = hostPath(path);
    if (!hostDir)
        return {};
    // QDir::Hidden is not requested, so dot folders stay out of the list, ".zephlogo~" among them.
    QStringList names = QDir(*hostDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    return names;
}

bool HostFileSystem::canOpen(const QString& path) const
{
    if (const std::optional<OnImage> image = onImage(path))
        return image->volume.isFile(image->path);
    const std::optional<QString> file = hostPath(path);
    // Checked before opening because opening something like a named pipe could block.
    if (!file || !isRegularFile(*file))
        return false;
    QFile f(*file);
    return f.open(QIODevice::ReadOnly);
}

std::optional<QByteArray> HostFileSystem::readFile(const QString& path) const
{
    if (const std::optional<OnImage> image = onImage(path))
        return image->volume.read(image->path);
    const std::optional<QString> file = hostPath(path);
    if (!file || !isRegularFile(*file))
        return std::nullopt;
    QFile f(*file);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray data = f.readAll();
    // readAll() returns whatever it got before an error, so without this check a truncated file
    // would pass for a complete one.
    if (f.error() != QFileDevice::NoError)
        return std::nullopt;
    return data;
}

bool HostFileSystem::writeFile(const QString& path, const QByteArray& data)
{
    error_.clear();
    if (std::optional<OnImage> image = onImage(path)) {
        const bool ok = image->volume.replace(image->path, data);
        // The volume is a local copy that ends with this block, so its message is kept in error_
        // for the caller.
        error_ = image->volume.lastError();
        return ok;
    }
    const std::optional<QString> file = hostPath(path);
    if (!file || !replaceable(*file))
        return false;
    ReplacingFile out(*file);
    if (fails(FileStep::Open, *file) || !out.open(QIODevice::WriteOnly))
        return false;
    if (fails(FileStep::Write, *file) || out.write(data) != data.size()) {
        out.cancelWriting();
        return false;
    }
    // The commit fault is tested before commit(), because a rename that has happened cannot be
    // cancelled. Up to here each failure leaves the old target as it was.
    if (fails(FileStep::Flush, *file) || !out.flush() || fails(FileStep::Commit, *file)) {
        out.cancelWriting();
        return false;
    }
    return out.commit();
}

bool HostFileSystem::copyFile(const QString& from, const QString& to)
{
    error_.clear();
    // Asks only whether the drives are images, so a copy involving an unusable image also goes
    // this way and fails in readFile() or writeFile().
    const bool imageFrom = hasDriveLetter(from) && drives_.isImage(from.at(0));
    const bool imageTo = hasDriveLetter(to) && drives_.isImage(to.at(0));
    if (imageFrom || imageTo) {
        if (isSameFile(from, to))
            return false;
        // Logos are small: whole in memory, then written the way the destination writes.
        const std::optional<QByteArray> data = readFile(from);
        // writeFile() clears error_ and sets it again, so a failed write to an image keeps that
        // volume's message.
        return data && writeFile(to, *data);
    }
    const std::optional<QString> source = hostPath(from);
    const std::optional<QString> target = hostPath(to);
    // All of this is settled before anything is opened, so a refused copy creates no work folder.
    if (!source || !target || !isRegularFile(*source) || !replaceable(*target) || sameFile(*source, *target))
        return false;

    QFile in(*source);
    if (fails(FileStep::Open, *source) || !in.open(QIODevice::ReadOnly))
        return false;
    ReplacingFile out(*target);
    if (fails(FileStep::Open, *target) || !out.open(QIODevice::WriteOnly))
        return false;
    for (;;) {
        if (fails(FileStep::Read, *source)) {
            out.cancelWriting();
            return false;
        }
        const QByteArray chunk = in.read(CopyChunk);
        // An empty block means either the end of the file or a read error; in.error() after the
        // loop tells them apart, so that a partial copy is not committed.
        if (chunk.isEmpty())
            break;
        if (fails(FileStep::Write, *target) || out.write(chunk) != chunk.size()) {
            out.cancelWriting();
            return false;
        }
    }
    if (in.error() != QFileDevice::NoError || fails(FileStep::Flush, *target) || !out.flush() ||
        fails(FileStep::Commit, *target)) {
        out.cancelWriting();
        return false;
    }
    return out.commit();
}

bool HostFileSystem::removeFile(const QString& path)
{
    error_.clear();
    if (std::optional<OnImage> image = onImage(path)) {
        const bool ok = image->volume.remove(image->path);
        error_ = image->volume.lastError();
        return ok;
    }
    const std::optional<QString> file = hostPath(path);
    // Linux decides removal by the folder's permissions, not the file's, so the read-only
    // attribute has to be enforced here.
    if (!file || !isRegularFile(*file) || isReadOnly(*file) || fails(FileStep::Remove, *file))
        return false;
    return QFile::remove(*file);
}

bool HostFileSystem::isSameFile(const QString& a, const QString& b) const
{
    const std::optional<OnImage> imageA = onImage(a);
    const std::optional<OnImage> imageB = onImage(b);
    if (imageA || imageB) {
        // Two paths on images match when they share image file, volume offset and name, ignoring
        // case. The final isFile() makes a missing file equal to nothing, as on the host; a path
        // on an image never matches one on a host folder.
        return imageA && imageB && imageA->volume.location().image == imageB->volume.location().image &&
               imageA->volume.location().offset == imageB->volume.location().offset &&
               imageA->path.compare(imageB->path, Qt::CaseInsensitive) == 0 && imageA->volume.isFile(imageA->path);
    }
    const std::optional<QString> first = hostPath(a);
    const std::optional<QString> second = hostPath(b);
    return first && second && sameFile(*first, *second);
}

QStringList HostFileSystem::listFiles(const QString& pattern) const
{
    // "C:\logos\*.sys" has its last separator at index 8 and splits into "C:\logos\" and "*.sys".
    // Without a separator the whole pattern is a name filter for the working directory.
    const qsizetype cut = std::max(pattern.lastIndexOf(u'\\'), pattern.lastIndexOf(u'/'));
    const QString dir = cut < 0 ? QString() : pattern.left(cut + 1);
    const QString names = pattern.mid(cut + 1);
    const std::optional<QString> hostDir = dir.isEmpty() ? QDir::currentPath() : hostPath(dir);
    if (!hostDir)
        return {};
    QStringList found;
    // Wildcards ignore case unless QDir::CaseSensitive is given, so "*.sys" also finds LOGO.SYS.
    // The results are bare names in no set order.
    QDirIterator it(*hostDir, {names}, QDir::Files);
    while (it.hasNext()) {
        it.next();
        found.append(it.fileName());
    }
    return found;
}

QString HostFileSystem::windowsDirectory() const
{
    QList<QChar> order = drives_.letters();
    // Moves A and B behind the other drives and otherwise keeps letter order: A, C, D is searched
    // as C, D, A.
    std::stable_partition(order.begin(), order.end(), [](QChar c) { return c >= u'C'; });
    for (const QChar letter : order) {
        const std::optional<QByteArray> msdos = readFile(QString(letter) + QStringLiteral(":\\MSDOS.SYS"));
        if (!msdos)
            continue;
        const QString dir = windowsDirFromMsDosSys(msdos->left(MsDosSysLimit));
        if (!dir.isEmpty())
            return dir;
    }
    if (!isDirectory(QStringLiteral("C:\\WINDOWS")))
        return {};
    if (drives_.isImage(u'C'))
        return QStringLiteral("C:\\WINDOWS"); // FAT spells it as it likes
    // The name comes from the matched host entry, so a folder stored as "Windows" gives
    // "C:\Windows". The isDirectory() test above has already resolved the same path, which is why
    // the result is used without another check.
    return QStringLiteral("C:\\") + QFileInfo(*hostPath(QStringLiteral("C:\\WINDOWS"))).fileName();
}

QString HostFileSystem::programDirectory() const
{
    // A program folder that no drive covers keeps its host path, a form that DriveMap::resolve()
    // accepts too.
    return drives_.dosPath(programHostDir_).value_or(programHostDir_);
}

void setFaultInjector(FaultInjector injector)
{
    // An empty function turns injection off, since fails() tests for one before calling it.
    injectFault = std::move(injector);
}

HostFileSystem& host()
{
    Q_ASSERT_X(current, "host", "no host file system installed");
    return *current;
}

void setHost(HostFileSystem* fs)
{
    current = fs;
    // Registers the same object with setFileSystem(), so that both ways of reaching the file
    // system stay in step.
    setFileSystem(fs);
}
