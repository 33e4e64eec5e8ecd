/*
 * Translates between drive letters, DOS paths and host paths by reading the dosdevices folder at
 * each query; only that folder's path is stored, so changed links take effect without a reload. An
 * entry that leads to a folder gives the drive a root, while one that leads to a file makes it an
 * image drive with no root. resolve() goes from a DOS path to the host by matching one name at a
 * time, and dosPath() goes back by comparing canonical prefixes.
 */
#include "platform/DriveMap.h"

#include "platform/ImageDrive.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>

#include <unistd.h>

namespace {
const QDir::Filters AllEntries = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;

bool isDriveEntryName(const QString& name)
{
    // The exact length of two keeps out names such as "c::", and the 128 limit is needed because
    // isLetter() also accepts letters of other scripts.
    return name.size() == 2 && name.at(1) == u':' && name.at(0).isLetter() && name.at(0).unicode() < 128;
}

QString childPath(const QString& folder, const QString& name)
{
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

// The entry of the folder that a DOS name stands for: exact first, then without regard to
// case; the name as given when none matches (a file about to be created).
QString matchEntry(const QString& folder, const QString& name)
{
    if (QFileInfo::exists(childPath(folder, name)))
        return name;
    // The iterator does not sort, so among several names that differ only in case the file
    // system's own order decides which is found.
    QDirIterator it(folder, AllEntries);
    while (it.hasNext()) {
        it.next();
        if (it.fileName().compare(name, Qt::CaseInsensitive) == 0)
            return it.fileName();
    }
    return name;
}

QString resolveUnder(const QString& root, const QString& rest)
{
    QString path = root;
    // Each part is matched in the folder reached so far: under "/srv/c", the parts WINDOWS and
    // logo.sys give "/srv/c/windows/logo.sys" if the folder on disk is spelled "windows". Once a
    // part is missing, it and those after it are appended as given.
    for (const QString& part : dosPathParts(rest))
        path = childPath(path, matchEntry(path, part));
    return path;
}
} // namespace

bool hasDriveLetter(const QString& path)
{
    return path.size() >= 2 && path.at(1) == u':' && path.at(0).isLetter() && path.at(0).unicode() < 128;
}

DriveMap::DriveMap(QString dosdevices) : dosdevices_(std::move(dosdevices)) {}

QString DriveMap::defaultDosdevices()
{
    const QString prefix = qEnvironmentVariable("WINEPREFIX");
    if (!prefix.isEmpty())
        return prefix + QStringLiteral("/dosdevices");
    return QDir::homePath() + QStringLiteral("/.wine/dosdevices");
}

QList<QChar> DriveMap::letters() const
{
    if (!QFileInfo(dosdevices_).isDir())
        return {u'Z'};
    QList<QChar> found;
    const QStringList names = QDir(dosdevices_).entryList(AllEntries);
    for (const QString& name : names) {
        const QChar letter = name.at(0).toUpper();
        // A case-sensitive file system can hold both "c:" and "C:"; they count as one drive.
        if (isDriveEntryName(name) && !found.contains(letter))
            found.append(letter);
    }
    std::sort(found.begin(), found.end());
    return found;
}

bool DriveMap::isMapped(QChar letter) const
{
    return letters().contains(letter.toUpper());
}

QString DriveMap::entryFor(QChar letter) const
{
    const QChar upper = letter.toUpper();
    const QStringList names = QDir(dosdevices_).entryList(AllEntries);
    for (const QString& name : names) {
        if (isDriveEntryName(name) && name.at(0).toUpper() == upper)
            return childPath(dosdevices_, name);
    }
    return {};
}

QString DriveMap::root(QChar letter) const
{
    if (!QFileInfo(dosdevices_).isDir())
        return letter.toUpper() == u'Z' ? QStringLiteral("/") : QString();
    const QString entry = entryFor(letter);
    if (entry.isEmpty())
        return {};
    const QFileInfo target(entry);
    if (!target.isDir())
        return {};
    // Links are resolved here because dosPath() compares this folder with a canonical path as
    // plain text.
    return target.canonicalFilePath();
}

std::optional<ImageLocation> DriveMap::image(QChar letter) const
{
    if (!QFileInfo(dosdevices_).isDir())
        return std::nullopt;
    const QString entry = entryFor(letter);
    if (entry.isEmpty() || !QFileInfo(entry).isFile())
        return std::nullopt;
    return locateVolume(entry);
}

bool DriveMap::isImage(QChar letter) const
{
    const QString entry = QFileInfo(dosdevices_).isDir() ? entryFor(letter) : QString();
    // Looks only at the kind of entry, without reading the image, so image() may still give
    // nothing for a drive that passes this test.
    return !entry.isEmpty() && QFileInfo(entry).isFile();
}

bool DriveMap::isReady(QChar letter) const
{
    if (isImage(letter)) {
        const std::optional<ImageLocation> volume = image(letter);
        return volume && ImageVolume(*volume).ready();
    }
    const QString folder = root(letter);
    if (folder.isEmpty())
        return false;
    // Listing a folder takes read permission, and reaching its entries takes execute permission.
    return ::access(QFile::encodeName(folder).constData(), R_OK | X_OK) == 0;
}

QString DriveMap::label(QChar letter) const
{
    if (isImage(letter))
        return QFileInfo(QFileInfo(entryFor(letter)).canonicalFilePath()).fileName();
    const QString folder = root(letter);
    // An entry without a usable folder, such as a link whose target is gone, is still labelled
    // with the last part of the link's target.
    if (folder.isEmpty()) {
        const QString entry = entryFor(letter);
        return entry.isEmpty() ? QString() : QFileInfo(QFileInfo(entry).symLinkTarget()).fileName();
    }
    const QString name = QFileInfo(folder).fileName();
    // The root folder "/" has no last part, so it serves as its own label.
    return name.isEmpty() ? folder : name;
}

std::optional<QString> DriveMap::dosPath(const QString& hostPath) const
{
    QString canonical = QFileInfo(hostPath).canonicalFilePath();
    // canonicalFilePath() is empty for a path that does not exist, so a file yet to be created is
    // compared by its cleaned absolute path, with links left unresolved.
    if (canonical.isEmpty())
        canonical = QDir::cleanPath(QFileInfo(hostPath).absoluteFilePath());
    std::optional<QString> best;
    qsizetype bestLength = -1;
    // With C: on "/home/u/c" and Z: on "/", the path "/home/u/c/windows" becomes "C:\windows": C:
    // matches with length 9, and Z: with length 1 is then skipped. When two drives share a folder,
    // the earlier letter wins.
    for (const QChar letter : letters()) {
        const QString folder = root(letter);
        if (folder.isEmpty() || folder.size() <= bestLength)
            continue;
        QString rest;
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

std::optional<QString> DriveMap::resolve(const QString& path) const
{
    if (hasDriveLetter(path)) {
        const QString folder = root(path.at(0));
        if (folder.isEmpty())
            return std::nullopt;
        // Only the letter and colon are dropped, so "c:logo.sys" is looked up from the drive's
        // root; there is no current folder per drive.
        return resolveUnder(folder, path.mid(2));
    }
    if (path.startsWith(u'/'))
        return resolveUnder(QStringLiteral("/"), path); // a program directory no drive covers
    return resolveUnder(QDir::currentPath(), path);
}
