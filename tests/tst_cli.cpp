// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/CliWorld.h"
#include "support/DiskTools.h"
#include "support/Fixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QSet>
#include <QStringEncoder>
#include <QTemporaryFile>
#include <QTest>
#include <QtEndian>

#include <unistd.h>

// zephlogo-cli, the real executable, on worlds of its own: exit status, what it prints, its JSON
// object and the files it leaves. (Disk images and containers: tst_cli_disks.)
class TestCli : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void list_data();
    void list();
    void defaultProgramDirIsTheProgramsOwn();
    void setupWritesWhatTheFirstRunWindowWrites_data();
    void setupWritesWhatTheFirstRunWindowWrites();
    void status_data();
    void status();
    void statusOfWhatCannotBeLookedAt_data();
    void statusOfWhatCannotBeLookedAt();
    void backupsAreShownAsHostPaths_data();
    void backupsAreShownAsHostPaths();
    void install_data();
    void install();
    void randomExcludeCurrentNeverPicksTheInstalledEntry();
    void randomIsSeedable();
    void restore_data();
    void restore();
    void restoreRefusesTheInstalledLogoItself();
    void badInputWritesNothing_data();
    void badInputWritesNothing();
    void languageFollowsTheLocale_data();
    void languageFollowsTheLocale();
    void jsonFields_data();
    void jsonFields();
};

// The two rows differ in the kind of PC, which decides whether the cntlv or the cntln files make
// up the catalogue.
void TestCli::list_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<QStringList>("data"); // per entry: the kinds it has data files for
    QTest::newRow("DOS/V") << DosVSettings
                           << QStringList{u"cntlv01.dat"_qs, u"cntlv02.dat"_qs, u"cntlv03.dat"_qs,
                                          u"cntlv04.dat"_qs, u"cntlv05.dat"_qs, u"cntlv06.dat"_qs}
                           << (Titles + QStringList{QString()})
                           << QStringList{u"sws"_qs, u"sws"_qs, u"sws"_qs, u"sws"_qs, u"sw-"_qs, u"---"_qs};
    // The second line of cntl.ini, 2 here, turns the same world's catalogue to the cntln files.
    QTest::newRow("PC-98") << QByteArray("2\r\n2\r\n99\r\n\"C\"\r\n\"C:\\WINDOWS\"\r\n")
                           << QStringList{u"cntln01.dat"_qs, u"cntln02.dat"_qs, u"cntln03.dat"_qs}
                           << QStringList{u"PC-98 1"_qs, u"PC-98 2"_qs, u"PC-98 3"_qs}
                           << QStringList{u"sws"_qs, u"sws"_qs, u"sws"_qs};
}

// Checks the printed lines and the JSON object against one row, so the two forms of output cannot
// drift apart.
void TestCli::list()
{
    QFETCH(QByteArray, settings);
    QFETCH(QStringList, files);
    QFETCH(QStringList, titles);
    QFETCH(QStringList, data);
    Fixture w;
    makeWorld(w);
    w.write(u"prog/cntl.ini"_qs, settings);

    const Result text = cli(w, {u"list"_qs});
    QCOMPARE(text.exit, 0);
    // Without SkipEmptyParts the newline after the last entry would add an empty piece and spoil
    // the count.
    const QStringList lines = text.out.split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), files.size());
    for (qsizetype i = 0; i < files.size(); ++i) {
        // Entries are numbered from 1. The space after the number keeps 1 from matching a line
        // that starts with 10.
        QVERIFY2(lines[i].startsWith(QString::number(i + 1) + u' '), qPrintable(lines[i]));
        QVERIFY2(lines[i].contains(files[i]), qPrintable(lines[i]));
        // An entry without a title prints "no title" here, but in the JSON below it stays an empty
        // string.
        QVERIFY2(lines[i].contains(titles[i].isEmpty() ? u"no title"_qs : titles[i]), qPrintable(lines[i]));
    }

    const Result json = cli(w, {u"list"_qs, u"--json"_qs});
    QCOMPARE(json.exit, 0);
    QVERIFY(json.out.trimmed().startsWith(u'{')); // the object alone
    const QJsonArray entries = json.json.value(u"entries"_qs).toArray();
    QCOMPARE(entries.size(), files.size());
    for (qsizetype i = 0; i < files.size(); ++i) {
        const QJsonObject entry = entries[i].toObject();
        QCOMPARE(entry.value(u"number"_qs).toInt(), i + 1);
        QCOMPARE(entry.value(u"file"_qs).toString(), files[i]);
        QCOMPARE(entry.value(u"title"_qs).toString(), titles[i]);
        const QJsonObject has = entry.value(u"data"_qs).toObject();
        // The three letters stand for startup, shutting-down and shutdown in that order. Entry 5
        // has "sw-", so true, true and false are expected.
        QCOMPARE(has.value(u"startup"_qs).toBool(), data[i][0] == u's');
        QCOMPARE(has.value(u"shutting-down"_qs).toBool(), data[i][1] == u'w');
        QCOMPARE(has.value(u"shutdown"_qs).toBool(), data[i][2] == u's');
    }
}

// Puts a copy of the executable into the program directory and runs that copy, which then has to
// report the folder it lies in and list the catalogue there.
void TestCli::defaultProgramDirIsTheProgramsOwn()
{
    Fixture w;
    makeWorld(w);
    const QString copy = w.programDir() + u"/zephlogo-cli"_qs;
    QVERIFY(QFile::copy(QStringLiteral(ZEPHLOGO_CLI), copy));
    const Result r = cli(w, {u"list"_qs, u"--json"_qs}, {}, copy);
    QCOMPARE(r.exit, 0);
    // The reported path has its symbolic links resolved, so the expected one must be made
    // canonical as well, or the test would fail under a linked temporary folder.
    QCOMPARE(r.json.value(u"program_dir"_qs).toString(), QFileInfo(w.programDir()).canonicalFilePath());
    QCOMPARE(r.json.value(u"entries"_qs).toArray().size(), Entries);
}

