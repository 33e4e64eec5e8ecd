// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/Cli.h"
#include "cli/Common.h"

#include "core/FileSystem.h"
#include "core/InstallOffer.h"
#include "core/Installation.h"
#include "core/LogoPaths.h"
#include "core/SharedState.h"

#include <QJsonArray>

using namespace cli;

// Puts a catalogue entry's logos in place, either one the user names or one drawn at random; both
// ways end in installEntry. There the kinds are sorted into those to write, those without a data
// file and those not asked for, the drives are checked, and the logos are written with their
// backups. Three arrays indexed by kind (result, backup, reason) carry the outcome from step to
// step, to be told as lines for people and as JSON. findEntry's 0 becomes a usage error first,
// since installEntry needs an entry from 1 to LogoCount.
int Cli::install(const QString& entryText, const Kinds& kinds, bool named, bool noBackup)
{
    const int entry = findEntry(entryText);
    if (entry == 0)
        return Usage;
    return installEntry(entry, kinds, named, noBackup);
}

int Cli::installEntry(int entry, const Kinds& kinds, bool named, bool noBackup)
{
    Report& r = report_;
    const QString file = shared().LogoFiles.at(entry - 1);
    r.object().insert(QStringLiteral("entry"), entryObject(entry));
    const InstallOffer offer = installOffer(file);
    const InstallFiles files = installFiles(file);
    FileSystem& fs = fileSystem();

    InstallRequest request;
    std::array<QString, 3> result;
    std::array<QJsonValue, 3> backup;
    std::array<QString, 3> reason;
    // Every return after this point goes through finish, so the JSON object lists all three kinds
    // even when nothing was written; a kind whose backup was never decided shows null there.
    const auto finish = [&](int exit) {
        QJsonArray results;
        for (int kind : LogoKinds) {
            QJsonObject one = kindObject(kind, result[kind], files.installed[kind], reason[kind]);
            one.insert(QStringLiteral("backup"), backup[kind]);
            results.append(one);
        }
        r.object().insert(QStringLiteral("kinds"), results);
        return exit;
    };

    QStringList missing;
    for (int kind : LogoKinds) {
        if (!kinds[kind]) {
            result[kind] = QStringLiteral("not_asked");
        } else if (!offer.hasData[kind]) {
            result[kind] = QStringLiteral("skipped");
            missing.append(dataFileName(kind, shared().MachineType, file));
        } else {
            request.change[kind] = true;
            request.backup[kind] = offer.backupNeeded[kind] && !noBackup;
        }
    }
    // With --only startup and an entry that has only a shutdown logo, no kind is left to change,
    // and the run ends before canWrite and InstallLogos.
    if (request.change == Kinds{}) {
        r.error(
            r.say(QStringLiteral("entry %1 has none of the logos asked for (%2); nothing was written"),
                  QStringLiteral("%1 番には指定された種類のロゴ（%2）がありません。何も書き込んでいません"))
                .arg(QString::number(entry), missing.join(QStringLiteral(", "))));
        return finish(Failed);
    }
    int exit = Done;
    for (int kind : LogoKinds) {
        if (result[kind] != u"skipped")
            continue;
        reason[kind] =
            r.say(QStringLiteral("entry %1 has no %2 (%3): skipped"),
                  QStringLiteral("%1 番には%2（%3）がありません。組み込みません"))
                .arg(QString::number(entry), kindName(kind), dataFileName(kind, shared().MachineType, file));
        // A missing kind that was asked for by name fails the run, yet the others still go ahead:
        // --only startup,shutdown with no shutdown data goes on to write the start-up logo, and
        // the exit status is 1.
        if (!leftOut(reason[kind], named))
            exit = Failed;
    }
    // Checked before the first write, so that one drive that cannot be written leaves all the
    // logos as they were. canWrite itself fills in result and reason for the kinds.
    if (!canWrite(request.change, &result, &reason))
        return finish(Failed);

    std::array<bool, 3> hadBackup{};
    // Noted before the write, as afterwards a backup just taken could not be told from one that
    // was there.
    for (int kind : LogoKinds)
        hadBackup[kind] = fs.canOpen(files.backup[kind]);
    const std::array<InstallOutcome, 3> outcome =
        InstallLogos(file, request, [&](int kind, const QString& because) { reason[kind] = because; });
    // Where each disk's backups are now: a disk's first backup makes its place.
    const InstallFiles after = installFiles(file);
    const auto failed = [&outcome](int kind) {
        return outcome[kind] == InstallOutcome::Failed || outcome[kind] == InstallOutcome::BackupAppeared ||
               outcome[kind] == InstallOutcome::BackupFailed;
    };

    r.line(r.say(QStringLiteral("Entry %1:"), QStringLiteral("%1:")).arg(entryLabel(entry)));
    for (int kind : LogoKinds) {
        QString backupText;
        // A stop may come after the backup and before the logo, so the backup counts as taken only
        // if it is there now and was not before.
        if (outcome[kind] == InstallOutcome::Stopped) {
            result[kind] = QStringLiteral("stopped");
            backup[kind] = fs.canOpen(after.backup[kind]) && !hadBackup[kind] ? QStringLiteral("taken")
                                                                              : QStringLiteral("none");
        } else if (request.change[kind]) {
            result[kind] = failed(kind) ? QStringLiteral("failed") : QStringLiteral("installed");
            if (outcome[kind] == InstallOutcome::BackupAppeared) {
                backup[kind] = QStringLiteral("kept");
            } else if (request.backup[kind]) {
                // Looked up through after, not files, as a first backup can change the path. The
                // file itself decides, so a logo that failed after its backup was made shows
                // result failed and backup taken.
                const bool taken = fs.canOpen(after.backup[kind]);
                backup[kind] = taken ? QStringLiteral("taken") : QStringLiteral("failed");
                backupText =
                    taken ? r.say(QStringLiteral("backup taken"), QStringLiteral("バックアップを取りました"))
                          : QString();
            } else if (hadBackup[kind]) {
                // Comes before the --no-backup case: an old backup is reported as kept whether or
                // not new ones are switched off.
                backup[kind] = QStringLiteral("kept");
                backupText = r.say(QStringLiteral("the backup there is kept"),
                                   QStringLiteral("既存のバックアップはそのまま"));
            } else if (noBackup) {
                backup[kind] = QStringLiteral("off");
                backupText = r.say(QStringLiteral("no backup (--no-backup)"),
                                   QStringLiteral("バックアップ無し（--no-backup）"));
            } else {
                backup[kind] = QStringLiteral("none");
                backupText = r.say(QStringLiteral("there was no logo to back up"),
                                   QStringLiteral("バックアップするロゴがありません"));
            }
        }
        if (failed(kind)) {
            exit = Failed;
            r.error(installFailure(kind, outcome[kind], after, reason[kind]));
        }
        QString text;
        if (result[kind] == u"installed")
            text = r.say(QStringLiteral("installed"), QStringLiteral("組み込みました")) +
                   (backupText.isEmpty() ? QString() : QStringLiteral("; ") + backupText);
        else if (result[kind] == u"skipped")
            text = r.say(QStringLiteral("skipped, no data file"), QStringLiteral("データファイル無し"));
        else if (result[kind] == u"failed")
            text = r.say(QStringLiteral("failed"), QStringLiteral("失敗"));
        else if (result[kind] == u"stopped")
            text = r.say(QStringLiteral("not done (stopped)"), QStringLiteral("中止したため未実行"));
        // A kind not asked for has no text and so gets no line, though it is in the JSON object.
        if (!text.isEmpty())
            r.line(QStringLiteral("  %1: %2").arg(kindName(kind), text));
    }
    return finish(exit);
}

