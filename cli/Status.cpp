// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/Cli.h"
#include "cli/Common.h"

#include "core/Backups.h"
#include "core/DosPath.h"
#include "core/FileSystem.h"
#include "core/Installation.h"
#include "core/LogoPaths.h"
#include "core/SharedState.h"

#include <QJsonArray>

using namespace cli;

// Reports whether the boot drive and the Windows directory can be used, which logos are installed,
// which backups belong to their disks, and the rotation. Drive states are gathered first, because
// the reasons derived from them decide later which logo files are looked at at all. Nearly
// everything goes out twice, as members of the report's object for scripts and as lines for a
// reader. The backup part rests on diskBackups and backupFileFor, which only look, so a moved disk
// is reported here without its record being rewritten.
int Cli::status()
{
    Report& r = report_;
    const SharedState& s = shared();
    FileSystem& fs = fileSystem();
    // BootDrive must not be empty here, as its first character is taken unchecked. Upper case lets
    // it be compared with the Windows drive below.
    const QChar boot = s.BootDrive.at(0).toUpper();
    const bool bootReady = fs.openDirectory(s.BootDrive + QStringLiteral(":\\")).has_value();
    const bool windowsReady = !s.WindowsDir.isEmpty() && fs.openDirectory(s.WindowsDir).has_value();
    // What each drive allows, asked once: for a disk image that is a whole look at it.
    const FileSystem::DriveState bootState = fs.driveState(boot);
    const QChar windowsDrive = hasDriveLetter(s.WindowsDir) ? s.WindowsDir.at(0).toUpper() : QChar();
    // A Windows directory on the boot drive reuses the state already fetched, so C:\WINDOWS with
    // boot drive C costs one query. With no drive letter the state stays a default one.
    const FileSystem::DriveState windowsState = windowsDrive.isNull()  ? FileSystem::DriveState{}
                                                : windowsDrive == boot ? bootState
                                                                       : fs.driveState(windowsDrive);
    // Why a drive is not ready, or cannot be written now.
    const auto reasonFor = [&](QChar drive, bool ready, const FileSystem::DriveState& state) {
        // Not being ready outranks not being writable. An empty result means that the drive is
        // both ready and writable.
        if (!ready)
            return notReady(drive, state);
        return state.writable ? QString() : state.why;
    };
    const QString bootReason = reasonFor(boot, bootReady, bootState);
    QString windowsReason;
    // A directory that is set but has no drive letter keeps an empty reason, since there is no
    // drive to ask about.
    if (s.WindowsDir.isEmpty())
        windowsReason = notFoundWindowsDir();
    else if (!windowsDrive.isNull())
        windowsReason = reasonFor(windowsDrive, windowsReady, windowsState);
    r.object().insert(QStringLiteral("boot_drive_ready"), bootReady);
    r.object().insert(QStringLiteral("boot_drive_reason"), bootReason);
    r.object().insert(QStringLiteral("windows_dir_found"), windowsReady);
    r.object().insert(QStringLiteral("windows_dir_reason"), windowsReason);
    // Another program holds the drive's disk (a running virtual machine): it is read, never written.
    r.object().insert(QStringLiteral("boot_drive_in_use"), bootState.held);
    // A card or another block device: what it is, so that the right one is seen to be used.
    r.object().insert(QStringLiteral("boot_drive_device"), orNull(bootState.device));
    r.object().insert(QStringLiteral("windows_dir_in_use"), windowsState.held);
    // The disks that build on a drive's disk image, which is then only read.
    r.object().insert(QStringLiteral("boot_drive_dependants"),
                      QJsonArray::fromStringList(bootState.dependants));
    r.object().insert(QStringLiteral("windows_dir_dependants"),
                      QJsonArray::fromStringList(windowsState.dependants));
    // Where they were looked for: one kept anywhere else is not seen.
    r.object().insert(QStringLiteral("boot_drive_looked_in"), QJsonArray::fromStringList(bootState.lookedIn));
    r.object().insert(QStringLiteral("windows_dir_looked_in"),
                      QJsonArray::fromStringList(windowsState.lookedIn));
    // Prints the note only for a disk image whose dependants were searched for and not found. Once
    // a dependant is known the image is only read, and the warning about an unseen one has nothing
    // to add.
    const auto lookedIn = [&](const FileSystem::DriveState& drive) {
        if (drive.diskImage.isEmpty() || drive.lookedIn.isEmpty() || !drive.dependants.isEmpty())
            return;
        r.line(r.say(QStringLiteral("  disks that build on %1 were looked for in: %2; one kept anywhere else "
                                    "is not seen, so map the newest disk of a chain, never its base"),
                     QStringLiteral("  %1 をベースにするディスクを探した場所: %2。他の場所にあるものは"
                                    "見えないので、連鎖の一番新しいディスクを指定し、ベースは指定しないで"
                                    "下さい"))
                   .arg(drive.diskImage,
                        drive.lookedIn.join(r.say(QStringLiteral(", "), QStringLiteral("、")))));
    };
    const QString notReadyText = r.say(QStringLiteral("not ready"), QStringLiteral("準備が出来ていません"));
    // Gives nothing for a ready drive without a reason, " (reason)" for one that is ready but not
    // writable, and " (not ready: reason)" otherwise.
    const auto state = [&](bool ready, const QString& reason) {
        if (ready && reason.isEmpty())
            return QString();
        return QStringLiteral(" (") + (ready ? reason : notReadyText + QStringLiteral(": ") + reason) + u')';
    };
    r.line(r.say(QStringLiteral("Boot drive: "), QStringLiteral("起動ドライブ: ")) + s.BootDrive + u':' +
           state(bootReady, bootReason));
    lookedIn(bootState);
    if (!bootState.device.isEmpty())
        r.line(r.say(QStringLiteral("  device: %1"), QStringLiteral("  デバイス: %1")).arg(bootState.device));
    r.line(r.say(QStringLiteral("Windows directory: "), QStringLiteral("Windowsディレクトリ: ")) +
           (s.WindowsDir.isEmpty() ? windowsReason : s.WindowsDir + state(windowsReady, windowsReason)));
    // On a shared drive both states are the same, so the note would appear twice.
    if (windowsDrive != boot)
        lookedIn(windowsState);

    const QString programDir = fs.programDirectory();
    // `whyNot`: why the file cannot be looked at (its drive is not ready), so that it is never
    // said to be missing.
    const auto describe = [&](int kind, const QString& path, const QString& whyNot, QJsonObject& object) {
        const bool usable = !path.isEmpty();
        // The comparison ignores case because DOS paths do, so a program directory spelled
        // differently is still recognised.
        const QString where =
            path.startsWith(programDir, Qt::CaseInsensitive) ? shownProgramFile(path) : shown(path);
        const bool looked = usable && whyNot.isEmpty();
        const std::optional<QByteArray> bytes = looked ? fs.readFile(path) : std::nullopt;
        // A file that is there but cannot be read is not a missing one.
        const bool there = bytes || (looked && fs.attributes(path).has_value());
        // The list is empty in two cases: the file was not read, or its content matches no
        // catalogue entry. That is why "own" below also requires bytes.
        const QList<int> entries = bytes ? entriesWithContent(kind, *bytes) : QList<int>();
        object.insert(QStringLiteral("kind"), KindIds[kind]);
        object.insert(QStringLiteral("path"), orNull(usable ? where : QString()));
        object.insert(QStringLiteral("looked_at"), looked);
        object.insert(QStringLiteral("found"), there);
        object.insert(QStringLiteral("entry"), entryValue(entries));
        object.insert(QStringLiteral("own"), bytes && entries.isEmpty());
        // The order of these cases matters. A shut-down logo without a Windows directory has both
        // an empty path and a whyNot, and must show the reason rather than "none yet". Unreadable
        // is tested before not found because bytes is empty in both. If several entries share the
        // content, the text names the first one, while the object's "entry" is built from the
        // whole list.
        QString what =
            !whyNot.isEmpty()
                ? r.say(QStringLiteral("not looked at: "), QStringLiteral("調べていません: ")) + whyNot
            : !usable         ? r.say(QStringLiteral("none yet"), QStringLiteral("まだありません"))
            : there && !bytes ? r.say(QStringLiteral("there, but it cannot be read"),
                                      QStringLiteral("有りますが読めません"))
            : !bytes          ? r.say(QStringLiteral("not found"), QStringLiteral("無し"))
            : entries.isEmpty()
                ? r.say(QStringLiteral("own (not in the catalogue)"),
                        QStringLiteral("独自（カタログに無い）"))
                : r.say(QStringLiteral("entry "), QStringLiteral("カタログ ")) + entryLabel(entries.first());
        return QStringLiteral("  %1: %2: %3").arg(kindName(kind), usable ? where : QStringLiteral("-"), what);
    };
    const QString driveNotReady =
        r.say(QStringLiteral("its drive is not ready"), QStringLiteral("ドライブの準備が出来ていません"));
    // Where no Windows directory was found, the reason says where it was looked for.
    const QString windowsWhyNot = windowsReady             ? QString()
                                  : s.WindowsDir.isEmpty() ? windowsReason
                                                           : driveNotReady;

    // One pass over the kinds gathers both logos and backups, but they are printed as two blocks,
    // so the lines are held back until the loop is done.
    QJsonArray logos;
    QJsonArray backups;
    QStringList logoLines;
    QStringList backupLines;
    for (int kind : LogoKinds) {
        const QString installed = installedLogoPath(kind);
        // The start-up logo does not need the Windows directory, so it stays usable when none was
        // found. For the other kinds the installed path is then not used.
        const bool usable = kind == StartUpLogo || !s.WindowsDir.isEmpty();
        QJsonObject logo;
        logoLines.append(
            describe(kind, usable ? installed : QString(),
                     kind == StartUpLogo ? (bootReady ? QString() : driveNotReady) : windowsWhyNot, logo));
        logos.append(logo);

        // The backup of the disk the logo is on now, else one that records no disk.
        const DiskBackups found = diskBackups(kind);
        const bool unrecorded = found.ownFile.isEmpty() && !found.unrecorded.isEmpty();
        // Where this disk's would go when it has none: never another disk's file.
        const QString backup = !found.ownFile.isEmpty() ? found.ownFile
                               : unrecorded             ? found.unrecorded
                                                        : backupFileFor(found, kind);
        QJsonObject object;
        // No whyNot is passed, as a backup's place does not depend on the logo's drive being
        // ready. If backupFileFor gave no path, the line says "none yet".
        QString line = describe(kind, backup, QString(), object);
        // An unrecorded backup names no disk, and a recorded place names the disk as its record
        // has it. Without either, the disk the logo is on now is given, which may itself be
        // unknown.
        const std::optional<DiskIdentity> disk = unrecorded  ? std::nullopt
                                                 : found.own ? found.own->disk
                                                             : found.disk;
        object.insert(QStringLiteral("disk"), diskValue(disk));
        object.insert(QStringLiteral("recorded"), !unrecorded);
        // "found" was put into the object by describe just above. Without a file the disk is left
        // out of the text, though the object still has it.
        if (unrecorded || object.value(QStringLiteral("found")).toBool())
            line += QStringLiteral(" [") + diskText(disk) + u']';
        // The brackets before this hold the recorded path and this adds the present one. A disk
        // recorded at /a/x.img and now at /b/x.img shows both.
        if (found.moved && found.disk)
            line += r.say(QStringLiteral(" (the disk was moved: now %1)"),
                          QStringLiteral("（ディスクは移動されました：今は %1）"))
                        .arg(found.disk->path);
        // The installed logo and the backup path can lead to one file, in which case there is no
        // separate copy to restore from.
        const bool itself = usable && fs.isSameFile(backup, installed);
        object.insert(QStringLiteral("is_installed"), itself);
        if (itself)
            line += r.say(QStringLiteral(" (the installed logo itself, not a backup)"),
                          QStringLiteral("（ﾊﾞｯｸｱｯﾌﾟではなく組み込まれているロゴそのもの）"));
        backupLines.append(line);
        backups.append(object);
    }
    r.line(r.say(QStringLiteral("Installed logos:"), QStringLiteral("組み込まれているロゴ:")));
    for (const QString& line : logoLines)
        r.line(line);
    r.line(r.say(QStringLiteral("Backups:"), QStringLiteral("バックアップ:")));
    for (const QString& line : backupLines)
        r.line(line);
    r.object().insert(QStringLiteral("logos"), logos);
    r.object().insert(QStringLiteral("backups"), backups);
    QString rotation;
    // The call also fills the text that is printed next, so it has to come before that line.
    r.object().insert(QStringLiteral("rotation"), rotationSummary(bootReady, &rotation));
    r.line(rotation);
    // What could not be looked at fails the run, so that a script does not take it for missing.
    if (!bootReady)
        r.error(r.say(QStringLiteral("the boot drive %1: is not ready: %2"),
                      QStringLiteral("起動ドライブ %1: の準備が出来ていません: %2"))
                    .arg(s.BootDrive, bootReason));
    // One cause gives one error. With boot drive C not ready, C:\WINDOWS adds nothing to the
    // message above, but D:\WINDOWS gets its own. A directory that was not found is likewise
    // reported only when the boot drive is ready.
    if (!windowsReady && (bootReady || (!windowsDrive.isNull() && windowsDrive != boot)))
        r.error(s.WindowsDir.isEmpty()
                    ? windowsReason
                    : r.say(QStringLiteral("the Windows directory %1 cannot be opened: %2"),
                            QStringLiteral("Windowsディレクトリ %1 を開けません: %2"))
                          .arg(s.WindowsDir, windowsReason));
    // Only the two readiness flags decide the result. A logo or backup that is missing or
    // unreadable is reported but does not fail the run.
    return bootReady && windowsReady ? Done : Failed;
}