// Status 0 goes with the exact bytes of cntl.ini. Status 1 or 2 goes with an empty column, which
// makes the test expect no file.
void TestCli::setupWritesWhatTheFirstRunWindowWrites_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exit");
    QTest::addColumn<QByteArray>("bytes"); // empty: no cntl.ini is written
    QTest::newRow("DOS/V") << QStringList{u"dosv"_qs} << 0
                           << QByteArray("2\r\n1\r\n99\r\n\"C\"\r\n\"C:\\WINDOWS\"\r\n");
    // Left out, the drive becomes A. The Windows directory is written as C:\WINDOWS whichever boot
    // drive is chosen.
    QTest::newRow("PC-98 without a drive")
        << QStringList{u"pc98"_qs} << 0 << QByteArray("2\r\n2\r\n99\r\n\"A\"\r\n\"C:\\WINDOWS\"\r\n");
    // The colon is dropped and the letter is written small, so D: ends up as "d" in the file.
    QTest::newRow("PC-98 on D:") << QStringList{u"pc98"_qs, u"D:"_qs} << 0
                                 << QByteArray("2\r\n2\r\n99\r\n\"d\"\r\n\"C:\\WINDOWS\"\r\n");
    // The arguments are well formed but the drive is not there, which gives status 1. The rows
    // after this one are wrong in themselves and give 2.
    QTest::newRow("PC-98 on a drive that is not ready")
        << QStringList{u"pc98"_qs, u"Q"_qs} << 1 << QByteArray();
    QTest::newRow("no kind of PC") << QStringList{} << 2 << QByteArray();
    QTest::newRow("another kind") << QStringList{u"amiga"_qs} << 2 << QByteArray();
    QTest::newRow("a drive for DOS/V") << QStringList{u"dosv"_qs, u"D"_qs} << 2 << QByteArray();
    QTest::newRow("no letter") << QStringList{u"pc98"_qs, u"DD"_qs} << 2 << QByteArray();
}

void TestCli::setupWritesWhatTheFirstRunWindowWrites()
{
    // From a terminal, the first run's choice gives the settings file that the window's
    // 完　了 gives, byte for byte; the other commands then work.
    QFETCH(QStringList, args);
    QFETCH(int, exit);
    QFETCH(QByteArray, bytes);
    Fixture w;
    makeWorld(w);
    // Makes D: a ready drive for the row that names it. Q is left unmapped, so its row fails.
    w.mapDrive(u'D');
    // The world comes with a cntl.ini. It has to go, or there would be no first run to test.
    QVERIFY(QFile::remove(w.path(u"prog/cntl.ini"_qs)));
    const Result missing = cli(w, {u"list"_qs});
    QCOMPARE(missing.exit, 1);
    // The first error line must name the command that puts things right, so someone at a terminal
    // can go on without the window.
    QVERIFY2(missing.errLines.value(0).contains(u"zephlogo-cli setup dosv"_qs),
             qPrintable(missing.errLines.join(u'\n')));

    const Result r = cli(w, QStringList{u"setup"_qs} + args);
    QCOMPARE(r.exit, exit);
    // After a refusal cntl.ini must still be absent: the arguments and the drive are checked
    // before a file is made.
    if (bytes.isEmpty()) {
        QVERIFY(!w.exists(u"prog/cntl.ini"_qs));
        QVERIFY(!r.errLines.isEmpty());
        return;
    }
    QCOMPARE(w.read(u"prog/cntl.ini"_qs), bytes);
    QCOMPARE(cli(w, {u"list"_qs}).exit, 0);
    // Run again, it writes the settings anew.
    QCOMPARE(cli(w, {u"setup"_qs, u"dosv"_qs}).exit, 0);
    // After the PC-98 rows this shows a real change, from machine 2 back to 1 and the drive back
    // to C.
    QCOMPARE(w.read(u"prog/cntl.ini"_qs), QByteArray("2\r\n1\r\n99\r\n\"C\"\r\n\"C:\\WINDOWS\"\r\n"));
}

void TestCli::status_data()
{
    // Both rows hold the same drive D and folder C:\OTHER in cntl.ini, so a difference in the boot
    // drive comes from the kind of PC alone.
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QString>("bootDrive");
    QTest::addColumn<int>("startupEntry");
    QTest::addColumn<bool>("pc98");
    // Titles counts from 0 and entries from 1, so a backup with the data of entry 4 is expected
    // under Titles[3].
    QTest::addColumn<QString>("backupTitle");
    // A DOS/V PC boots from C: and its Windows directory is the disk's, whatever cntl.ini holds,
    // as the windows have it at start-up.
    QTest::newRow("DOS/V") << QByteArray("2\r\n1\r\n99\r\n\"D\"\r\n\"C:\\OTHER\"\r\n") << u"C"_qs << 3
                           << false << Titles[3];
    // A PC-98 keeps the boot drive of its settings.
    QTest::newRow("PC-98") << QByteArray("2\r\n2\r\n99\r\n\"D\"\r\n\"C:\\OTHER\"\r\n") << u"D"_qs << 2 << true
                           << u"PC-98 3"_qs;
}

// Builds a disk where the start-up logo is a catalogue entry, the second logo is the old one and
// the third is gone, then checks how status tells these three cases apart.
void TestCli::status()
{
    QFETCH(QByteArray, settings);
    QFETCH(QString, bootDrive);
    QFETCH(int, startupEntry);
    QFETCH(bool, pc98);
    QFETCH(QString, backupTitle);
    Fixture w;
    makeWorld(w);
    w.mapDrive(u'D');
    w.write(u"prog/cntl.ini"_qs, settings);
    // C: gets entry 3 and D: gets PC-98 entry 2, so the entry number that comes back tells which
    // drive was really read.
    w.write(u"prefix/drive_c/LOGO.SYS"_qs, data(3, 0));
    w.write(u"prefix/drive_d/LOGO.SYS"_qs, data(2, 0, true));
    // Leaves one kind without an installed logo, which logos[2] below must report as not found.
    QFile::remove(w.path(Installed[2]));
    if (pc98) {
        // The start-up logo is on D:, a disk of its own, whose backups have a folder of their own.
        w.recordBackupsOf(u'D', u"prog/disks/1"_qs);
        w.write(u"prog/disks/1/logo.sys"_qs, old(0));
    } else {
        w.write(Backups[0], old(0));
    }
    // This logo belongs to the Windows directory on C:, so its backup lies in the usual place in
    // both rows. The start-up backup alone moves to the folder of disk D:.
    w.write(Backups[2], pc98 ? data(3, 2, true) : data(4, 2));

    const Result r = cli(w, {u"status"_qs, u"--json"_qs});
    QCOMPARE(r.exit, 0);
    QCOMPARE(r.json.value(u"boot_drive"_qs).toString(), bootDrive);
    // Neither row expects the C:\OTHER of its settings; the directory found on the disk is
    // reported.
    QCOMPARE(r.json.value(u"windows_dir"_qs).toString(), u"C:\\WINDOWS"_qs);
    QVERIFY(r.json.value(u"boot_drive_ready"_qs).toBool());
    const QJsonArray logos = r.json.value(u"logos"_qs).toArray();
    // The file was written as LOGO.SYS and is reported in small letters, as a DOS path on the boot
    // drive.
    QCOMPARE(logos[0].toObject().value(u"path"_qs).toString(), bootDrive + u":\\logo.sys"_qs);
    QCOMPARE(logos[0].toObject().value(u"entry"_qs).toObject().value(u"number"_qs).toInt(), startupEntry);
    // A logo that matches a catalogue entry is not "own". The flag is meant for a picture that was
    // found but is not in the catalogue, so it is true for logos[1] and false again for logos[2],
    // where nothing was found.
    QVERIFY(!logos[0].toObject().value(u"own"_qs).toBool());
    QVERIFY(logos[1].toObject().value(u"found"_qs).toBool()); // the old one: not in the catalogue
    QVERIFY(logos[1].toObject().value(u"entry"_qs).isNull());
    QVERIFY(logos[1].toObject().value(u"own"_qs).toBool());
    QVERIFY(!logos[2].toObject().value(u"found"_qs).toBool());
    QVERIFY(!logos[2].toObject().value(u"own"_qs).toBool());
    const QJsonArray backups = r.json.value(u"backups"_qs).toArray();
    QVERIFY(backups[0].toObject().value(u"own"_qs).toBool());
    QVERIFY(!backups[1].toObject().value(u"found"_qs).toBool());
    // Backups are matched against the catalogue too, so a backup that holds a catalogue picture
    // carries that entry's title.
    QCOMPARE(backups[2].toObject().value(u"entry"_qs).toObject().value(u"title"_qs).toString(), backupTitle);
    QVERIFY(!backups[2].toObject().value(u"is_installed"_qs).toBool());

    const Result text = cli(w, {u"status"_qs});
    QCOMPARE(text.exit, 0);
    // The plain output has to name the same drive and entry as the JSON above.
    QVERIFY2(text.out.contains(u"Boot drive: "_qs + bootDrive + u':'), qPrintable(text.out));
    QVERIFY2(text.out.contains(u"entry "_qs + QString::number(startupEntry)), qPrintable(text.out));
}

