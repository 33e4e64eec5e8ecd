/*
 * Finds where a FAT volume begins inside a disk image and reads or changes its files by running
 * mtools commands as child processes. locateVolume() yields the image path and byte offset, which
 * run() hands to the tool with each command. No listing is cached: isFile() and isDirectory() ask
 * entries() for the parent folder anew, so each check costs a process. replace() and remove()
 * first ask writable(), which leaves the reason in error_ when the image is in use.
 */
#include "platform/ImageDrive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QtEndian>

#include <fcntl.h>
#include <unistd.h>

namespace {
constexpr int Sector = 512;
constexpr int ToolTimeoutMs = 30000;

// The second row is the first with 0x10 added, the hidden variants. Extended partitions (0x05,
// 0x0F) do not count, so a logical drive inside one is not found.
bool isFatType(quint8 type)
{
    switch (type) {
    case 0x01: case 0x04: case 0x06: case 0x0B: case 0x0C: case 0x0E:
    case 0x11: case 0x14: case 0x16: case 0x1B: case 0x1C: case 0x1E:
        return true;
    default:
        return false;
    }
}

// A FAT boot sector: a jump, a sane sector size and cluster size, and the signature.
bool isFatBootSector(const QByteArray& sector)
{
    // The size test comes first because the lines below index into the sector unchecked.
    if (sector.size() < Sector || quint8(sector[510]) != 0x55 || quint8(sector[511]) != 0xAA)
        return false;
    const quint8 jump = quint8(sector[0]);
    const quint16 bytesPerSector = qFromLittleEndian<quint16>(sector.constData() + 11);
    const quint8 sectorsPerCluster = quint8(sector[13]);
    // Clearing the lowest set bit leaves zero only for a power of two: 8 & 7 is 0, but 6 & 5 is 4.
    // Zero would pass that test too, hence its own check.
    return (jump == 0xEB || jump == 0xE9) && (bytesPerSector == 512 || bytesPerSector == 1024 ||
                                              bytesPerSector == 2048 || bytesPerSector == 4096) &&
           sectorsPerCluster != 0 && (sectorsPerCluster & (sectorsPerCluster - 1)) == 0;
}

// Gives an empty array when the seek fails and a short one near the end of the file, so callers
// check the size or compare the content.
QByteArray readAt(QFile& file, qint64 at, qint64 length)
{
    if (!file.seek(at))
        return {};
    return file.read(length);
}
} // namespace

