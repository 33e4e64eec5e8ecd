// SPDX-License-Identifier: GPL-3.0-or-later
#include "hostfs/DriveMap.h"

#include "core/DosPath.h"
#include "core/Language.h"
#include "hostfs/diskfile/BlockDevice.h"
#include "hostfs/fat/FatImageVolume.h"
#include "hostfs/files/FolderVolume.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <sys/stat.h>

namespace {
// System is needed for links whose target is gone: QDir leaves them out otherwise, and whyNoVolume
// could not say where the drive leads.
const QDir::Filters AllEntries = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;

// Takes c: but not Wine's c::, the entry for a drive's raw device, which has three characters.
bool isDriveEntryName(const QString& name)
{
    return name.size() == 2 && hasDriveLetter(name);
}
} // namespace

// The kept volumes sit behind a shared pointer, so that volume(), which is const, can still add to
// them.
DriveMap::DriveMap(QString dosdevices)
    : dosdevices_(std::move(dosdevices)), images_(std::make_shared<ImageSource>()),
      kept_(std::make_shared<Kept>())
{
}

QString DriveMap::defaultDosdevices()
{
    // An empty WINEPREFIX counts as unset, and Wine's usual folder in the home directory is used.
    const QString prefix = qEnvironmentVariable("WINEPREFIX");
    if (!prefix.isEmpty())
        return prefix + QStringLiteral("/dosdevices");
    return QDir::homePath() + QStringLiteral("/.wine/dosdevices");
}

void DriveMap::give(QChar letter, const QString& target)
{
    // Stored as an absolute path, so a later change of the working directory does not move the
    // drive. Links stay unresolved, and giving a letter again replaces its target.
    given_.insert(letter.toUpper(), QFileInfo(target).absoluteFilePath());
    if (isBlockDevice(target))
        images_->nameDevice(target);
}

QList<QChar> DriveMap::letters() const
{
    QList<QChar> found = given_.keys();
    if (!hasDosdevices()) {
        // Without a drive map root() answers / for Z, so Z is listed too.
        if (!found.contains(u'Z'))
            found.append(u'Z');
    } else {
        const QStringList names = QDir(dosdevices_).entryList(AllEntries);
        for (const QString& name : names) {
            const QChar letter = name.at(0).toUpper();
            if (isDriveEntryName(name) && !found.contains(letter))
                found.append(letter);
        }
    }
    // Sorted because dosPath keeps the first letter when two drives share a folder.
    std::sort(found.begin(), found.end());
    return found;
}

// Gives the path of the entry itself and not what it links to; empty when the letter has none. A
// drive set by give() wins over the drive map.
QString DriveMap::entryFor(QChar letter) const
{
    const QChar upper = letter.toUpper();
    if (const auto given = given_.constFind(upper); given != given_.constEnd())
        return *given;
    if (!hasDosdevices())
        return {};
    const QStringList names = QDir(dosdevices_).entryList(AllEntries);
    for (const QString& name : names) {
        if (isDriveEntryName(name) && name.at(0).toUpper() == upper)
            return dosdevices_ + u'/' + name;
    }
    return {};
}

QString DriveMap::root(QChar letter) const
{
    const QString entry = entryFor(letter);
    if (entry.isEmpty() && !hasDosdevices())
        return letter.toUpper() == u'Z' ? QStringLiteral("/") : QString();
    if (entry.isEmpty())
        return {};
    const QFileInfo target(entry);
    // Empty for an image file or a device as well: volume() and label() rely on this to tell those
    // from folders.
    if (!target.isDir())
        return {};
    // Links are resolved, since dosPath compares this with canonical paths.
    return target.canonicalFilePath();
}

QString DriveMap::defaultShippedFolder()
{
    return qEnvironmentVariable("ZEPHLOGO_SHIPPED_DIR");
}

bool DriveMap::hasDosdevices() const
{
    return QFileInfo(dosdevices_).isDir();
}