void TestCli::statusOfWhatCannotBeLookedAt_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QString>("missing");      // the drive mapped to nothing
    QTest::addColumn<QList<bool>>("lookedAt"); // each installed logo
    QTest::addColumn<QString>("says");
    const QByteArray dosv = "2\r\n1\r\n99\r\n\"C\"\r\n\"C:\\WINDOWS\"\r\n";
    // With a DOS/V PC the boot drive and the Windows directory are both on C:, so losing that one
    // drive leaves no logo to look at.
    QTest::newRow("boot drive not ready")
        << dosv << u"C"_qs << QList<bool>{false, false, false} << u"boot drive C: is not ready"_qs;
    // A PC-98 boots from D: while its Windows directory is on C:.
    QTest::newRow("the Windows directory's drive not ready")
        << QByteArray("2\r\n2\r\n99\r\n\"D\"\r\n\"C:\\WINDOWS\"\r\n") << u"C"_qs
        << QList<bool>{true, false, false} << u"C:\\WINDOWS"_qs;
}

void TestCli::statusOfWhatCannotBeLookedAt()
{
    // A logo on a drive that is not ready was not looked for: it is never said to be missing,
    // and the run fails, so that a script cannot take it for a disk without logos.
    QFETCH(QByteArray, settings);
    QFETCH(QString, missing);
    QFETCH(QList<bool>, lookedAt);
    QFETCH(QString, says);
    Fixture w;
    makeWorld(w);
    w.mapDrive(u'D');
    w.write(u"prog/cntl.ini"_qs, settings);
    // The drive stays in the map but points to a folder that does not exist, as with a disk that
    // was taken out.
    w.mapDriveTo(missing.at(0), w.path(u"prefix/unplugged"_qs));

    const Result r = cli(w, {u"status"_qs, u"--json"_qs});
    QCOMPARE(r.exit, 1);
    // The first error line has to name what is missing. The JSON object is still printed in full
    // beside the failing status.
    QVERIFY2(!r.errLines.isEmpty() && r.errLines.first().contains(says), qPrintable(r.errLines.join(u'\n')));
    const QJsonArray logos = r.json.value(u"logos"_qs).toArray();
    for (int kind = 0; kind < 3; ++kind)
        QCOMPARE(logos[kind].toObject().value(u"looked_at"_qs).toBool(), lookedAt[kind]);

    const Result text = cli(w, {u"status"_qs});
    QCOMPARE(text.exit, 1);
    const qsizetype installed = text.out.indexOf(u"Installed logos:"_qs);
    // Cuts the text down to the part between the two headings, since the backups below may rightly
    // be reported as not found.
    const QString logoLines = text.out.mid(installed, text.out.indexOf(u"Backups:"_qs) - installed);
    // The number of "not looked at" lines must equal the number of false values: three in the
    // first row, two in the second.
    QVERIFY2(logoLines.count(u"not looked at: "_qs) == lookedAt.count(false), qPrintable(text.out));
    // "not found" is allowed only if at least one logo was looked at. In the second row that is
    // the start-up logo on D:.
    QVERIFY2(!logoLines.contains(u"not found"_qs) || lookedAt.contains(true), qPrintable(text.out));
}

// The rows change which drives reach the program directory. The expected path is the same host
// path in the three of them.
void TestCli::backupsAreShownAsHostPaths_data()
{
    QTest::addColumn<QString>("drives");
    QTest::newRow("drive map, program directory on no drive") << u"map"_qs;
    QTest::newRow("no drive map, the disk given") << u"none"_qs;
    QTest::newRow("program directory on drive E:") << u"covered"_qs;
}

void TestCli::backupsAreShownAsHostPaths()
{
    // The program directory's files are the user's host files, whatever drive covers them.
    QFETCH(QString, drives);
    Fixture w;
    makeWorld(w);
    w.write(Backups[0], old(0));
    QStringList args{u"status"_qs};
    if (drives == u"none") {
        // The image has to be made while the world is whole; then the drive map is removed and the
        // disk is named on the command line instead.
        QVERIFY(!makeDisk(w).isEmpty());
        QVERIFY(QDir(w.dosdevices()).removeRecursively());
        args << u"--disk"_qs << u"win95.img"_qs;
    } else if (drives == u"covered") {
        // E: covers the root of the world and so the program directory in it. The backup could be
        // written as an E: path, and must not be.
        w.mapDriveTo(u'E', w.root());
    }
    // The program reports canonical paths, so the expected path is built from the resolved
    // directory.
    const QString expected = QFileInfo(w.programDir()).canonicalFilePath() + u"/logo.sys"_qs;
    const Result json = cli(w, args + QStringList{u"--json"_qs});
    QCOMPARE(json.exit, 0);
    const QJsonArray backups = json.json.value(u"backups"_qs).toArray();
    QCOMPARE(backups[0].toObject().value(u"path"_qs).toString(), expected);
    QCOMPARE(backups[1].toObject().value(u"path"_qs).toString(),
             QFileInfo(w.programDir()).canonicalFilePath() + u"/logow.sys"_qs);
    const Result text = cli(w, args);
    QVERIFY2(text.out.contains(expected + u": "_qs), qPrintable(text.out));
    // A path that went through a drive would begin with a letter such as Z: or E:, so both
    // spellings are ruled out.
    QVERIFY2(!text.out.contains(u"Z:\\"_qs) && !text.out.contains(u"E:\\"_qs), qPrintable(text.out));
}

