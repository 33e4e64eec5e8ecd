// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/Cli.h"
#include "cli/Common.h"

#include "core/FileSystem.h"
#include "core/LogoPaths.h"
#include "core/Settings.h"
#include "core/SharedState.h"

#include <QDir>

using namespace cli;

// Checks the words of the setup command and carries the command out, which ends in the settings
// being written. setupUsage returns the complaint to show, or an empty string when the words are
// acceptable, and changes nothing. setup indexes the words without checking them again, so it
// needs a list that setupUsage has passed. It fills the shared state first, because WriteSettings
// is given no values, and then reports the outcome both as object members and as a line of text.
QString Cli::setupUsage(const QStringList& words, const Report& r)
{
    const QString kinds = r.say(
        QStringLiteral("setup takes the kind of PC: setup dosv, or setup pc98 [DRIVE]"),
        QStringLiteral("setup にはパソコンの種類を指定して下さい: setup dosv 又は setup pc98 [ドライブ]"));
    if (words.isEmpty() || (words.first() != u"dosv" && words.first() != u"pc98"))
        return kinds;
    // The kind itself counts, so pc98 may have two words and dosv one: "dosv c" is refused and the
    // message names "c".
    if (words.size() > (words.first() == u"pc98" ? 2 : 1))
        return r
            .say(QStringLiteral("unexpected %1 after setup %2"),
                 QStringLiteral("setup %2 の後の %1 は不要です"))
            .arg(quoted(words.last()), words.first());
    if (words.size() == 2) {
        QString letter = words.at(1);
        if (letter.endsWith(u':'))
            letter.chop(1);
        // The length is tested before at(0), so ":" alone, which is empty by now, is refused
        // without being indexed. isLetter() also accepts letters such as é, hence the ASCII limit.
        if (letter.size() != 1 || !letter.at(0).isLetter() || letter.at(0).unicode() > 0x7F)
            return r.say(QStringLiteral("setup pc98 takes the boot drive's letter, A to Z"),
                         QStringLiteral("setup pc98 には起動ドライブの文字（A から Z）を指定して下さい"));
    }
    return {};
}

int Cli::setup(const QStringList& words)
{
    // What the first-run window does: its starting values, then the choice, then the five records.
    Report& r = report_;
    SharedState& s = shared();
    const bool pc98 = words.first() == u"pc98";
    s.setBootDrive(QStringLiteral("A"));
    GetWindowsDir();
    s.ReservedSetting = 99;
    s.MachineType = pc98 ? 2 : 1;
    if (!pc98) {
        s.setBootDrive(QStringLiteral("C"));
    } else if (words.size() == 2) {
        // A drive is taken only when it is ready, and written as the window's drive list spells it.
        const QChar letter = words.at(1).at(0).toLower();
        if (!fileSystem().openDirectory(QString(letter.toUpper()) + QStringLiteral(":\\"))) {
            r.error(
                notReady(letter.toUpper(), fileSystem().driveState(letter.toUpper())) +
                r.say(QStringLiteral("; nothing was written"), QStringLiteral("。何も書き込んでいません")));
            return Failed;
        }
        s.setBootDrive(QString(letter));
    }
    const QString settings = QDir(programHostDir_).filePath(SettingsFileName);
    if (!WriteSettings()) {
        r.error(r.say(QStringLiteral("%1 could not be written: check the program directory's permissions"),
                      QStringLiteral(
                          "%1 を書き込めませんでした。プログラムディレクトリの書き込み許可を確かめて下さい"))
                    .arg(settings));
        return Failed;
    }
    r.object().insert(QStringLiteral("machine"), pc98 ? QStringLiteral("pc98") : QStringLiteral("dosv"));
    r.object().insert(QStringLiteral("boot_drive"), s.BootDrive.trimmed());
    r.object().insert(QStringLiteral("windows_dir"), s.WindowsDir);
    r.object().insert(QStringLiteral("settings"), settings);
    r.line(r.say(QStringLiteral("%1 written: %2, boot drive %3:"),
                 QStringLiteral("%1 を書き込みました: %2、起動ドライブ %3:"))
               .arg(settings,
                    pc98 ? r.say(QStringLiteral("NEC PC-98"), QStringLiteral("NEC PC-98"))
                         : r.say(QStringLiteral("DOS/V PC"), QStringLiteral("DOS/V パソコン")),
                    s.BootDrive.toUpper()));
    return Done;
}