// The image volumes made so far, by the entry and the file it leads to: a drive whose entry
// now leads to another file gets a volume of its own.
struct DriveMap::Kept {
    std::mutex mutex;
    QHash<QString, std::shared_ptr<FatImageVolume>> volumes;
};

std::shared_ptr<Volume> DriveMap::volume(QChar letter) const
{
    const QString folder = root(letter);
    // A folder's volume is made afresh on each call; only image volumes are kept.
    if (!folder.isEmpty())
        return std::make_shared<FolderVolume>(folder, shipped_);
    const QString entry = entryFor(letter);
    struct stat s {};
    // stat follows links, so the key below names the file at the end and changes when the link is
    // pointed elsewhere.
    if (entry.isEmpty() || ::stat(QFile::encodeName(entry).constData(), &s) != 0 ||
        !(S_ISREG(s.st_mode) || S_ISBLK(s.st_mode)))
        return nullptr;
    const QString key = QStringLiteral("%1\n%2:%3:%4")
                            .arg(entry)
                            .arg(quint64(s.st_dev))
                            .arg(quint64(s.st_ino))
                            .arg(quint64(S_ISBLK(s.st_mode) ? s.st_rdev : 0));
    // Held until the volume is made, so that two threads asking for one drive get the same volume
    // and not two on one image.
    std::lock_guard<std::mutex> hold(kept_->mutex);
    // A new key puts an empty pointer into the table, and the reference lets the line below fill
    // it there.
    std::shared_ptr<FatImageVolume>& kept = kept_->volumes[key];
    if (!kept)
        kept = std::make_shared<FatImageVolume>(entry, images_);
    return kept;
}

bool DriveMap::isReady(QChar letter) const
{
    const std::shared_ptr<Volume> files = volume(letter);
    return files && files->ready();
}

QString DriveMap::label(QChar letter) const
{
    const QString entry = entryFor(letter);
    // Asked before root(), which is empty for images and devices. A link c: to /disks/win95.img
    // gives win95.img.
    if (!entry.isEmpty() && (QFileInfo(entry).isFile() || isBlockDevice(entry)))
        return QFileInfo(QFileInfo(entry).canonicalFilePath()).fileName(); // an image, a device
    const QString folder = root(letter);
    if (folder.isEmpty()) {
        // A link that leads nowhere still shows the name of its target.
        return entry.isEmpty() ? QString() : QFileInfo(QFileInfo(entry).symLinkTarget()).fileName();
    }
    const QString name = QFileInfo(folder).fileName();
    // The folder / has no file name, so its path is shown.
    return name.isEmpty() ? folder : name;
}