// The codes are read by position: start-up, shutting-down, shutdown. "2o2" means entry 2 in the
// first and last place and the old logo left in the middle.
void TestCli::install_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("exit");
    // Per kind: the entry whose data is installed, or 'o' the old logo; for backups 'o' the old
    // logo, 'p' the earlier backup, '-' none.
    QTest::addColumn<QString>("installed");
    QTest::addColumn<QString>("backups");
    QTest::addColumn<QString>("results");
    QTest::addColumn<QString>("backupResults");

    QTest::newRow("by number, backups taken")
        << QStringList{u"2"_qs} << QString() << 0 << u"222"_qs << u"ooo"_qs
        << u"installed,installed,installed"_qs << u"taken,taken,taken"_qs;
    QTest::newRow("by title") << QStringList{Titles[2]} << QString() << 0 << u"333"_qs << u"ooo"_qs
                              << u"installed,installed,installed"_qs << u"taken,taken,taken"_qs;
    // The name is given in capitals while the file on disk is cntlv04.dat, so case must not matter
    // in the lookup.
    QTest::newRow("by catalogue file")
        << QStringList{u"CNTLV04.DAT"_qs} << QString() << 0 << u"444"_qs << u"ooo"_qs
        << u"installed,installed,installed"_qs << u"taken,taken,taken"_qs;
    QTest::newRow("by catalogue file, without .dat")
        << QStringList{u"cntlv04"_qs} << QString() << 0 << u"444"_qs << u"ooo"_qs
        << u"installed,installed,installed"_qs << u"taken,taken,taken"_qs;
    // The start-up logo is still replaced, but its backup stays the earlier picture and is
    // reported as "kept"; the two other kinds get new backups.
    QTest::newRow("an earlier backup is never overwritten")
        << QStringList{u"2"_qs} << u"backup"_qs << 0 << u"222"_qs << u"poo"_qs
        << u"installed,installed,installed"_qs << u"kept,taken,taken"_qs;
    QTest::newRow("--no-backup") << QStringList{u"2"_qs, u"--no-backup"_qs} << QString() << 0 << u"222"_qs
                                 << u"---"_qs << u"installed,installed,installed"_qs << u"off,off,off"_qs;
    // Takes --only in both spellings, apart and with =, and adds the two up. The kind left out
    // keeps its logo, gets no backup and has null as its backup result.
    QTest::newRow("--only, twice") << QStringList{u"2"_qs, u"--only"_qs, u"shutdown"_qs, u"--only=startup"_qs}
                                   << QString() << 0 << u"2o2"_qs << u"o-o"_qs
                                   << u"installed,not_asked,installed"_qs << u"taken,null,taken"_qs;
    // Entry 5 has no shutdown data. Since that kind was not asked for by name, it is passed over
    // with status 0, and its old logo needs no backup.
    QTest::newRow("a missing data file is skipped")
        << QStringList{u"5"_qs} << QString() << 0 << u"55o"_qs << u"oo-"_qs
        << u"installed,installed,skipped"_qs << u"taken,taken,null"_qs;
    // The same gap is an error once the kind is named, yet the start-up logo is still installed.
    // Kinds are treated one by one, not as all or nothing.
    QTest::newRow("a missing data file asked for by name")
        << QStringList{u"5"_qs, u"--only"_qs, u"startup,shutdown"_qs} << QString() << 1 << u"5oo"_qs
        << u"o--"_qs << u"installed,not_asked,skipped"_qs << u"taken,null,null"_qs;
    // With no logow.sys on the disk there is nothing to save, so the backup result is "none" and
    // the install itself goes ahead.
    QTest::newRow("nothing installed, nothing to back up")
        << QStringList{u"2"_qs} << u"no-logow"_qs << 0 << u"222"_qs << u"o-o"_qs
        << u"installed,installed,installed"_qs << u"taken,none,taken"_qs;
    // The backup of the failing kind is there as well, which shows that it is taken before the
    // logo is written.
    QTest::newRow("a kind that fails, the others done")
        << QStringList{u"2"_qs} << u"read-only-logos"_qs << 1 << u"22o"_qs << u"ooo"_qs
        << u"installed,installed,failed"_qs << u"taken,taken,taken"_qs;
}

// Prepares the world named by setup, runs one install and compares the exit status, the JSON and
// the files of the three kinds with the row.
void TestCli::install()
{
    QFETCH(QStringList, args);
    QFETCH(QString, setup);
    QFETCH(int, exit);
    QFETCH(QString, installed);
    QFETCH(QString, backups);
    QFETCH(QString, results);
    QFETCH(QString, backupResults);
    Fixture w;
    makeWorld(w);
    // A picture of its own, so that an earlier backup which was kept can be told from one taken
    // anew of the old logo.
    const QByteArray earlier = bmp(Qt::darkMagenta);
    if (setup == u"backup")
        w.write(Backups[0], earlier);
    if (setup == u"no-logow")
        QVERIFY(QFile::remove(w.path(Installed[1])));
    if (setup == u"read-only-logos")
        QVERIFY(QFile::setPermissions(w.path(Installed[2]), QFile::ReadOwner));

    const Result r = cli(w, QStringList{u"install"_qs, u"--json"_qs} + args);
    QCOMPARE(r.exit, exit);
    // The JSON repeats the exit status of the process, and the two must agree.
    QCOMPARE(r.json.value(u"exit"_qs).toInt(), exit);
    QCOMPARE(jsonKinds(r.json, u"result"_qs).join(u','), results);
    QCOMPARE(jsonKinds(r.json, u"backup"_qs).join(u','), backupResults);
    for (int k = 0; k < 3; ++k) {
        // An o asks for the old bytes. A digit names the entry, so "55o" compares kind 1 with the
        // data of entry 5 for that kind.
        const QChar want = installed[k];
        if (want == u'o')
            QCOMPARE(w.read(Installed[k]), setup == u"no-logow" && k == 1 ? QByteArray() : old(k));
        else
            QCOMPARE(readInstalled(w, k), data(want.digitValue(), k));
        const QChar backup = backups[k];
        // A dash means that the backup file must not exist at all, not merely that it is empty.
        QCOMPARE(w.exists(Backups[k]), backup != u'-');
        if (backup == u'o')
            QCOMPARE(w.read(Backups[k]), old(k));
        if (backup == u'p')
            QCOMPARE(w.read(Backups[k]), earlier);
    }
    // One line for what failed, or a note for a kind skipped unasked; nothing else.
    QCOMPARE(r.json.value(u"errors"_qs).toArray().size(), exit == 0 ? 0 : 1);
    // A skipped kind with status 0 prints one line while the errors array stays empty: a note is
    // no error. With status 1 there is one line and one error.
    QCOMPARE(r.errLines.size(), exit != 0 || results.contains(u"skipped"_qs) ? 1 : 0);
    if (exit == 0 && !r.errLines.isEmpty())
        QVERIFY2(r.errLines.first().contains(u"skipped"_qs), qPrintable(r.errLines.first()));
    // The message must name the kind that failed, because the other two were installed.
    if (setup == u"read-only-logos")
        QVERIFY2(r.errLines.first().contains(u"shutdown logo"_qs), qPrintable(r.errLines.first()));
}

