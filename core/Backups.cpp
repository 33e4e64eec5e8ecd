// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/Backups.h"

#include "core/DosPath.h"
#include "core/Language.h"
#include "core/LogoPaths.h"
#include "core/SharedState.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {
// Keeps each disk's logo backups apart by storing a small JSON record of the disk beside them.
// Backups lie in the program directory or in numbered folders below it, and backupPlaces reads the
// record of each place. diskBackups compares those records with the disk a logo is on now, using
// matchDisk, and sorts the places into this disk's own, unrecorded, others and unreadable.
// backupFileFor uses that result to name a file without writing, while backupDestination may claim
// a new place or refresh the record of a moved disk. A claim writes the record before any backup
// path is handed out, and that order must be kept.
const QString RecordMark = QStringLiteral("zephlogo-disk");

bool sameVolume(const DiskIdentity& recorded, const DiskIdentity& now)
{
    // An image must agree in both serial and label, and two empty values count as equal. A folder
    // only fails when both serials are known and differ, so an empty one against "12" still
    // matches.
    if (recorded.image)
        return recorded.serial == now.serial && recorded.label == now.label;
    // A folder's host volume is told by some systems only.
    return recorded.serial.isEmpty() || now.serial.isEmpty() || recorded.serial == now.serial;
}

std::optional<DiskIdentity> recordIn(const QString& folder)
{
    // One byte more than the limit is asked for, so that an oversized file shows as too large
    // instead of being cut to a length that passes.
    const std::optional<QByteArray> bytes =
        fileSystem().readFile(joinDir(folder, DiskRecordName), MaxDiskRecordSize + 1);
    if (!bytes || bytes->size() > MaxDiskRecordSize)
        return std::nullopt;
    return readDiskRecord(*bytes);
}

QString disksFolder()
{
    return joinDir(fileSystem().programDirectory(), DiskFoldersName);
}
} // namespace

DiskMatch matchDisk(const DiskIdentity& recorded, const DiskIdentity& now, bool recordedPathExists)
{
    if (recorded.image != now.image)
        return DiskMatch::Other;
    // An equal path settles the matter either way: an image replaced by one with another serial is
    // Other, and the tests for a move are not tried.
    if (recorded.path == now.path)
        return sameVolume(recorded, now) ? DiskMatch::Same : DiskMatch::Other;
    // A copy beside its original is a disk of its own.
    if (recordedPathExists)
        return DiskMatch::Other;
    // An empty object identifies nothing, so two empty ones must not count as equal. For a folder
    // this is the only way to be recognised after a move.
    if (!recorded.object.isEmpty() && recorded.object == now.object && sameVolume(recorded, now))
        return DiskMatch::Moved;
    // Moved to another host volume: an image's FAT volume still says which it is.
    if (recorded.image && !recorded.serial.isEmpty() && sameVolume(recorded, now))
        return DiskMatch::Moved;
    return DiskMatch::Other;
}

