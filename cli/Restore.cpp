/*
 * Puts the backups in the program directory back as the installed logos. A first pass sorts the
 * kinds into not asked, without a backup and to be restored; the drives are then checked, and a
 * second pass calls RestoreBackup for one kind after another. Each kind's result and reason go
 * into arrays that finish turns into the JSON "kinds" list, whichever way the command ends.
 */
#include "cli/Cli.h"
#include "cli/Common.h"

#include "core/FileSystem.h"
#include "core/Interruption.h"
#include "core/LogoPaths.h"
#include "core/RestoreBackup.h"
#include "core/SharedState.h"

#include <QJsonArray>

#include <algorithm>

using namespace cli;

int Cli::restore(const Kinds& kinds, bool named)
{
    Report& r = report_;
    FileSystem& fs = fileSystem();
    const QString programDir = fs.programDirectory();
    Kinds restoring{};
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
    for (int kind : LogoKinds) {
        if (!kinds[kind]) {
            result[kind] = QStringLiteral("not_asked");
            continue;
        }
        const QString backup = backupPath(kind, programDir);
        // As the backup window offers it: where the backup can be opened.
        if (fs.canOpen(backup)) {
            restoring[kind] = true;
            continue;
        }
        result[kind] = QStringLiteral("no_backup");
        reason[kind] = r.say(QStringLiteral("there is no backup of the %1 (%2)"),
                             QStringLiteral("%1のバックアップ（%2）がありません"))
                           .arg(kindName(kind), shownProgramFile(backup));
    }
    // With one kind asked for, its own reason says exactly which backup is missing; with several,
    // one message about the directory replaces them. The position of the first true flag is the
    // kind's index in reason.
    if (restoring == Kinds{}) {
        const auto asked = std::find(kinds.begin(), kinds.end(), true);
        r.error(std::count(kinds.begin(), kinds.end(), true) == 1
                    ? reason[asked - kinds.begin()]
                    : r.say(QStringLiteral("there are no backups to restore in %1"),
                            QStringLiteral("%1 に回復出来るバックアップがありません"))
                          .arg(shownProgramFile(programDir)));
        return finish(Failed);
    }
    // Reported only now that something can be restored, so the general error above is not followed
    // by one message per kind. With named kinds the status becomes 1, but the other kinds are
    // still restored.
    for (int kind : LogoKinds) {
        if (result[kind] != u"no_backup")
            continue;
        if (!leftOut(reason[kind], named))
            exit = Failed;
    }
    // On failure canWrite has marked the kinds in restoring as failed with the reason, so finish
    // has them to tell.
    if (!canWrite(restoring, &result, &reason))
        return finish(Failed);

    for (int kind : LogoKinds) {
        if (!restoring[kind])
            continue;
        // A signal takes effect between kinds: a logo already restored stays so, and the remaining
        // ones are marked stopped without being touched.
        if (stopRequested()) {
            result[kind] = QStringLiteral("stopped");
            continue;
        }
        const QString target = shown(installedLogoPath(kind));
        // The reason is filled by the call and used by the messages below; two outcomes replace it
        // with words of their own.
        switch (RestoreBackup(kind, &reason[kind])) {
        case RestoreOutcome::Restored:
            result[kind] = QStringLiteral("restored");
            r.line(r.say(QStringLiteral("%1: restored %2"), QStringLiteral("%1: %2 を回復しました"))
                       .arg(kindName(kind), target));
            break;
        // Nothing is restored here, so the kind counts as an error and the status becomes 1 even
        // though the logo is in place.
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
        case RestoreOutcome::NoWindowsDirectory:
            // Only the reason differs from an ordinary failure; the message and the status come
            // from the case below.
            reason[kind] = notFoundWindowsDir();
            [[fallthrough]];
        case RestoreOutcome::Failed:
            result[kind] = QStringLiteral("failed");
            r.error(r.say(QStringLiteral("the %1 %2 could not be restored from %3 on drive %4: (%5): %6"),
                          QStringLiteral("%1 %2 を %3 から回復出来ませんでした（ドライブ %4: （%5））：%6"))
                        .arg(kindName(kind), target, shownProgramFile(backupPath(kind, programDir)),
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
