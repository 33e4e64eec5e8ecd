// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/Cli.h"
#include "cli/Common.h"

#include "core/Backups.h"
#include "core/FileSystem.h"
#include "core/Interruption.h"
#include "core/LogoPaths.h"
#include "core/RestoreBackup.h"
#include "core/SharedState.h"

#include <QJsonArray>

#include <algorithm>

using namespace cli;

// Restores the logos asked for in separate passes over the kinds. The first pass picks a source
// for each kind from diskBackups, or records why there is none; the next tells of the kinds left
// out; then canWrite is asked once for all that remain, and the last pass calls RestoreBackup for
// each. The arrays indexed by kind carry the state from pass to pass, and the finish lambda puts
// them into the object, so every return has to go through it. A failure of one kind in the last
// pass does not keep the others from being tried.
int Cli::restore(const Kinds& kinds, bool named, bool unrecorded)
{
    Report& r = report_;
    FileSystem& fs = fileSystem();
    const QString programDir = fs.programDirectory();
    Kinds restoring{};
    // result holds the fixed words for the object's "kinds", reason the text in the user's
    // language. A result that is still empty after the first pass marks a kind that is to be
    // restored.
    std::array<QString, 3> result;
    std::array<QString, 3> reason;
    const auto finish = [&](int exit) {
        QJsonArray results;
        for (int kind : LogoKinds)
            results.append(kindObject(kind, result[kind], installedLogoPath(kind), reason[kind]));
        r.object().insert(QStringLiteral("kinds"), results);
        return exit;
    };

    int exit = Done;
    std::array<RestoreSource, 3> source;
    QStringList toldMoved;
    for (int kind : LogoKinds) {
        if (!kinds[kind]) {
            result[kind] = QStringLiteral("not_asked");
            continue;
        }
        // As the backup window offers it: the disk's own backup where it can be opened.
        const DiskBackups found = diskBackups(kind);
        // Said once per disk: the three logos are usually on one.
        if (found.moved && found.disk && found.own && !toldMoved.contains(found.disk->path)) {
            toldMoved.append(found.disk->path);
            r.line(r.say(QStringLiteral("%1 is the disk whose backups were taken at %2: it was moved"),
                         QStringLiteral("%1 は %2 でバックアップを取ったディスクです（移動されています）"))
                       .arg(describeDisk(*found.disk), found.own->disk->path));
        }
        // The disk's own backup wins over every other candidate, and it goes in with the
        // unrecorded flag off whatever the user gave.
        if (!found.ownFile.isEmpty()) {
            source[kind] = {found.ownFile, false};
            restoring[kind] = true;
            continue;
        }
        const QString disk = found.disk ? describeDisk(*found.disk) : found.why;
        // A disk that cannot be told is not written: the drive's state says why.
        if (!found.disk && (!found.unrecorded.isEmpty() || !found.others.isEmpty())) {
            // The kind still goes on to RestoreBackup, whose outcome and reason are what the user
            // sees. An unrecorded backup is preferred to the first one of another disk, and the
            // flag is passed as given on the command line.
            source[kind] = {found.unrecorded.isEmpty() ? found.others.first().file(kind) : found.unrecorded,
                            unrecorded};
            restoring[kind] = true;
            continue;
        }
        // With the disk known, a backup that records no disk is used only when --unrecorded was
        // given; without it the kind ends as "unrecorded" below.
        if (!found.unrecorded.isEmpty() && unrecorded) {
            source[kind] = {found.unrecorded, true};
            restoring[kind] = true;
            continue;
        }
        if (!found.unrecorded.isEmpty()) {
            result[kind] = QStringLiteral("unrecorded");
            reason[kind] =
                r.say(QStringLiteral("the %1 has no backup of its disk (%2); the backup %3 records no "
                                     "disk it was taken from: give --unrecorded to restore it all "
                                     "the same"),
                      QStringLiteral("%1 にはそのディスク（%2）のバックアップがありません。ﾊﾞｯｸｱｯﾌﾟ %3 "
                                     "にはどのディスクから取ったかの記録がありません。それでも回復"
                                     "するには --unrecorded を指定して下さい"))
                    .arg(kindName(kind), disk, shownProgramFile(found.unrecorded));
        } else if (!found.others.isEmpty() && found.disk) {
            const BackupPlace& other = found.others.first();
            result[kind] = QStringLiteral("other_disk");
            reason[kind] =
                r.say(QStringLiteral("the %1 of %2 has no backup; the backup %3 was taken from %4 and "
                                     "is not put onto another disk"),
                      QStringLiteral("%2 の%1にはバックアップがありません。ﾊﾞｯｸｱｯﾌﾟ %3 は %4 から"
                                     "取ったもので、他のディスクには回復しません"))
                    .arg(kindName(kind), disk, shownProgramFile(other.file(kind)), describeDisk(*other.disk));
        } else {
            result[kind] = QStringLiteral("no_backup");
            reason[kind] = r.say(QStringLiteral("there is no backup of the %1 of %2"),
                                 QStringLiteral("%2 の%1のバックアップがありません"))
                               .arg(kindName(kind), disk);
        }
    }
    // No kind has a source. The reasons that name an existing but unsuitable backup are told
    // first, and the general message is used only if there were none of those.
    if (restoring == Kinds{}) {
        const auto asked = std::find(kinds.begin(), kinds.end(), true);
        bool told = false;
        for (int kind : LogoKinds) {
            if (result[kind] == u"unrecorded" || result[kind] == u"other_disk") {
                r.error(reason[kind]);
                told = true;
            }
        }
        // With one kind asked for, its own reason is told; with several, one message about the
        // backup directory stands for them all. asked is followed only when the count is 1, so it
        // cannot be the end iterator there.
        if (!told)
            r.error(std::count(kinds.begin(), kinds.end(), true) == 1
                        ? reason[asked - kinds.begin()]
                        : r.say(QStringLiteral("there are no backups to restore in %1"),
                                QStringLiteral("%1 に回復出来るバックアップがありません"))
                              .arg(shownProgramFile(programDir)));
        return finish(Failed);
    }
    for (int kind : LogoKinds) {
        // Some kinds can be restored, so those that cannot are told of here and the run goes on.
        // For example, with one kind "other_disk" and another restorable, the first gives an error
        // and sets Failed, yet the second is still restored. A plain "no_backup" counts as a
        // failure only if leftOut returns false.
        if (result[kind] != u"no_backup" && result[kind] != u"unrecorded" && result[kind] != u"other_disk")
            continue;
        // A backup there that is not this disk's is never passed over in silence.
        if (result[kind] != u"no_backup")
            r.error(reason[kind]);
        else if (!leftOut(reason[kind], named))
            exit = Failed;
        if (result[kind] != u"no_backup")
            exit = Failed;
    }
    // Asked for all the kinds together, before the first write, so that a refusal here leaves no
    // logo replaced.
    if (!canWrite(restoring, &result, &reason))
        return finish(Failed);

    for (int kind : LogoKinds) {
        if (!restoring[kind])
            continue;
        // Looked at between kinds, so this loop does not break off within one; the kinds not yet
        // begun are each marked "stopped".
        if (stopRequested()) {
            result[kind] = QStringLiteral("stopped");
            continue;
        }
        const QString target = shown(installedLogoPath(kind));
        switch (RestoreBackup(kind, source[kind], &reason[kind])) {
        case RestoreOutcome::Restored:
            result[kind] = QStringLiteral("restored");
            r.line(r.say(QStringLiteral("%1: restored %2"), QStringLiteral("%1: %2 を回復しました"))
                       .arg(kindName(kind), target));
            break;
        case RestoreOutcome::BackupIsInstalled:
            result[kind] = QStringLiteral("is_installed");
            reason[kind] =
                r.say(QStringLiteral("%1 is not a backup but the installed logo itself: nothing to restore"),
                      QStringLiteral("%1はﾊﾞｯｸｱｯﾌﾟではなく組み込まれているロゴそのものです。回復の必要はあり"
                                     "ません"))
                    .arg(logoFileName(kind));
            r.error(reason[kind]);
            exit = Failed;
            break;
        // The three outcomes share the word "refused" in the object; which one it was shows only
        // in the reason that RestoreBackup filled in.
        case RestoreOutcome::OtherDisk:
        case RestoreOutcome::Unrecorded:
        case RestoreOutcome::UnknownDisk:
            result[kind] = QStringLiteral("refused");
            r.error(r.say(QStringLiteral("the %1 %2 was not restored: %3"),
                          QStringLiteral("%1 %2 を回復しませんでした：%3"))
                        .arg(kindName(kind), target, reason[kind]));
            exit = Failed;
            break;
        // This outcome gets its reason here and is then told like any other failure.
        case RestoreOutcome::NoWindowsDirectory:
            reason[kind] = notFoundWindowsDir();
            [[fallthrough]];
        case RestoreOutcome::Failed:
            result[kind] = QStringLiteral("failed");
            // The drive letter is taken from the first character of target, so target must not be
            // empty.
            r.error(r.say(QStringLiteral("the %1 %2 could not be restored from %3 on drive %4: (%5): %6"),
                          QStringLiteral("%1 %2 を %3 から回復出来ませんでした（ドライブ %4: （%5））：%6"))
                        .arg(kindName(kind), target, shownProgramFile(source[kind].file),
                             target.left(1).toUpper(), fs.driveLabel(target.at(0).toUpper()),
                             reason[kind].isEmpty() ? r.say(QStringLiteral("the system gave no reason"),
                                                            QStringLiteral("理由は不明です"))
                                                    : reason[kind]));
            exit = Failed;
            break;
        }
    }
    return finish(exit);
}