// The members written here are the ones readDiskRecord insists on, so a change to one needs the
// same change in the other.
QByteArray diskRecord(const DiskIdentity& disk)
{
    QJsonObject o;
    o.insert(QStringLiteral("record"), RecordMark);
    o.insert(QStringLiteral("version"), 1);
    o.insert(QStringLiteral("type"), disk.image ? QStringLiteral("image") : QStringLiteral("folder"));
    o.insert(QStringLiteral("path"), disk.path);
    o.insert(QStringLiteral("serial"), disk.serial);
    o.insert(QStringLiteral("label"), disk.label);
    o.insert(QStringLiteral("object"), disk.object);
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

// Accepts a record only when every expected member is there with the right type, and otherwise
// returns nothing. Callers then treat the place as unreadable rather than acting on half a record.
std::optional<DiskIdentity> readDiskRecord(const QByteArray& bytes)
{
    if (bytes.size() > MaxDiskRecordSize)
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    // toInt() gives 0 for a missing or non-numeric version, so such a record is refused as well.
    if (o.value(QStringLiteral("record")).toString() != RecordMark ||
        o.value(QStringLiteral("version")).toInt() != 1)
        return std::nullopt;
    const QString type = o.value(QStringLiteral("type")).toString();
    if (type != u"image" && type != u"folder")
        return std::nullopt;
    // The test is for a string, not for content: an empty serial, label or object is valid and
    // means that it is not known.
    for (const char* key : {"path", "serial", "label", "object"}) {
        if (!o.value(QLatin1String(key)).isString())
            return std::nullopt;
    }
    DiskIdentity disk;
    disk.image = type == u"image";
    disk.path = o.value(QStringLiteral("path")).toString();
    disk.serial = o.value(QStringLiteral("serial")).toString();
    disk.label = o.value(QStringLiteral("label")).toString();
    disk.object = o.value(QStringLiteral("object")).toString();
    // Host paths are absolute. This also refuses an empty path, which the check for strings lets
    // through.
    if (!disk.path.startsWith(u'/'))
        return std::nullopt;
    return disk;
}

QString describeDisk(const DiskIdentity& disk)
{
    if (!disk.image) {
        return Message(QStringLiteral("folder %1"), QStringLiteral("フォルダ %1")).arg(disk.path);
    }
    const QString label =
        disk.label.isEmpty() ? localized(QStringLiteral("none"), QStringLiteral("無し")) : disk.label;
    const QString serial =
        disk.serial.isEmpty() ? localized(QStringLiteral("none"), QStringLiteral("無し")) : disk.serial;
    return Message(QStringLiteral("disk image %1 (FAT serial %2, label %3)"),
                   QStringLiteral("ディスクイメージ %1（シリアル番号 %2、ラベル %3）"))
        .arg(disk.path, serial, label);
}

QString BackupPlace::file(int kind) const
{
    return joinDir(folder, logoFileName(kind));
}

// Lists the program directory first and then the numbered folders in rising order. diskBackups
// takes the first match, so this order decides between places that match equally well.
QList<BackupPlace> backupPlaces()
{
    FileSystem& fs = fileSystem();
    const QString programDir = fs.programDirectory();
    QList<BackupPlace> places;
    const auto place = [&fs](const QString& folder, bool main) {
        BackupPlace p{folder, recordIn(folder), main};
        // Separates a record that exists but was refused from no record at all. In the first case
        // the owner of the backups is unknown, and backupDestination will not write.
        p.unreadable = !p.disk && fs.canOpen(joinDir(folder, DiskRecordName));
        return p;
    };
    places.append(place(programDir, true));
    QList<std::pair<int, QString>> numbered;
    for (const QString& name : fs.subdirectories(disksFolder())) {
        bool number = false;
        // Comparing with the number written back refuses names such as "01" or "+1", which toInt()
        // would accept, so no number can appear twice.
        const int n = name.toInt(&number);
        if (number && n > 0 && name == QString::number(n))
            numbered.append({n, name});
    }
    // Sorting goes by the number, which puts 2 before 10. Sorted by name, "10" would come first.
    std::sort(numbered.begin(), numbered.end());
    for (const auto& [n, name] : numbered) {
        const QString folder = joinDir(disksFolder(), name);
        places.append(place(folder, false));
    }
    return places;
}

std::optional<QChar> logoDrive(int kind)
{
    // Without a Windows directory the shut-down logos are taken to be with the start-up logo.
    const QString installed = installedLogoPath(shared().WindowsDir.isEmpty() ? StartUpLogo : kind);
    if (!hasDriveLetter(installed))
        return std::nullopt;
    return installed.at(0).toUpper();
}

// Works in two passes: the first finds the one place that belongs to the logo's disk, the second
// files every place by what it holds for this kind. When the disk is not known the first pass is
// skipped, and no place is counted as its own.
DiskBackups diskBackups(int kind)
{
    FileSystem& fs = fileSystem();
    DiskBackups found;
    if (const std::optional<QChar> drive = logoDrive(kind))
        found.disk = fs.diskIdentity(*drive, &found.why);
    else
        found.why = localized(QStringLiteral("the logo's drive is not known"),
                              QStringLiteral("ロゴのドライブが分かりません"));
    const QList<BackupPlace> places = backupPlaces();
    // The place recorded for this disk at its path, else one recorded for it elsewhere.
    std::optional<qsizetype> own;
    if (found.disk) {
        // All places are tried for Same before any is tried for Moved, so an exact match in a
        // later folder wins over a moved one in an earlier folder.
        for (DiskMatch wanted : {DiskMatch::Same, DiskMatch::Moved}) {
            for (qsizetype i = 0; i < places.size() && !own; ++i) {
                const std::optional<DiskIdentity>& recorded = places.at(i).disk;
                if (!recorded)
                    continue;
                const bool there = recorded->path == found.disk->path || fs.hostPathExists(recorded->path);
                if (matchDisk(*recorded, *found.disk, there) == wanted) {
                    own = i;
                    found.moved = wanted == DiskMatch::Moved;
                }
            }
        }
    }
    for (qsizetype i = 0; i < places.size(); ++i) {
        const BackupPlace& place = places.at(i);
        const QString file = place.file(kind);
        if (place.unreadable) {
            if (found.unreadable.isEmpty())
                found.unreadable = joinDir(place.folder, DiskRecordName);
            continue;
        }
        // The own place is noted even when it has no file of this kind. ownFile then stays empty,
        // and backupFileFor can still name where the file would go.
        if (own && i == *own) {
            found.own = place;
            if (fs.canOpen(file))
                found.ownFile = file;
        } else if (!fs.canOpen(file)) {
            continue;
        } else if (!place.disk) {
            if (found.unrecorded.isEmpty())
                found.unrecorded = file;
        } else {
            // These have a readable record and a backup of this kind, but were not chosen as this
            // disk's place.
            found.others.append(place);
        }
    }
    return found;
}

namespace {
bool mainIsFree()
{
    FileSystem& fs = fileSystem();
    const QString programDir = fs.programDirectory();
    return !fs.canOpen(joinDir(programDir, DiskRecordName)) &&
           std::none_of(LogoKinds.begin(), LogoKinds.end(),
                        [&](int k) { return fs.canOpen(joinDir(programDir, logoFileName(k))); });
}
} // namespace

// Rewrites the record with the disk's present path, so that the next look finds it by path as
// Same. It does nothing unless diskBackups reported a move.
void followMovedDisk(const DiskBackups& found)
{
    if (found.moved && found.own && found.disk)
        fileSystem().writeFile(joinDir(found.own->folder, DiskRecordName), diskRecord(*found.disk));
}

// Names where a backup is or would be, without creating anything. An empty string means that the
// disk is unknown, or that it has no place yet and the program directory is taken.
QString backupFileFor(const DiskBackups& found, int kind)
{
    if (found.own)
        return found.own->file(kind);
    if (found.disk && mainIsFree())
        return joinDir(fileSystem().programDirectory(), logoFileName(kind));
    return QString();
}

// Returns the file a backup may be written to, claiming a place for the disk if it has none. On
// failure nothing is returned, and why, where given, can carry the reason. Unlike backupFileFor it
// changes the disk, so it is for the moment before a write and not for a report.
std::optional<QString> backupDestination(int kind, QString* why, bool* moved)
{
    FileSystem& fs = fileSystem();
    const DiskBackups found = diskBackups(kind);
    if (moved)
        *moved = found.moved;
    if (!found.disk) {
        if (why)
            *why = Message(QStringLiteral("it cannot be told which disk the logo is on: %1"),
                           QStringLiteral("ロゴのあるディスクが分かりません：%1"))
                       .arg(found.why);
        return std::nullopt;
    }
    // One unreadable record in any place stops this, even when the disk's own place was found.
    if (!found.unreadable.isEmpty()) {
        if (why)
            *why =
                Message(QStringLiteral("the record %1 cannot be read, so it is not known whose backups are "
                                       "beside it: move it away if it is not ZEPHLOGO's"),
                        QStringLiteral("記録 %1 を読めないので、その隣のバックアップがどのディスクのものか"
                                       "分かりません。ZEPHLOGO のものでなければ移動して下さい"))
                    .arg(found.unreadable);
        return std::nullopt;
    }
    const QByteArray record = diskRecord(*found.disk);
    if (found.own) {
        followMovedDisk(found);
        return found.own->file(kind);
    }
    const QString programDir = fs.programDirectory();
    const QString mainRecord = joinDir(programDir, DiskRecordName);
    // The program directory's three files are the first disk's, when they are nobody's yet.
    const bool mainFree =
        !fs.canOpen(mainRecord) && std::none_of(LogoKinds.begin(), LogoKinds.end(), [&](int k) {
            return fs.canOpen(joinDir(programDir, logoFileName(k)));
        });
    // The check above can be out of date by now. writeNewFile tells whether this run created the
    // record, and only that makes the place its own.
    if (mainFree) {
        switch (fs.writeNewFile(mainRecord, record, why)) {
        case CreateResult::Created:
            return joinDir(programDir, logoFileName(kind));
        case CreateResult::Failed:
            return std::nullopt;
        case CreateResult::Existed:
            break; // another run took it meanwhile: this disk's, or another's
        }
        // Passing true for the existing path rules out Moved, so the place is shared only if the
        // other run recorded this very disk at this very path. Otherwise the search goes on to the
        // numbered folders.
        if (const std::optional<DiskIdentity> now = recordIn(programDir);
            now && matchDisk(*now, *found.disk, true) == DiskMatch::Same)
            return joinDir(programDir, logoFileName(kind));
    }
    // A folder that already exists is fine here, so only Failed ends the attempt.
    if (fs.makeDirectory(disksFolder(), why) == CreateResult::Failed)
        return std::nullopt;
    for (int n = 1; n <= 9999; ++n) {
        const QString folder = joinDir(disksFolder(), QString::number(n));
        // Creating the folder is the claim on its number. If 1 and 2 exist, the first Created is
        // for 3, and two runs at once cannot both get it.
        const CreateResult made = fs.makeDirectory(folder, why);
        if (made == CreateResult::Failed)
            return std::nullopt;
        if (made == CreateResult::Existed)
            continue; // another disk's, or one being made
        // The record first: a backup is never beside a record of another disk, or none.
        if (fs.writeNewFile(joinDir(folder, DiskRecordName), record, why) != CreateResult::Created)
            return std::nullopt;
        return joinDir(folder, logoFileName(kind));
    }
    if (why)
        *why = Message(QStringLiteral("there is no room for another disk's backups in %1"),
                       QStringLiteral("%1 に他のディスクのバックアップを置く場所がありません"))
                   .arg(disksFolder());
    return std::nullopt;
}