// Runs random many times on one world, so each run starts from the logo that the run before it
// installed.
void TestCli::randomExcludeCurrentNeverPicksTheInstalledEntry()
{
    Fixture w;
    makeWorld(w);
    // Entry 4 shows the same start-up logo as entry 2: with 2 installed, neither is "another".
    w.write(u"prog/datav04.dat"_qs, data(2, 0));
    w.write(Installed[0], data(2, 0));
    // Entry 2 is installed for this first run. That makes its count of candidates predictable; for
    // later runs the count depends on the last pick.
    const Result first =
        cli(w, {u"random"_qs, u"--exclude-current"_qs, u"--json"_qs}, {u"ZEPHLOGO_CLI_SEED=1"_qs});
    QCOMPARE(first.exit, 0);
    QCOMPARE(first.json.value(u"candidates"_qs).toInt(), 3); // 1, 3, 5; 6 has no data files

    QSet<int> picked;
    // Thirty-nine fixed seeds, one run each. The results are repeatable, yet there are enough of
    // them to reach the five usable entries.
    for (int seed = 2; seed <= 40; ++seed) {
        // Read anew before each run, because the current logo is whatever the last run chose.
        const QByteArray before = w.read(Installed[0]);
        const Result r = cli(w, {u"random"_qs, u"--exclude-current"_qs, u"--json"_qs},
                             {u"ZEPHLOGO_CLI_SEED="_qs + QString::number(seed)});
        QCOMPARE(r.exit, 0);
        const int entry = r.json.value(u"entry"_qs).toObject().value(u"number"_qs).toInt();
        QVERIFY2(entry >= 1 && entry <= 5, qPrintable(QString::number(entry)));
        // Compares pictures and not entry numbers. A pick of 4 while 2 is installed has another
        // number but the same bytes, and would fail here.
        QVERIFY2(w.read(Installed[0]) != before, qPrintable(u"seed %1 kept the start-up logo"_qs.arg(seed)));
        // Ties the reported entry to the disk: the installed bytes must be the start-up data of
        // the entry that the JSON names.
        QCOMPARE(w.read(Installed[0]), w.read(u"prog/datav"_qs + two(entry) + u".dat"_qs));
        picked.insert(entry);
    }
    QCOMPARE(picked.size(), 5);               // chance, not always the same one
    QCOMPARE(w.read(Backups[0]), data(2, 0)); // taken once, then kept
}

void TestCli::randomIsSeedable()
{
    Fixture w;
    makeWorld(w);
    QList<int> picks;
    for (int round = 0; round < 2; ++round) {
        // Puts the old logos back, so both rounds start from the same installed files and the seed
        // alone decides the pick.
        for (int k = 0; k < 3; ++k)
            w.write(Installed[k], old(k));
        const Result r = cli(w, {u"random"_qs, u"--json"_qs}, {u"ZEPHLOGO_CLI_SEED=12345"_qs});
        QCOMPARE(r.exit, 0);
        // Entry 6 has no data files, so five of the six entries can be drawn when the current one
        // is not excluded.
        QCOMPARE(r.json.value(u"candidates"_qs).toInt(), 5);
        picks.append(r.json.value(u"entry"_qs).toObject().value(u"number"_qs).toInt());
    }
    // Equal seeds must give equal picks. Which entry it is does not matter here.
    QCOMPARE(picks[0], picks[1]);
}

void TestCli::restore_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("exit");
    QTest::addColumn<QString>("installed"); // per kind: 'b' the backup, '2' left as it was
    QTest::addColumn<QString>("results");
    QTest::newRow("all") << QStringList{} << QString() << 0 << u"bbb"_qs << u"restored,restored,restored"_qs;
    // The kinds are named in reverse, but the results come back in the fixed order of kinds.
    QTest::newRow("by kind") << QStringList{u"shutdown"_qs, u"startup"_qs} << QString() << 0 << u"b2b"_qs
                             << u"restored,not_asked,restored"_qs;
    // Nobody asked for the missing kind by name, so it is passed over with status 0. The next row
    // names it and gets 1, though the start-up logo is still restored.
    QTest::newRow("a kind without a backup is left")
        << QStringList{} << u"no-logow-backup"_qs << 0 << u"b2b"_qs << u"restored,no_backup,restored"_qs;
    QTest::newRow("a kind without a backup asked for by name")
        << QStringList{u"startup"_qs, u"shutting-down"_qs} << u"no-logow-backup"_qs << 1 << u"b22"_qs
        << u"restored,no_backup,not_asked"_qs;
    // With nothing restored the run fails, even though no kind was named.
    QTest::newRow("no backups at all")
        << QStringList{} << u"no-backups"_qs << 1 << u"222"_qs << u"no_backup,no_backup,no_backup"_qs;
}

// Installs entry 2 for the three kinds and puts the old logos in as backups, so a look at the
// installed bytes tells a restored kind from an untouched one.
void TestCli::restore()
{
    QFETCH(QStringList, args);
    QFETCH(QString, setup);
    QFETCH(int, exit);
    QFETCH(QString, installed);
    QFETCH(QString, results);
    Fixture w;
    makeWorld(w);
    for (int k = 0; k < 3; ++k) {
        w.write(Installed[k], data(2, k));
        // The backup of kind 1 is left out in one setup and the three of them in the other; the
        // remaining rows have the full set.
        if (setup != u"no-backups" && !(setup == u"no-logow-backup" && k == 1))
            w.write(Backups[k], old(k));
    }
    const Result r = cli(w, QStringList{u"restore"_qs, u"--json"_qs} + args);
    QCOMPARE(r.exit, exit);
    QCOMPARE(jsonKinds(r.json, u"result"_qs).join(u','), results);
    for (int k = 0; k < 3; ++k)
        QCOMPARE(w.read(Installed[k]), installed[k] == u'b' ? old(k) : data(2, k));
    // One line of error is printed even when three kinds lack a backup.
    if (exit != 0)
        QCOMPARE(r.errLines.size(), 1);
}