QString Cli::installFailure(int kind, InstallOutcome outcome, const InstallFiles& files,
                            const QString& reason) const
{
    const Report& r = report_;
    const QString why = reason.isEmpty() ? r.say(QStringLiteral("the system gave no reason"),
                                                 QStringLiteral("理由は不明です"))
                                         : reason;
    const QString logo = shown(files.installed[kind]);
    switch (outcome) {
    case InstallOutcome::BackupFailed:
        // The backup goes to the program directory: that is where the space or the right is missing.
        return r
            .say(QStringLiteral("the %1 %2 was left as it is: its backup %3 could not be written in the "
                                "program directory %4: %5"),
                 QStringLiteral("%1 %2 は変更していません。そのバックアップ %3 をプログラムディレクトリ %4 "
                                "に書き込めませんでした：%5"))
            .arg(kindName(kind), logo,
                 files.backup[kind].isEmpty() ? logoFileName(kind) : shownProgramFile(files.backup[kind]),
                 programHostDir_, why);
    case InstallOutcome::BackupAppeared:
        return r
            .say(QStringLiteral("the %1 %2 was left as it is: %3"),
                 QStringLiteral("%1 %2 は変更していません：%3"))
            .arg(kindName(kind), logo, why);
    default:
        // The logo's path must begin with its drive letter: for c:\LOGO.SYS, left(1) and at(0)
        // both give C.
        return r
            .say(QStringLiteral("the %1 %2 could not be written on drive %3: (%4): %5"),
                 QStringLiteral("%1 %2 をドライブ %3: （%4）に書き込めませんでした：%5"))
            .arg(kindName(kind), logo, logo.left(1).toUpper(), fileSystem().driveLabel(logo.at(0).toUpper()),
                 why);
    }
}

int Cli::random(const Kinds& kinds, bool named, bool noBackup, bool excludeCurrent)
{
    Report& r = report_;
    const SharedState& s = shared();
    FileSystem& fs = fileSystem();
    QList<int> candidates;
    for (int entry = 1; entry <= s.LogoCount; ++entry) {
        const InstallFiles files = installFiles(s.LogoFiles.at(entry - 1));
        for (int kind : LogoKinds) {
            // One data file among the asked kinds is enough, and the break keeps an entry from
            // being listed twice, which would double its chance. With all kinds asked, an entry
            // that has only a shutdown logo can be drawn; installEntry then skips the other two.
            if (kinds[kind] && fs.canOpen(files.data[kind])) {
                candidates.append(entry);
                break;
            }
        }
    }
    // The start-up logo alone decides, whichever kinds are asked for; if it cannot be read, no
    // entry is dropped.
    if (excludeCurrent) {
        // Every entry whose start-up logo is the one installed, were there two alike.
        if (const std::optional<QByteArray> current = fs.readFile(installedLogoPath(StartUpLogo))) {
            const QList<int> same = entriesWithContent(StartUpLogo, *current);
            candidates.removeIf([&same](int entry) { return same.contains(entry); });
        }
    }
    r.object().insert(QStringLiteral("candidates"), int(candidates.size()));
    if (candidates.isEmpty()) {
        r.error(r.say(QStringLiteral("there is no entry to choose from; nothing was written"),
                      QStringLiteral("選べるロゴがありません。何も書き込んでいません")));
        return Failed;
    }

    QRandomGenerator generator = choosing();
    // bounded leaves out its upper limit: 3 candidates give an index of 0 to 2. It needs at least
    // one, which the check above ensures.
    const int entry = candidates.at(int(generator.bounded(quint32(candidates.size()))));
    return installEntry(entry, kinds, named, noBackup);
}