// For a drive that volume() has nothing for. The tests run from the outermost cause inwards: no
// map, no entry, no target, a target of the wrong kind. Each relies on those before it, so
// permissions are named only when nothing else is left; keep the order.
QString DriveMap::whyNoVolume(QChar letter) const
{
    const QChar upper = letter.toUpper();
    const QString lower = QString(letter.toLower());
    const QString entry = entryFor(letter);
    if (entry.isEmpty() && !hasDosdevices())
        return Message(
                   QStringLiteral("there is no drive map: %1 does not exist; make it and link drive %2: to "
                                  "the Windows 95 disk file or folder (mkdir -p %1; ln -s DISK %1/%3:), or "
                                  "give zephlogo-cli --disk DISK"),
                   QStringLiteral(
                       "ドライブマップがありません（%1 がありません）。作ってドライブ %2: を Windows "
                       "95 のディスクイメージかフォルダに結び付けて下さい（mkdir -p %1; ln -s ディスク "
                       "%1/%3:）。zephlogo-cli なら --disk ディスク でも指定出来ます"))
            .arg(dosdevices_, QString(upper), lower);
    if (entry.isEmpty())
        return Message(QStringLiteral(
                           "drive %2: is not in the drive map %1; link it to the Windows 95 disk file or "
                           "folder (ln -s DISK %1/%3:), or give zephlogo-cli --disk DISK"),
                       QStringLiteral(
                           "ドライブ %2: はドライブマップ %1 にありません。Windows 95 のディスクイメージ"
                           "かフォルダに結び付けて下さい（ln -s ディスク %1/%3:）。zephlogo-cli なら "
                           "--disk ディスク でも指定出来ます"))
            .arg(dosdevices_, QString(upper), lower);
    const QFileInfo target(entry);
    const QString shown = target.isSymLink() ? target.symLinkTarget() : entry;
    if (!target.exists())
        return Message(QStringLiteral("drive %1: is mapped to %2, which does not exist"),
                       QStringLiteral("ドライブ %1: の %2 がありません"))
            .arg(QString(upper), shown);
    if (!target.isDir() && !target.isFile() && !isBlockDevice(entry))
        return Message(QStringLiteral("drive %1: is mapped to %2, which is neither a folder nor a disk file"),
                       QStringLiteral("ドライブ %1: の %2 はフォルダでもディスクイメージでもありません"))
            .arg(QString(upper), shown);
    return Message(QStringLiteral("drive %1: (%2) cannot be read: check its permissions"),
                   QStringLiteral("ドライブ %1: （%2）を読めません。アクセス権を確かめて下さい"))
        .arg(QString(upper), shown);
}

// The drive with the longest matching root wins. With Z at / and C at /home/u/c, the file
// /home/u/c/WINDOWS/LOGO.SYS becomes C:\WINDOWS\LOGO.SYS and not a path on Z.
std::optional<QString> DriveMap::dosPath(const QString& hostPath) const
{
    QString canonical = QFileInfo(hostPath).canonicalFilePath();
    // A file that does not exist yet has no canonical path; the cleaned absolute one serves, with
    // its links unresolved.
    if (canonical.isEmpty())
        canonical = QDir::cleanPath(QFileInfo(hostPath).absoluteFilePath());
    std::optional<QString> best;
    qsizetype bestLength = -1;
    for (const QChar letter : letters()) {
        const QString folder = root(letter);
        // An equal length is passed over too, so the earlier letter stays.
        if (folder.isEmpty() || folder.size() <= bestLength)
            continue;
        QString rest;
        // The added slash keeps /disk from matching /disk2/x. The root / already ends in one, and
        // a second would match nothing.
        if (canonical == folder)
            rest = QString();
        else if (canonical.startsWith(folder.endsWith(u'/') ? folder : folder + u'/'))
            rest = canonical.mid(folder.endsWith(u'/') ? folder.size() : folder.size() + 1);
        else
            continue;
        rest.replace(u'/', u'\\');
        best = QString(letter) + QStringLiteral(":\\") + rest;
        bestLength = folder.size();
    }
    return best;
}

std::optional<DriveMap::Location> DriveMap::locate(const QString& path) const
{
    // A path that starts with a backslash names no drive, and there is no current drive to take it
    // from.
    if (path.isEmpty() || path.startsWith(u'\\'))
        return std::nullopt;
    if (hasDriveLetter(path)) {
        std::shared_ptr<Volume> files = volume(path.at(0));
        if (!files)
            return std::nullopt;
        return Location{std::move(files), volumePath(path.mid(2))};
    }
    // No drive letter means a host path: from / when absolute, else from the working directory.
    const QString root = path.startsWith(u'/') ? QStringLiteral("/") : QDir::currentPath();
    return Location{std::make_shared<FolderVolume>(root, shipped_), volumePath(path)};
}

std::optional<QString> DriveMap::resolve(const QString& path) const
{
    const std::optional<Location> file = locate(path);
    // Nothing comes back both when no volume is found and when the volume has no host path to
    // give.
    return file ? file->volume->hostPath(file->path) : std::nullopt;
}