void TestCli::restoreRefusesTheInstalledLogoItself()
{
    // The program directory is the Windows directory: its logow.sys is no backup.
    Fixture w;
    makeWorld(w);
    const QString windows = w.path(u"prefix/drive_c/WINDOWS"_qs);
    // QFile::copy does not overwrite, so the check also fails if a program file has the name of
    // something already in the Windows directory. The logow.sys there remains the installed one.
    for (const QString& name : QDir(w.programDir()).entryList(QDir::Files))
        QVERIFY(QFile::copy(w.programDir() + u'/' + name, windows + u'/' + name));
    // Taken before the status call, so the comparison at the end covers both commands.
    const auto before = snapshot(w);

    const Result status = cli(w, {u"--program-dir"_qs, windows, u"status"_qs, u"--json"_qs});
    QCOMPARE(status.exit, 0);
    // Index 1 is logow.sys. Here its backup path and its installed path are the same file, and
    // status has to say so.
    QVERIFY(status.json.value(u"backups"_qs).toArray()[1].toObject().value(u"is_installed"_qs).toBool());

    const Result r = cli(w, {u"--program-dir"_qs, windows, u"restore"_qs, u"shutting-down"_qs, u"--json"_qs});
    QCOMPARE(r.exit, 1);
    // Copying the file onto itself would restore nothing, so this kind gets a result of its own
    // instead of "restored".
    QCOMPARE(jsonKinds(r.json, u"result"_qs).join(u','), u"not_asked,is_installed,not_asked"_qs);
    QCOMPARE(r.errLines.size(), 1);
    QVERIFY2(r.errLines.first().contains(u"installed logo itself"_qs), qPrintable(r.errLines.first()));
    QCOMPARE(snapshot(w), before);
}

// Status 2 is for a mistake on the command line and 1 mostly for a world that is not fit for the
// command. The last column holds a piece of text that the error line must contain.
void TestCli::badInputWritesNothing_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("exit");
    QTest::addColumn<QString>("says");
    // A sound command that the rows below add to, so that what goes wrong comes from the added
    // option or the setup.
    const QStringList install2 = {u"install"_qs, u"2"_qs};
    QTest::newRow("unknown title") << QStringList{u"install"_qs, u"霧の港"_qs} << QString() << 2
                                   << u"霧の港"_qs;
    QTest::newRow("number past the catalogue")
        << QStringList{u"install"_qs, u"7"_qs} << QString() << 2 << u"no entry 7"_qs;
    QTest::newRow("number 0") << QStringList{u"install"_qs, u"0"_qs} << QString() << 2 << u"no entry 0"_qs;
    QTest::newRow("no entry") << QStringList{u"install"_qs} << QString() << 2 << u"needs an entry"_qs;
    // The message must quote the surplus entry, 3, and not the one that could have been used.
    QTest::newRow("two entries") << QStringList{u"install"_qs, u"2"_qs, u"3"_qs} << QString() << 2
                                 << u"\"3\""_qs;
    QTest::newRow("unknown kind") << (install2 + QStringList{u"--only"_qs, u"startup,splash"_qs}) << QString()
                                  << 2 << u"\"splash\""_qs;
    // The first kind is valid and has a backup, so this also shows that the whole list is checked
    // before a logo is restored.
    QTest::newRow("unknown kind to restore")
        << QStringList{u"restore"_qs, u"startup"_qs, u"splash"_qs} << u"backups"_qs << 2 << u"\"splash\""_qs;
    QTest::newRow("unknown command") << QStringList{u"instal"_qs, u"2"_qs} << QString() << 2
                                     << u"\"instal\""_qs;
    QTest::newRow("no command") << QStringList{} << QString() << 2 << u"no command"_qs;
    QTest::newRow("unknown option") << (install2 + QStringList{u"--force"_qs}) << QString() << 2
                                    << u"--force"_qs;
    QTest::newRow("another command's option")
        << (install2 + QStringList{u"--exclude-current"_qs}) << QString() << 2 << u"--exclude-current"_qs;
    // The option exists but belongs to another command. It has to be refused, not silently
    // ignored.
    QTest::newRow("install's option to status") << QStringList{u"status"_qs, u"--only"_qs, u"startup"_qs}
                                                << QString() << 2 << u"--only does not go with status"_qs;
    QTest::newRow("restore's option to install") << (install2 + QStringList{u"--unrecorded"_qs}) << QString()
                                                 << 2 << u"--unrecorded does not go with install"_qs;
    QTest::newRow("install's option to setup") << QStringList{u"setup"_qs, u"dosv"_qs, u"--no-backup"_qs}
                                               << QString() << 2 << u"--no-backup does not go with setup"_qs;
    QTest::newRow("no program directory")
        << (QStringList{u"--program-dir"_qs, u"@root/nowhere"_qs} + install2) << QString() << 1
        << u"nowhere"_qs;
    QTest::newRow("no cntl.ini") << install2 << u"no-settings"_qs << 1 << u"start zephlogo once"_qs;
    QTest::newRow("cntl.ini of another version")
        << install2 << u"settings-v3"_qs << 1 << u"not a settings file"_qs;
    QTest::newRow("cntl.ini of random bytes")
        << install2 << u"settings-garbage"_qs << 1 << u"not a settings file"_qs;
    QTest::newRow("cntl.ini a folder") << install2 << u"settings-folder"_qs << 1 << u"cntl.ini"_qs;
    // Root can read a file whatever its permissions, so for root this setup would not fail and the
    // row is left out.
    if (::geteuid() != 0)
        QTest::newRow("cntl.ini unreadable")
            << install2 << u"settings-unreadable"_qs << 1 << u"cannot be read"_qs;
    QTest::newRow("boot drive not ready")
        << install2 << u"c-missing"_qs << 1 << u"boot drive C: is not ready"_qs;
    // The same setup as the row above with another piece of text: one line has to carry both the
    // drive and the reason.
    QTest::newRow("boot drive not ready: its target is missing")
        << install2 << u"c-missing"_qs << 1 << u"unplugged, which does not exist"_qs;
    QTest::newRow("boot drive not ready: not in the drive map")
        << install2 << u"c-unmapped"_qs << 1 << u"drive C: is not in the drive map"_qs;
    QTest::newRow("boot drive not ready: no drive map at all")
        << install2 << u"no-drive-map"_qs << 1 << u"there is no drive map"_qs;
    QTest::newRow("--drive without --disk") << (install2 + QStringList{u"--drive"_qs, u"D"_qs}) << QString()
                                            << 2 << u"--drive goes with --disk"_qs;
    // The disk given here exists, so the drive letter is the one thing wrong.
    QTest::newRow("--drive not a letter")
        << (install2 + QStringList{u"--drive"_qs, u"7"_qs, u"--disk"_qs, u"@root/prefix/drive_c"_qs})
        << QString() << 2 << u"drive letter"_qs;
    // A --disk path that does not exist counts as a mistake in the arguments and gives 2, while a
    // missing program directory gives 1.
    QTest::newRow("--disk missing") << (install2 + QStringList{u"--disk"_qs, u"@root/win98.img"_qs})
                                    << QString() << 2 << u"win98.img given with --disk does not exist"_qs;
    // The backups are in place in this setup, so the drive is what stops the restore, not a lack
    // of something to restore.
    QTest::newRow("boot drive not ready, restore")
        << QStringList{u"restore"_qs} << u"c-missing-backups"_qs << 1 << u"boot drive C: is not ready"_qs;
    QTest::newRow("PC-98 boot drive not ready") << QStringList{u"install"_qs, u"1"_qs} << u"pc98-d-missing"_qs
                                                << 1 << u"boot drive D: is not ready"_qs;
    QTest::newRow("no Windows directory") << install2 << u"no-windows"_qs << 1 << u"no Windows directory"_qs;
    // One entry is left and its start-up logo is installed, so leaving out the current one brings
    // the candidates to zero.
    QTest::newRow("nothing else to choose") << QStringList{u"random"_qs, u"--exclude-current"_qs}
                                            << u"one-entry-installed"_qs << 1 << u"no entry to choose"_qs;
    QTest::newRow("entry without any data file")
        << QStringList{u"install"_qs, u"6"_qs} << QString() << 1 << u"none of the logos"_qs;
}