std::optional<ImageLocation> locateVolume(const QString& imagePath)
{
    // The canonical path is empty for a file that does not exist.
    const QString canonical = QFileInfo(imagePath).canonicalFilePath();
    QFile file(canonical);
    if (canonical.isEmpty() || !QFileInfo(canonical).isFile() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // This becomes the end of the usable data. Without taking off the footer, the bounds check
    // below would accept a partition that runs into it.
    qint64 size = file.size();
    if (size >= Sector && readAt(file, size - Sector, 8) == "conectix")
        size -= Sector; // a fixed VHD: raw data, then its footer
    const QByteArray first = readAt(file, 0, Sector);
    if (first.size() < Sector)
        return std::nullopt;

    std::optional<qint64> chosen;
    // A bare FAT volume carries the same signature as an MBR, so this only permits a look at the
    // table; the type, status, start and length of an entry decide whether it counts.
    if (quint8(first[510]) == 0x55 && quint8(first[511]) == 0xAA) {
        std::optional<qint64> firstFat;
        for (int i = 0; i < 4; ++i) {
            // Four 16-byte entries fill bytes 446 to 509, just before the signature. Start and
            // length are sector counts, widened to 64 bits before the multiplication so that large
            // disks do not overflow: start sector 63 becomes byte 32256.
            const char* entry = first.constData() + 446 + 16 * i;
            const quint8 status = quint8(entry[0]);
            const quint8 type = quint8(entry[4]);
            const qint64 start = qint64(qFromLittleEndian<quint32>(entry + 8)) * Sector;
            const qint64 length = qint64(qFromLittleEndian<quint32>(entry + 12)) * Sector;
            if (!isFatType(type) || (status != 0x00 && status != 0x80) || start == 0 || length == 0)
                continue;
            // This refuses the whole image, even if an earlier entry was already chosen.
            if (start + length > size)
                return std::nullopt; // a table that points outside the image
            if (status == 0x80 && !chosen)
                chosen = start;
            if (!firstFat)
                firstFat = start;
        }
        if (!chosen)
            chosen = firstFat;
    }
    if (!chosen && isFatBootSector(first))
        chosen = 0; // a bare volume
    // The table only claims a FAT volume; the boot sector at the chosen offset has to confirm it,
    // so an unformatted partition is refused.
    if (!chosen || !isFatBootSector(readAt(file, *chosen, Sector)))
        return std::nullopt;
    return ImageLocation{canonical, *chosen};
}

// Empty parts vanish, so leading and doubled separators do not matter. "\WINDOWS\..\..\TEMP" gives
// just "TEMP": the first ".." removes WINDOWS and the second finds nothing to remove.
QStringList dosPathParts(const QString& path)
{
    static const QRegularExpression separators(QStringLiteral("[\\\\/]"));
    QStringList parts;
    for (const QString& part : path.split(separators, Qt::SkipEmptyParts)) {
        if (part == u'.')
            continue;
        if (part == QStringLiteral("..")) {
            if (!parts.isEmpty())
                parts.removeLast();
            continue;
        }
        parts.append(part);
    }
    return parts;
}

// "\WINDOWS\LOGOW.SYS" becomes "/WINDOWS/LOGOW.SYS" and an empty rest becomes "/". Apart from that
// root the result has no trailing slash, which split() relies on to find the name.
QString volumePath(const QString& rest)
{
    return u'/' + dosPathParts(rest).join(u'/');
}

ImageVolume::ImageVolume(ImageLocation location) : location_(std::move(location)) {}

// Blocks until the tool ends or the timeout passes. A tool that cannot start, hangs or crashes
// gives the default Run with exit code -1, so callers need only compare with 0.
ImageVolume::Run ImageVolume::run(const QString& tool, QStringList args) const
{
    // Prepended in reverse, so that the tool sees "-i", then for example "disk.img@@32256", then
    // its own arguments.
    args.prepend(location_.image + QStringLiteral("@@") + QString::number(location_.offset));
    args.prepend(QStringLiteral("-i"));
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The tools skip their own sanity checks of the volume, and neither the user's mtools
    // configuration nor the locale can change how they behave.
    env.insert(QStringLiteral("MTOOLS_SKIP_CHECK"), QStringLiteral("1"));
    env.insert(QStringLiteral("MTOOLSRC"), QStringLiteral("/dev/null"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    process.setProcessEnvironment(env);
    process.start(tool, args);
    if (!process.waitForFinished(ToolTimeoutMs) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        // Waits for the killed child to end before the QProcess is destroyed.
        process.waitForFinished();
        return {};
    }
    return {process.exitCode(), process.readAllStandardOutput()};
}

// "::" is the mtools name for the drive given with -i.
QString ImageVolume::target(const QString& path) const
{
    return QStringLiteral("::") + path;
}

bool ImageVolume::ready() const
{
    return entries(QStringLiteral("/")).has_value();
}

// The brief listing has one full path a line, with a slash at the end of a directory:
// "::/WINDOWS/" is chopped and cut to "WINDOWS". The -a option adds hidden files, which isFile()
// and replace() must see.
std::optional<QList<ImageVolume::Entry>> ImageVolume::entries(const QString& dir) const
{
    const Run r = run(QStringLiteral("mdir"), {QStringLiteral("-b"), QStringLiteral("-a"), target(dir)});
    if (r.exitCode != 0)
        return std::nullopt;
    QList<Entry> found;
    for (const QByteArray& raw : r.out.split('\n')) {
        QString line = QString::fromLocal8Bit(raw).trimmed();
        if (line.isEmpty())
            continue;
        const bool directory = line.endsWith(u'/');
        if (directory)
            line.chop(1);
        const QString name = line.mid(line.lastIndexOf(u'/') + 1);
        if (!name.isEmpty() && name != u'.' && name != QStringLiteral(".."))
            found.append({name, directory});
    }
    return found;
}

namespace {
// "/WINDOWS/LOGOW.SYS" gives "/WINDOWS" and "LOGOW.SYS"; for "/LOGOW.SYS" the cut is at 0 and the
// folder is "/" rather than empty.
std::pair<QString, QString> split(const QString& path)
{
    const qsizetype cut = path.lastIndexOf(u'/');
    return {cut <= 0 ? QStringLiteral("/") : path.left(cut), path.mid(cut + 1)};
}
} // namespace

// The name is compared literally with the parent's listing, so a wildcard pattern is not a file. A
// parent that cannot be listed counts as not having it.
bool ImageVolume::isFile(const QString& path) const
{
    const QString name = split(path).second;
    const auto list = entries(split(path).first);
    return list && std::any_of(list->begin(), list->end(), [&](const Entry& e) {
               return !e.directory && e.name.compare(name, Qt::CaseInsensitive) == 0;
           });
}

bool ImageVolume::isDirectory(const QString& path) const
{
    // The root is in no parent's listing, so listing it is the test.
    if (path == u'/')
        return ready();
    const QString name = split(path).second;
    const auto list = entries(split(path).first);
    return list && std::any_of(list->begin(), list->end(), [&](const Entry& e) {
               return e.directory && e.name.compare(name, Qt::CaseInsensitive) == 0;
           });
}

std::optional<QByteArray> ImageVolume::read(const QString& path) const
{
    if (!isFile(path))
        return std::nullopt;
    // The target "-" sends the file to standard output. An empty file gives an empty array,
    // distinct from the nothing of a failure.
    const Run r = run(QStringLiteral("mcopy"), {QStringLiteral("-n"), target(path), QStringLiteral("-")});
    if (r.exitCode != 0)
        return std::nullopt;
    return r.out;
}

std::optional<QString> ImageVolume::attributes(const QString& path) const
{
    const Run r = run(QStringLiteral("mattrib"), {target(path)});
    if (r.exitCode != 0)
        return std::nullopt;
    // Only the flag columns are kept; the path follows them, and an R, H or S in it would be taken
    // for a flag.
    return QString::fromLocal8Bit(r.out.left(12));
}

bool ImageVolume::writable()
{
    if (inUseByOthers(location_.image)) {
        error_ = QStringLiteral("ディスクイメージ %1 は他のプログラム（仮想マシンなど）が使用中です。何も書き込んでいません。")
                     .arg(location_.image);
        return false;
    }
    return true;
}

// The order protects the data: the new file is copied in and confirmed before the old one is
// deleted, and then takes its name. Failures before the delete leave the old file in place.
bool ImageVolume::replace(const QString& path, const QByteArray& data)
{
    error_.clear();
    if (!writable())
        return false;
    const auto [dir, name] = split(path);
    if (!isDirectory(dir))
        return false;
    // The flags must be read now, since they go with the old file when it is deleted.
    const bool exists = isFile(path);
    const QString flags = exists ? attributes(path).value_or(QString()) : QString();
    if (flags.contains(u'R'))
        return false; // read-only, as DOS has it

    // The flush matters because mcopy opens this file by name and would miss data still in the
    // buffer. The file is removed when the function returns.
    QTemporaryFile source;
    if (!source.open() || source.write(data) != data.size() || !source.flush())
        return false;
    const QString folder = dir.endsWith(u'/') ? dir : dir + u'/';
    // Two letters and six digits fill the eight characters of a FAT short name: process 4321 uses
    // ZL004321.TMP.
    const QString temporary = folder + QStringLiteral("ZL%1.TMP").arg(::getpid() % 1000000, 6, 10, QLatin1Char('0'));
    // What an earlier, interrupted write left: our temporary names only.
    static const QRegularExpression ours(QStringLiteral("^ZL\\d{6}\\.TMP$"), QRegularExpression::CaseInsensitiveOption);
    // This has to run before the copy, because the pattern also matches the name about to be
    // written.
    for (const Entry& e : entries(dir).value_or(QList<Entry>())) {
        if (!e.directory && ours.match(e.name).hasMatch())
            run(QStringLiteral("mdel"), {target(folder + e.name)});
    }
    if (run(QStringLiteral("mcopy"), {QStringLiteral("-o"), source.fileName(), target(temporary)}).exitCode != 0 ||
        !isFile(temporary)) {
        run(QStringLiteral("mdel"), {target(temporary)});
        return false;
    }
    // The old file goes first so that the rename finds the name free.
    if (exists && run(QStringLiteral("mdel"), {target(path)}).exitCode != 0) {
        run(QStringLiteral("mdel"), {target(temporary)});
        return false;
    }
    if (run(QStringLiteral("mren"), {target(temporary), target(path)}).exitCode != 0)
        return false; // the new data stay whole under the temporary name
    // The renamed file is a new one without the old flags. The result of setting them is not
    // checked, as the data are already in place.
    QStringList keep;
    if (flags.contains(u'H'))
        keep << QStringLiteral("+h");
    if (flags.contains(u'S'))
        keep << QStringLiteral("+s");
    if (!keep.isEmpty())
        run(QStringLiteral("mattrib"), keep << target(path));
    return true;
}

bool ImageVolume::remove(const QString& path)
{
    error_.clear();
    // The use check comes first so that lastError() can explain it; a missing or read-only file
    // fails without a reason.
    if (!writable() || !isFile(path) || attributes(path).value_or(QString()).contains(u'R'))
        return false;
    return run(QStringLiteral("mdel"), {target(path)}).exitCode == 0;
}

bool ImageVolume::inUseByOthers(const QString& image)
{
    const QString canonical = QFileInfo(image).canonicalFilePath();
    const int fd = ::open(QFile::encodeName(canonical).constData(), O_RDONLY | O_CLOEXEC);
    // An image that cannot be opened counts as in use, so nothing is written to it.
    if (fd < 0)
        return true;
    // Asking about a write lock on the whole file reveals read locks as well. The kernel
    // overwrites the structure with its answer, so it is filled in again for the second query,
    // which asks on behalf of the process instead of the open file.
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    bool locked = ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    probe = {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    locked = locked || (::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK);
    ::close(fd);
    if (locked)
        return true;

    // Open for writing by another process.
    const QString self = QString::number(::getpid());
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : pids) {
        // /proc also holds entries that are not processes; those with numeric names are.
        if (pid == self || !pid.at(0).isDigit())
            continue;
        const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
        const QStringList entries = fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        for (const QString& entry : entries) {
            // The links in /proc show resolved paths, which is why the image path was made
            // canonical above.
            if (QFileInfo(fds.filePath(entry)).symLinkTarget() != canonical)
                continue;
            QFile info(QStringLiteral("/proc/%1/fdinfo/%2").arg(pid, entry));
            // The descriptor may have been closed since it was listed.
            if (!info.open(QIODevice::ReadOnly))
                continue;
            for (const QByteArray& line : info.readAll().split('\n')) {
                // The flags are octal: 0100002 masked with O_ACCMODE is 2, O_RDWR, and counts. A
                // process that merely reads the image does not.
                if (line.startsWith("flags:") && (line.mid(6).trimmed().toUInt(nullptr, 8) & O_ACCMODE) != O_RDONLY)
                    return true;
            }
        }
    }
    return false;
}