// Spoils the world as setup says, then runs the command without and with --json. Both runs must
// fail alike and leave the files as they were.
void TestCli::badInputWritesNothing()
{
    QFETCH(QStringList, args);
    QFETCH(QString, setup);
    QFETCH(int, exit);
    QFETCH(QString, says);
    Fixture w;
    makeWorld(w);
    const QString settings = w.path(u"prog/cntl.ini"_qs);
    if (setup == u"backups" || setup == u"c-missing-backups") {
        for (int k = 0; k < 3; ++k)
            w.write(Backups[k], data(1, k));
    }
    if (setup == u"no-settings")
        QVERIFY(QFile::remove(settings));
    if (setup == u"settings-v3")
        w.write(u"prog/cntl.ini"_qs, "3\r\n1\r\n99\r\n\"C\"\r\n\"C:\\WINDOWS\"\r\n");
    if (setup == u"settings-garbage")
        w.write(u"prog/cntl.ini"_qs, QByteArray::fromHex("9a0b7cff00e3123456"));
    // A folder takes the place of the file, so the path exists but cannot be read as settings.
    if (setup == u"settings-folder") {
        QVERIFY(QFile::remove(settings));
        QVERIFY(QDir().mkdir(settings));
    }
    if (setup == u"settings-unreadable")
        QVERIFY(QFile::setPermissions(settings, QFileDevice::Permissions()));
    // Matches the setup with backups as well, since both names begin with c-missing.
    if (setup.startsWith(u"c-missing"))
        w.mapDriveTo(u'C', w.path(u"prefix/unplugged"_qs));
    // Removes the entry for C: from the map, whereas the setup above keeps the entry and breaks
    // its target.
    if (setup == u"c-unmapped")
        QVERIFY(QFile::remove(w.path(u"prefix/dosdevices/c:"_qs)));
    if (setup == u"no-drive-map")
        QVERIFY(QDir(w.dosdevices()).removeRecursively());
    if (setup == u"pc98-d-missing") {
        w.write(u"prog/cntl.ini"_qs, "2\r\n2\r\n99\r\n\"D\"\r\n\"C:\\WINDOWS\"\r\n");
        w.mapDriveTo(u'D', w.path(u"prefix/no-disk"_qs));
    }
    if (setup == u"no-windows") {
        QVERIFY(QDir(w.path(u"prefix/drive_c/WINDOWS"_qs)).removeRecursively());
        // On a Windows 95 disk MSDOS.SYS names the Windows directory, so it is removed together
        // with the folder.
        QVERIFY(QFile::remove(w.path(u"prefix/drive_c/MSDOS.SYS"_qs)));
    }
    if (setup == u"one-entry-installed") {
        // Deletes the catalogue files from entry 2 on, which leaves entry 1 alone. Its start-up
        // data is installed next.
        for (int e = 2; e <= Entries; ++e)
            QVERIFY(QFile::remove(w.path(u"prog/cntlv"_qs + two(e) + u".dat"_qs)));
        w.write(Installed[0], data(1, 0));
    }
    // Has to come after the setup, so that a difference later on can only be the work of the
    // commands run below.
    const auto before = snapshot(w);

    const Result r = cli(w, args);
    QCOMPARE(r.exit, exit);
    // Without --json the output stays empty on failure, so a script that reads it gets nothing to
    // mistake for a result.
    QVERIFY(r.out.isEmpty());
    QCOMPARE(r.errLines.size(), 1);
    QVERIFY2(r.errLines.first().contains(says), qPrintable(r.errLines.first()));
    QVERIFY(r.errLines.first().startsWith(u"zephlogo-cli: "_qs));
    QCOMPARE(snapshot(w), before);

    // The first run left the world unchanged, so this one starts from the same state and can be
    // held to the same outcome.
    const Result json = cli(w, args + QStringList{u"--json"_qs});
    QCOMPARE(json.exit, exit);
    QCOMPARE(json.json.value(u"exit"_qs).toInt(), exit);
    const QJsonArray errors = json.json.value(u"errors"_qs).toArray();
    QCOMPARE(errors.size(), 1);
    QVERIFY(errors.first().toString().contains(says));
    // --json adds the object to the output but must not change the error lines.
    QCOMPARE(json.errLines, r.errLines);
    QCOMPARE(snapshot(w), before);
}

void TestCli::languageFollowsTheLocale_data()
{
    QTest::addColumn<QStringList>("env");
    QTest::addColumn<bool>("japanese");
    QTest::newRow("LC_ALL") << QStringList{u"LC_ALL=ja_JP.UTF-8"_qs} << true;
    // An empty LC_ALL counts as not set, so LC_MESSAGES decides, and it goes before the English
    // LANG.
    QTest::newRow("LC_MESSAGES") << QStringList{u"LC_ALL="_qs, u"LC_MESSAGES=ja_JP.UTF-8"_qs,
                                                u"LANG=en_GB.UTF-8"_qs}
                                 << true;
    QTest::newRow("LANG") << QStringList{u"LC_ALL="_qs, u"LANG=ja_JP.UTF-8"_qs} << true;
    // LC_ALL has a value here, if only C, so the Japanese LANG is not consulted.
    QTest::newRow("LC_ALL before LANG") << QStringList{u"LC_ALL=C"_qs, u"LANG=ja_JP.UTF-8"_qs} << false;
    QTest::newRow("English") << QStringList{u"LC_ALL="_qs, u"LANG=en_US.UTF-8"_qs} << false;
    QTest::newRow("no locale") << QStringList{u"LC_ALL="_qs} << false;
}

// Checks one phrase each from a listing, an install and an error, since the three kinds of output
// must follow the same language.
void TestCli::languageFollowsTheLocale()
{
    QFETCH(QStringList, env);
    QFETCH(bool, japanese);
    Fixture w;
    makeWorld(w);
    const Result list = cli(w, {u"list"_qs}, env);
    QCOMPARE(list.exit, 0);
    QVERIFY2(list.out.contains(japanese ? u"タイトル無し"_qs : u"no title"_qs), qPrintable(list.out));
    const Result install = cli(w, {u"install"_qs, u"2"_qs}, env);
    QCOMPARE(install.exit, 0);
    QVERIFY2(install.out.contains(japanese ? u"起動ロゴ: 組み込みました"_qs : u"start-up logo: installed"_qs),
             qPrintable(install.out));

    // Comes last, because the list and install runs above need the settings.
    QVERIFY(QFile::remove(w.path(u"prog/cntl.ini"_qs)));
    const Result missing = cli(w, {u"status"_qs}, env);
    QCOMPARE(missing.exit, 1);
    QCOMPARE(missing.errLines.size(), 1);
    QVERIFY2(missing.errLines.first().contains(japanese ? u"zephlogo を一度起動して"_qs
                                                        : u"start zephlogo once"_qs),
             qPrintable(missing.errLines.first()));
}

// Sets down the exact field names of each command's JSON, which scripts depend on. The field lists
// need no order, as both sides are sorted before they are compared.
void TestCli::jsonFields_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QString>("array");
    QTest::addColumn<QStringList>("itemFields");
    // Fields shared by the commands that get as far as the settings. The usage error at the end of
    // the table lacks four of them.
    const QStringList common = {u"boot_drive"_qs, u"command"_qs,     u"errors"_qs,     u"exit"_qs,
                                u"machine"_qs,    u"program_dir"_qs, u"windows_dir"_qs};
    QTest::newRow("list") << QStringList{u"list"_qs} << (common + QStringList{u"entries"_qs}) << u"entries"_qs
                          << QStringList{u"data"_qs, u"file"_qs, u"number"_qs, u"title"_qs};
    QTest::newRow("status") << QStringList{u"status"_qs}
                            << (common + QStringList{u"backups"_qs, u"boot_drive_ready"_qs,
                                                     u"boot_drive_reason"_qs, u"boot_drive_dependants"_qs,
                                                     u"boot_drive_in_use"_qs, u"boot_drive_looked_in"_qs,
                                                     u"boot_drive_device"_qs, u"logos"_qs, u"rotation"_qs,
                                                     u"windows_dir_found"_qs, u"windows_dir_reason"_qs,
                                                     u"windows_dir_dependants"_qs, u"windows_dir_in_use"_qs,
                                                     u"windows_dir_looked_in"_qs})
                            << u"logos"_qs << QStringList{u"entry"_qs,     u"found"_qs, u"kind"_qs,
                                                          u"looked_at"_qs, u"own"_qs,   u"path"_qs};
    // The same command and top-level fields as the row above, but this one looks into the backups,
    // whose items also have disk, is_installed and recorded.
    QTest::newRow("status backups")
        << QStringList{u"status"_qs}
        << (common + QStringList{u"backups"_qs, u"boot_drive_ready"_qs, u"boot_drive_reason"_qs,
                                 u"boot_drive_dependants"_qs, u"boot_drive_in_use"_qs,
                                 u"boot_drive_looked_in"_qs, u"boot_drive_device"_qs, u"logos"_qs,
                                 u"rotation"_qs, u"windows_dir_found"_qs, u"windows_dir_reason"_qs,
                                 u"windows_dir_dependants"_qs, u"windows_dir_in_use"_qs,
                                 u"windows_dir_looked_in"_qs})
        << u"backups"_qs
        << QStringList{u"disk"_qs, u"entry"_qs, u"found"_qs, u"is_installed"_qs, u"looked_at"_qs,
                       u"kind"_qs, u"own"_qs,   u"path"_qs,  u"recorded"_qs};
    QTest::newRow("backups") << QStringList{u"backups"_qs} << (common + QStringList{u"places"_qs})
                             << u"places"_qs
                             << QStringList{u"backups"_qs, u"current"_qs, u"disk"_qs, u"folder"_qs,
                                            u"main"_qs};
    // Shared by install and random. The items of restore have the same fields but for backup.
    const QStringList installKinds = {u"backup"_qs, u"kind"_qs, u"path"_qs, u"reason"_qs, u"result"_qs};
    QTest::newRow("install") << QStringList{u"install"_qs, u"2"_qs}
                             << (common + QStringList{u"entry"_qs, u"kinds"_qs}) << u"kinds"_qs
                             << installKinds;
    QTest::newRow("random") << QStringList{u"random"_qs}
                            << (common + QStringList{u"candidates"_qs, u"entry"_qs, u"kinds"_qs})
                            << u"kinds"_qs << installKinds;
    QTest::newRow("restore") << QStringList{u"restore"_qs} << (common + QStringList{u"kinds"_qs})
                             << u"kinds"_qs
                             << QStringList{u"kind"_qs, u"path"_qs, u"reason"_qs, u"result"_qs};
    // An unknown command stops before the settings are read, so no machine or directory is
    // reported. With no array name the test skips the item check.
    QTest::newRow("usage error") << QStringList{u"frob"_qs}
                                 << QStringList{u"command"_qs, u"errors"_qs, u"exit"_qs} << QString()
                                 << QStringList{};
}

void TestCli::jsonFields()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, fields);
    QFETCH(QString, array);
    QFETCH(QStringList, itemFields);
    Fixture w;
    makeWorld(w);
    // Gives restore something to put back and the backups command something to show.
    for (int k = 0; k < 3; ++k)
        w.write(Backups[k], old(k));
    const Result r = cli(w, args + QStringList{u"--json"_qs});
    fields.sort();
    // The whole key list is compared, so an extra field fails as well as a missing one: a field
    // added to the program has to be added to the table.
    QCOMPARE(sortedKeys(r.json), fields);
    if (!array.isEmpty()) {
        const QJsonArray items = r.json.value(array).toArray();
        // An empty array would let the loop below pass without having checked a single item.
        QVERIFY(!items.isEmpty());
        itemFields.sort();
        // Checks item after item, so a field that is left out for one kind, instead of being null,
        // is caught.
        for (const QJsonValue& item : items)
            QCOMPARE(sortedKeys(item.toObject()), itemFields);
    }
}

QTEST_MAIN(TestCli)
#include "tst_cli.moc"
