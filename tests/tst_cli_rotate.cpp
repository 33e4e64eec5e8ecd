// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/CliWorld.h"
#include "support/ContainerWorld.h"
#include "support/DiskTools.h"
#include "support/Fixture.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTest>

// zephlogo-cli rotate on worlds of its own, and the NEXT.BAT it writes run by a real DOS
// shell (DOSBox) boot after boot, on folders, a raw disk and the contents of a qcow2.
class TestCliRotate : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs the slot with the suffix _data before its test, then runs the test once for
    // each row that slot added. The names of the two have to stay a pair.
    void rotatesAtEachBoot_data();
    void rotatesAtEachBoot();
    void installTwiceRemoveTwice_data();
    void installTwiceRemoveTwice();
    void refusedChangesNothing_data();
    void refusedChangesNothing();
    void usersFolderLeftAlone_data();
    void usersFolderLeftAlone();
    void logoOffWarned_data();
    void logoOffWarned();
    void roomForEveryBoot();
    void bootsAsWindowsStarts_data();
    void bootsAsWindowsStarts();
    void unfreedLogoWarned_data();
    void unfreedLogoWarned();
};

namespace {
// Windows 95's AUTOEXEC.BAT as a Japanese user has it: Shift-JIS, no final line end, silent.
const QByteArray Autoexec = "@ECHO OFF\r\nREM \x8b\x4e\x93\xae\x82\xcc\x90\xdd\x92\xe8\r\nSET ZL=1";
// The line that install is expected to put first in AUTOEXEC.BAT. The @ keeps it silent even
// though it stands before the user's own @ECHO OFF, IF EXIST makes it do nothing once the folder
// is gone, and CALL brings the shell back to the lines after it. Written for C:, so a test on
// another boot drive has to replace the letter.
const QString Line = u"@IF EXIST C:\\ZEPHLOGO\\NEXT.BAT CALL C:\\ZEPHLOGO\\NEXT.BAT ZEPHLOGO"_qs;

// Goes into prog/cntl.ini. Its Windows folder has to agree with the WinDir that makePc98 writes to
// MSDOS.SYS; the setup "pc98-missing" uses it alone, with no such drive behind it.
const QByteArray Pc98Settings = "2\r\n2\r\n99\r\n\"A\"\r\n\"A:\\WINDOWS\"\r\n";

// A PC-98 world: drive A: holds Windows, as such a machine boots it.
void makePc98(Fixture& w)
{
    w.write(u"prog/cntl.ini"_qs, Pc98Settings);
    // From here on nothing is left under prefix/drive_c, so tests on this world must use paths
    // under prefix/drive_a.
    QVERIFY(QFile::rename(w.path(u"prefix/drive_c"_qs), w.path(u"prefix/drive_a"_qs)));
    w.write(u"prefix/drive_a/MSDOS.SYS"_qs, "[Paths]\r\nWinDir=A:\\WINDOWS\r\n");
    QVERIFY(QFile::remove(w.path(u"prefix/dosdevices/c:"_qs)));
    w.mapDriveTo(u'A', w.path(u"prefix/drive_a"_qs));
}

// Boots DOS `boots` times in DOSBox: the boot drive (a folder, or a raw disk whose FAT
// partition DOSBox finds itself) runs its AUTOEXEC.BAT as Windows 95's real-mode DOS would,
// and after each boot the logos and what it printed are copied to a folder of the test's.
// Empty, or why DOSBox cannot run here.
QString boot(const Fixture& w, QChar drive, const QString& target, bool image, const QString& windows,
             int boots)
{
    const QString dosbox = QStandardPaths::findExecutable(u"dosbox"_qs);
    if (dosbox.isEmpty())
        return u"dosbox is not installed (Debian's package dosbox)"_qs;
    const QString seen = w.path(u"boots"_qs);
    // Copies and a DONE.TXT of an earlier call must not pass for this one's, so the folder starts
    // out empty.
    QDir(seen).removeRecursively();
    QDir().mkpath(seen);
    QDir().mkpath(w.path(u"home"_qs));
    const QByteArray d = QByteArray(1, char(drive.unicode())) + ":";
    // At the boot drive's root, as DOS starts (DOSBox's REN takes the new name there).
    QByteArray runs = "@ECHO OFF\r\n" + d + "\r\nCD \\\r\n";
    const QByteArray win = windows.toLatin1();
    for (int b = 1; b <= boots; ++b) {
        const QByteArray n = QByteArray::number(b);
        // COMMAND /C gives each boot a shell of its own: when AUTOEXEC.BAT ends, RUNS.BAT goes on
        // with its next line, and a SET does not carry over into the next boot. What the batch
        // files print lands in OUT1.TXT, OUT2.TXT and so on, which the test expects to be blank.
        runs += "COMMAND /C " + d + "\\AUTOEXEC.BAT > D:\\OUT" + n + ".TXT\r\n";
        // The three copies are named by boot and kind: after the second boot LOGO.SYS is 2.L,
        // LOGOW.SYS is 2.W and LOGOS.SYS is 2.S. seenAfter() builds the same names.
        runs += "COPY " + d + "\\LOGO.SYS D:\\" + n + ".L > NUL\r\n";
        runs += "COPY " + win + "\\LOGOW.SYS D:\\" + n + ".W > NUL\r\n";
        runs += "COPY " + win + "\\LOGOS.SYS D:\\" + n + ".S > NUL\r\n";
    }
    // Written after the last boot only, so the file's presence tells that RUNS.BAT came to its
    // end.
    runs += "ECHO done > D:\\DONE.TXT\r\n";
    QFile f(seen + u"/RUNS.BAT"_qs);
    if (!f.open(QIODevice::WriteOnly) || f.write(runs) != runs.size())
        return u"RUNS.BAT cannot be written"_qs;
    // Closing flushes the file; DOSBox, another process, reads it next.
    f.close();
    // 32 MB: 65 cylinders of 16 heads and 63 sectors.
    const QString mount =
        image ? u"imgmount %1 \"%2\" -size 512,63,16,65 -t hdd -fs fat"_qs.arg(drive).arg(target)
              : u"mount %1 \"%2\""_qs.arg(drive).arg(target);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The dummy drivers let DOSBox run on a machine without a display or sound.
    env.insert(u"SDL_VIDEODRIVER"_qs, u"dummy"_qs);
    env.insert(u"SDL_AUDIODRIVER"_qs, u"dummy"_qs);
    env.insert(u"HOME"_qs, w.path(u"home"_qs)); // its configuration file goes there
    p.setProcessEnvironment(env);
    // DOSBox runs the -c commands in the order given, so both drives are mounted before RUNS.BAT
    // is called from D:. The quotes inside the mount commands are for DOSBox's own shell, as the
    // folder's path may hold spaces.
    p.start(dosbox, {u"-c"_qs, mount, u"-c"_qs, u"mount d \"%1\""_qs.arg(seen), u"-c"_qs,
                     u"call d:\\runs.bat"_qs, u"-c"_qs, u"exit"_qs, u"-exit"_qs});
    if (!p.waitForStarted(10000))
        return u"dosbox does not start: "_qs + p.errorString();
    if (!p.waitForFinished(120000)) {
        // A batch file of ours that waits for a key, or loops, hangs the boot: that is no
        // missing tool.
        p.kill();
        // Waits for the killed process to be gone, so that its last output can be read and the
        // QProcess is not destroyed while it runs.
        p.waitForFinished();
        // The prefix "FAIL: " is a contract with the callers: they cut its six characters off and
        // fail the test, while any other text that is not empty only skips it.
        return u"FAIL: dosbox did not finish the boots within two minutes: "_qs +
               QString::fromLocal8Bit(p.readAllStandardOutput().right(400));
    }
    // DOSBox ended in time but RUNS.BAT did not reach its last line. This counts as a DOSBox that
    // cannot be used here, so the text has no "FAIL: ".
    if (!QFile::exists(seen + u"/DONE.TXT"_qs))
        return u"dosbox ran no batch file here: "_qs +
               QString::fromLocal8Bit(p.readAllStandardError().right(400));
    return {};
}

// Boots DOS once in DOSBox as Windows 95's real-mode DOS starts: the shell runs the boot
// drive's AUTOEXEC.BAT itself, neither CALLed nor under COMMAND /C, so that a line after ours
// runs only if NEXT.BAT comes back to it. The AUTOEXEC.BAT ends with D:\SEEN.BAT, which copies
// the logos out as boot `n` left them and ends DOSBox. Empty, or why DOSBox cannot run here
// ("FAIL: " when the boot did not come to its end).
QString startUp(const Fixture& w, const QString& target, bool image, int n)
{
    const QString dosbox = QStandardPaths::findExecutable(u"dosbox"_qs);
    if (dosbox.isEmpty())
        return u"dosbox is not installed (Debian's package dosbox)"_qs;
    const QString seen = w.path(u"boots"_qs);
    // Unlike boot(), this keeps what is in the folder, as the caller runs one boot per call and
    // each leaves copies under its own number.
    QDir().mkpath(seen);
    QDir().mkpath(w.path(u"home"_qs));
    // The two marker files have the same name at every boot. Left over from boot 1, they would
    // make a boot 2 that got nowhere look finished.
    QFile::remove(seen + u"/USER.TXT"_qs);
    QFile::remove(seen + u"/DONE.TXT"_qs);
    const QByteArray b = QByteArray::number(n);
    // AUTOEXEC.BAT starts this batch file as its last line and without CALL, so control does not
    // go back there. DONE.TXT is written after the copies and before EXIT, which closes the shell
    // and DOSBox with it. The paths are fixed to C:, so this serves no PC-98 world.
    const QByteArray at = "@COPY C:\\LOGO.SYS D:\\" + b + ".L > NUL\r\n@COPY C:\\WINDOWS\\LOGOW.SYS D:\\" +
                          b + ".W > NUL\r\n@COPY C:\\WINDOWS\\LOGOS.SYS D:\\" + b +
                          ".S > NUL\r\n@ECHO done > D:\\DONE.TXT\r\n@EXIT\r\n";
    QFile f(seen + u"/SEEN.BAT"_qs);
    if (!f.open(QIODevice::WriteOnly) || f.write(at) != at.size())
        return u"SEEN.BAT cannot be written"_qs;
    f.close();
    // The sizes are bytes per sector, sectors per track, heads and cylinders, in that order: 512 *
    // 63 * 16 * 65 = 33,546,240 bytes, just under the 33,554,432 of 32 MB.
    const QString mount = image ? u"imgmount c \"%1\" -size 512,63,16,65 -t hdd -fs fat"_qs.arg(target)
                                : u"mount c \"%1\""_qs.arg(target);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"SDL_VIDEODRIVER"_qs, u"dummy"_qs);
    env.insert(u"SDL_AUDIODRIVER"_qs, u"dummy"_qs);
    env.insert(u"HOME"_qs, w.path(u"home"_qs));
    p.setProcessEnvironment(env);
    // The commands go to the root of C: first and then name AUTOEXEC.BAT itself as the last one.
    // No exit follows, unlike in boot(): one would end DOSBox even when the user's lines had not
    // run, and hide just what is tested.
    p.start(dosbox, {u"-c"_qs, mount, u"-c"_qs, u"mount d \"%1\""_qs.arg(seen), u"-c"_qs, u"c:"_qs, u"-c"_qs,
                     u"cd \\"_qs, u"-c"_qs, u"c:\\autoexec.bat"_qs});
    if (!p.waitForStarted(10000))
        return u"dosbox does not start: "_qs + p.errorString();
    // Only SEEN.BAT ends DOSBox: a boot that never comes back to the user's lines waits at
    // the prompt.
    const bool ended = p.waitForFinished(60000);
    if (!ended) {
        p.kill();
        p.waitForFinished();
    }
    // DONE.TXT decides, not how DOSBox ended: a boot that wrote it counts as complete even if the
    // process had to be killed. Whether it ended only picks the reason, a DOSBox that is of no use
    // here or a boot that hung.
    if (!QFile::exists(seen + u"/DONE.TXT"_qs))
        return ended ? u"dosbox ran no batch file here: "_qs +
                           QString::fromLocal8Bit(p.readAllStandardError().right(400))
                     : u"FAIL: boot %1 did not come back to the lines of AUTOEXEC.BAT after ours"_qs.arg(n);
    return {};
}

// Reads the copy made after a boot, so (2, 'W') gives boots/2.W. A copy that is not there reads as
// empty, and the comparison with the expected logo then fails.
QByteArray seenAfter(const Fixture& w, int boot, char kind)
{
    QFile f(w.path(u"boots/%1.%2"_qs.arg(boot).arg(QLatin1Char(kind))));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The catalogue's number of the entry at each start's position.
QList<int> order(const QJsonObject& json)
{
    // Position 0 is the first start after install. The tests read the shuffled order from here
    // rather than count on what a seed gives, and go round it again when the boots outnumber it.
    QList<int> entries;
    for (const QJsonValue& e : json.value(u"rotation"_qs).toObject().value(u"order"_qs).toArray())
        entries.append(e.toInt());
    return entries;
}

// What mdir says is free on the disk's FAT volume; -1 when it cannot tell.
qint64 freeOn(const QString& image)
{
    QByteArray listing;
    if (!disk::run(u"mdir"_qs, {u"-a"_qs, u"-i"_qs, disk::at(image), u"::/"_qs}, {}, &listing))
        return -1;
    // Takes the text before "bytes free" and of that the last line, which leaves the number. mdir
    // groups its digits with spaces, so "31 234 048" becomes 31234048 once they are removed;
    // anything that is no number then makes the result -1.
    const QString free = QString::fromLatin1(listing).section(u"bytes free"_qs, 0, 0).section(u'\n', -1);
    bool ok = false;
    const qint64 bytes = QString(free).remove(u' ').toLongLong(&ok);
    return ok ? bytes : -1;
}

// Tells by mdir's exit code whether a file or folder is on the volume. The path needs its leading
// slash, as it is put right after the "::" that stands for the image; -a makes hidden entries
// count too.
bool hasEntryOn(const QString& image, const QString& path)
{
    QProcess p;
    p.setProcessEnvironment(disk::toolEnvironment());
    p.start(u"mdir"_qs, {u"-b"_qs, u"-a"_qs, u"-i"_qs, disk::at(image), u"::"_qs + path});
    p.waitForFinished();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}
} // namespace

void TestCliRotate::rotatesAtEachBoot_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<QStringList>("entries"); // empty: 2, 5 and 3 (1, 2 and 3 on a PC-98)
    QTest::newRow("DOS/V, a folder") << u"folder"_qs << QStringList();
    QTest::newRow("PC-98, a folder as A:") << u"pc98"_qs << QStringList();
    QTest::newRow("a raw disk") << u"raw"_qs << QStringList();
    QTest::newRow("a qcow2") << u"qcow2"_qs << QStringList();
    // With a single entry the start-up logo is the same at every start, but the shut-down screens
    // still change once, at the second.
    QTest::newRow("one entry, a folder") << u"folder"_qs << QStringList{u"4"_qs};
    QTest::newRow("one entry, a raw disk") << u"raw"_qs << QStringList{u"2"_qs};
}

// Installs on the kind of drive the row names, boots DOS two times more than there are entries,
// and works out for each boot which logos must be in place from the order that install reported.
// Then status has to agree on what comes next, and remove has to put AUTOEXEC.BAT back byte for
// byte.
void TestCliRotate::rotatesAtEachBoot()
{
    // Entry 5 has no shutdown logo: the one before it stays in place on its turn.
    QFETCH(QString, where);
    QFETCH(QStringList, entries);
    Fixture w;
    makeWorld(w);
    const bool pc98 = where == u"pc98";
    const QChar drive = pc98 ? u'A' : u'C';
    QString image;
    if (pc98) {
        makePc98(w);
        w.write(u"prefix/drive_a/AUTOEXEC.BAT"_qs, Autoexec);
    } else if (where == u"folder") {
        w.write(u"prefix/drive_c/AUTOEXEC.BAT"_qs, Autoexec);
    } else {
        image = makeDisk(w);
        QVERIFY(!image.isEmpty());
        QVERIFY(disk::put(image, u"/AUTOEXEC.BAT"_qs, Autoexec));
        if (where == u"qcow2") {
            const QString container = w.path(u"win95.qcow2"_qs);
            QVERIFY(disk::qemuImg({u"convert"_qs, u"-O"_qs, u"qcow2"_qs, image, container}));
            // With the raw image gone, only the qcow2 is left for drive C: to be mapped to, and
            // nothing below can read the old file by mistake.
            QVERIFY(QFile::remove(image));
            image = container;
            w.mapDriveTo(u'C', image);
        }
    }
    if (entries.isEmpty())
        entries = pc98 ? QStringList{u"1"_qs, u"2"_qs, u"3"_qs} : QStringList{u"2"_qs, u"5"_qs, u"3"_qs};
    // The seed makes the shuffle the same in every run, so that a failure can be repeated. The
    // expectations below still come from the reported order.
    const Result install =
        cli(w, QStringList{u"rotate"_qs, u"install"_qs, u"--json"_qs} + entries, {u"ZEPHLOGO_CLI_SEED=7"_qs});
    QCOMPARE(install.exit, 0);
    QVERIFY2(install.errLines.isEmpty(), qPrintable(install.errLines.join(u'\n')));
    QCOMPARE(install.json.value(u"autoexec"_qs).toString(), u"added"_qs);
    const QList<int> sequence = order(install.json);
    // Two rules of the order: its first starts show each chosen entry once, and the whole of it
    // holds no other entry. For 2, 5 and 3, the first three numbers are all different and the full
    // order has just three different ones. It must be at least as long as the list of entries.
    QCOMPARE(QSet<int>(sequence.begin(), sequence.begin() + entries.size()).size(), entries.size());
    QCOMPARE(QSet<int>(sequence.begin(), sequence.end()).size(), entries.size());
    for (int k = 0; k < 3; ++k)
        QCOMPARE(w.read(Backups[k]), old(k));

    // What the machine's disk holds now, and where DOSBox boots it from.
    QString booted = w.path(pc98 ? u"prefix/drive_a"_qs : u"prefix/drive_c"_qs);
    // Reads the file from the disk that zephlogo-cli works on, not from the copy that is booted.
    // It is called again after the remove, so it has to look afresh each time.
    const auto autoexec = [&]() -> QByteArray {
        if (image.isEmpty())
            return w.read((pc98 ? u"prefix/drive_a"_qs : u"prefix/drive_c"_qs) + u"/AUTOEXEC.BAT"_qs);
        return disk::get(where == u"qcow2" ? disk::rawOf(image) : image, u"/AUTOEXEC.BAT"_qs);
    };
    // Our line comes first and the user's bytes follow unchanged. They are joined as bytes, so the
    // Shift-JIS text goes through no conversion; the replacement changes the drive letter at both
    // places in the line.
    QCOMPARE(autoexec(),
             (QString(Line).replace(u"C:"_qs, QString(drive) + u':') + u"\r\n"_qs).toLatin1() + Autoexec);
    // A disk boots as a copy of its raw data: DOSBox's COPY over a file loses the old file's
    // clusters (fsck.fat reclaims them), which would hide what zephlogo-cli leaves.
    if (where == u"qcow2") {
        booted = disk::rawOf(image);
    } else if (where == u"raw") {
        // Checked before any boot, so a fault found here is the install's own and not DOSBox's.
        QVERIFY(containers::fsckClean(image));
        booted = image + u".booted"_qs;
        QVERIFY(QFile::copy(image, booted));
    }

    // Round the first shuffle and into the next.
    const int boots = int(entries.size()) + 2;
    const QString why = boot(w, drive, booted, !image.isEmpty(), QString(drive) + u":\\WINDOWS"_qs, boots);
    // This test has to come before the one for any text at all, or a boot that hung would be
    // skipped instead of failed.
    if (why.startsWith(u"FAIL: "_qs))
        QFAIL(qPrintable(why.mid(6)));
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    // What must be on the disk, carried from boot to boot, since a logo that is not replaced
    // stays. Were the order 2, 5, 3: boot 1 has the start-up logo of 2 and the old shut-down
    // screens, boot 2 that of 5 with the screens of 2, and boot 3 that of 3 with the one screen
    // entry 5 has, while its missing one is still that of 2.
    std::array<QByteArray, 3> expected = {old(0), old(1), old(2)};
    for (int b = 1; b <= boots; ++b) {
        // Boots count from 1 and positions from 0. In an order of three, boot 4 is at (4 - 1) % 3
        // = 0, the first entry again, and its shut-down screens are from (4 - 2) % 3 = 2, the
        // last.
        const int entry = sequence.at((b - 1) % sequence.size());
        // The shut-down screens of the entry whose start-up logo this start showed: none of
        // ours at the first.
        const int shown = b == 1 ? 0 : sequence.at((b - 2) % sequence.size());
        for (int k = 0; k < 3; ++k) {
            // A source of 0 means that no entry of ours applies yet, and the expectation stays as
            // it was.
            const int from = k == StartUpLogo ? entry : shown;
            if (from != 0 && !(from == 5 && k == ShutDownLogo))
                expected[k] = data(from, k, pc98);
            QVERIFY2(seenAfter(w, b, "LWS"[k]) == expected[k],
                     qPrintable(u"boot %1, entry %2, kind %3"_qs.arg(b).arg(entry).arg(k)));
        }
        QFile out(w.path(u"boots/OUT%1.TXT"_qs.arg(b)));
        QVERIFY(out.open(QIODevice::ReadOnly));
        QVERIFY2(out.readAll().trimmed().isEmpty(), "NEXT.BAT printed something"); // silent
    }
    // The order wrapped: the second entry comes next, as DOS left the disk.
    QStringList status = {u"rotate"_qs, u"status"_qs, u"--json"_qs};
    // The boots changed the copy, while drive C: is still mapped to the image as install left it,
    // so status has to be pointed at the copy. A folder is booted in place and needs no option.
    if (!image.isEmpty())
        status << u"--disk"_qs << booted;
    const Result after = cli(w, status);
    QCOMPARE(after.exit, 0);
    const QJsonObject rotation = after.json.value(u"rotation"_qs).toObject();
    QVERIFY(rotation.value(u"set_up"_qs).toBool());
    // The position is counted from 1. Three entries make five boots, so an order of three gives 5
    // % 3 + 1 = 3; an order of one gives 1 after any number of boots.
    QCOMPARE(rotation.value(u"next"_qs).toInt(), boots % sequence.size() + 1);
    // From here on the image itself is tested again, which no boot has touched: remove works on
    // the volume just as install left it.
    if (!image.isEmpty())
        QVERIFY(QFile::remove(booted));

    const Result remove = cli(w, {u"rotate"_qs, u"remove"_qs, u"--json"_qs});
    QCOMPARE(remove.exit, 0);
    QCOMPARE(remove.json.value(u"autoexec"_qs).toString(), u"restored"_qs);
    QCOMPARE(remove.json.value(u"folder"_qs).toString(), u"removed"_qs);
    QCOMPARE(autoexec(), Autoexec);
    if (image.isEmpty()) {
        QVERIFY(!QFileInfo::exists(booted + u"/ZEPHLOGO"_qs));
        // The path is cut down to one relative to the world's root, as read() is given elsewhere.
        // Remove takes the rotation away but not the logo that the last boot put in place.
        QCOMPARE(w.read(booted.mid(w.root().size() + 1) + u"/LOGO.SYS"_qs), expected[0]); // left as it is
    } else {
        const QString raw = where == u"qcow2" ? disk::rawOf(image) : image;
        QVERIFY(!hasEntryOn(raw, u"/ZEPHLOGO"_qs));
        QVERIFY(hasEntryOn(raw, u"/AUTOEXEC.BAT"_qs));
        // The files of the folder were deleted from the FAT volume, so their clusters must be free
        // again and the volume consistent.
        QVERIFY(containers::fsckClean(raw));
        if (where == u"qcow2") {
            // Looks at the qcow2's own structure, which a check of the raw data taken out of it
            // cannot see.
            QVERIFY(disk::qemuImg({u"check"_qs, u"-q"_qs, image}));
            QVERIFY(QFile::remove(raw));
        }
    }
}

void TestCliRotate::installTwiceRemoveTwice_data()
{
    QTest::addColumn<bool>("hadAutoexec");
    QTest::newRow("AUTOEXEC.BAT there") << true;
    QTest::newRow("no AUTOEXEC.BAT") << false;
}

// Goes through a whole life of the rotation: install, install again with less, remove, remove
// again. The second install must leave nothing of the first behind, and the second remove must
// succeed and change nothing.
void TestCliRotate::installTwiceRemoveTwice()
{
    QFETCH(bool, hadAutoexec);
    Fixture w;
    makeWorld(w);
    const QString autoexec = u"prefix/drive_c/AUTOEXEC.BAT"_qs;
    if (hadAutoexec)
        w.write(autoexec, Autoexec);
    const Result first = cli(w, {u"rotate"_qs, u"install"_qs, u"--json"_qs});
    QCOMPARE(first.exit, 0);
    // Install tells whether it added to a file or made one, and remove has to undo just that:
    // "added" is followed by "restored", "made" by "deleted".
    QCOMPARE(first.json.value(u"autoexec"_qs).toString(), hadAutoexec ? u"added"_qs : u"made"_qs);
    const QList<int> firstOrder = order(first.json);
    QCOMPARE(QSet<int>(firstOrder.begin(), firstOrder.end()).size(), 5); // entry 6 has no data files
    const Result status = cli(w, {u"status"_qs, u"--json"_qs});
    QVERIFY(status.json.value(u"rotation"_qs).toObject().value(u"set_up"_qs).toBool());
    QVERIFY2(
        cli(w, {u"status"_qs}).out.contains(u"Rotation at each boot: set up in C:\\ZEPHLOGO, 5 entries"_qs),
        qPrintable(cli(w, {u"status"_qs}).out));

    // Again, with fewer entries and start-up logos only: one line, no files left of the first.
    const Result second =
        cli(w, {u"rotate"_qs, u"install"_qs, u"4"_qs, u"1"_qs, u"--only"_qs, u"startup"_qs});
    QCOMPARE(second.exit, 0);
    QVERIFY2(second.out.contains(u"C:\\AUTOEXEC.BAT calls it already"_qs), qPrintable(second.out));
    QVERIFY2(second.out.contains(u"the start-up logo changes from the second start on"_qs),
             qPrintable(second.out));
    // A second copy of the line would call NEXT.BAT twice at each boot and so move two entries on.
    QCOMPARE(w.read(autoexec).count(Line.toLatin1()), 1);
    // Two entries with one logo each leave LOGO001 and LOGO002; files with higher numbers would be
    // left from the first install of five entries.
    QStringList files = QDir(w.path(u"prefix/drive_c/ZEPHLOGO"_qs)).entryList(QDir::Files);
    files.sort();
    QCOMPARE(files, (QStringList{u"LOGO001.SYS"_qs, u"LOGO002.SYS"_qs, u"NEXT.000"_qs, u"NEXT.BAT"_qs,
                                 u"ROTATION.JSN"_qs}));
    const QByteArray batch = w.read(u"prefix/drive_c/ZEPHLOGO/NEXT.BAT"_qs);
    // With --only startup, NEXT.BAT must not touch the shut-down logos at all.
    QVERIFY(!batch.contains("LOGOW") && batch.contains("NEXT.002 NEXT.001"));

    const Result remove = cli(w, {u"rotate"_qs, u"remove"_qs, u"--json"_qs});
    QCOMPARE(remove.exit, 0);
    QCOMPARE(remove.json.value(u"autoexec"_qs).toString(), hadAutoexec ? u"restored"_qs : u"deleted"_qs);
    QCOMPARE(w.exists(autoexec), hadAutoexec);
    if (hadAutoexec)
        QCOMPARE(w.read(autoexec), Autoexec);
    QVERIFY(!w.exists(u"prefix/drive_c/ZEPHLOGO"_qs));
    for (int k = 0; k < 3; ++k)
        QCOMPARE(w.read(Installed[k]), old(k)); // nothing booted: the logos are as they were

    // Taken after the first remove, so this is a drive without a rotation.
    const auto before = snapshot(w);
    const Result again = cli(w, {u"rotate"_qs, u"remove"_qs});
    QCOMPARE(again.exit, 0);
    QVERIFY2(again.out.contains(u"not set up"_qs), qPrintable(again.out));
    QCOMPARE(snapshot(w), before);
}

// Each row names a state that the test sets up first (empty: the plain world) and what the one
// line of error must say. Exit 1 is a refusal because of what is on the drive or in the
// catalogue's files, exit 2 a command line that makes no sense.
void TestCliRotate::refusedChangesNothing_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("exit");
    QTest::addColumn<QString>("says");
    const QStringList install = {u"rotate"_qs, u"install"_qs};
    const QStringList remove = {u"rotate"_qs, u"remove"_qs};
    QTest::newRow("AUTOEXEC.BAT not plain text") << install << u"binary"_qs << 1 << u"not a plain text"_qs;
    QTest::newRow("remove, AUTOEXEC.BAT not plain text")
        << remove << u"installed-binary"_qs << 1 << u"not a plain text"_qs;
    QTest::newRow("install, a line calling NEXT.BAT of the user's")
        << install << u"own-line"_qs << 1 << u"line 2 of C:\\AUTOEXEC.BAT calls NEXT.BAT"_qs;
    QTest::newRow("remove, our line changed by hand")
        << remove << u"installed-edited"_qs << 1 << u"line 1 of C:\\AUTOEXEC.BAT calls NEXT.BAT"_qs;
    QTest::newRow("a folder ZEPHLOGO of someone else's")
        << install << u"foreign-folder"_qs << 1 << u"C:\\ZEPHLOGO is there already"_qs;
    QTest::newRow("a file ZEPHLOGO") << install << u"file"_qs << 1 << u"C:\\ZEPHLOGO is a file"_qs;
    QTest::newRow("an entry without data files")
        << (install + QStringList{u"6"_qs}) << QString() << 1 << u"none of the logos"_qs;
    // Entry 2 is good and 9 does not exist: one bad number refuses the whole command.
    QTest::newRow("an entry not in the catalogue")
        << (install + QStringList{u"2"_qs, u"9"_qs}) << QString() << 2 << u"no entry 9"_qs;
    QTest::newRow("a disk image too full") << install << u"full"_qs << 1 << u"KB free"_qs;
    QTest::newRow("PC-98 boot drive not ready") << install << u"pc98-missing"_qs << 1 << u"boot drive A:"_qs;
    QTest::newRow("rotate alone") << QStringList{u"rotate"_qs} << QString() << 2
                                  << u"install, remove or status"_qs;
    QTest::newRow("remove with an entry") << (remove + QStringList{u"2"_qs}) << QString() << 2 << u"\"2\""_qs;
    QTest::newRow("status with --only")
        << QStringList{u"rotate"_qs, u"status"_qs, u"--only"_qs, u"startup"_qs} << QString() << 2
        << u"--only"_qs;
}

void TestCliRotate::refusedChangesNothing()
{
    QFETCH(QStringList, args);
    QFETCH(QString, setup);
    QFETCH(int, exit);
    QFETCH(QString, says);
    Fixture w;
    makeWorld(w);
    const QString autoexec = u"prefix/drive_c/AUTOEXEC.BAT"_qs;
    w.write(autoexec, Autoexec);
    // Both "installed" setups start from a real install and spoil AUTOEXEC.BAT afterwards. The
    // edited one gets a second space, which DOS ignores, but the line is then no longer byte for
    // byte the one that install wrote, so remove may not take it out as its own.
    if (setup.startsWith(u"installed")) {
        QCOMPARE(cli(w, {u"rotate"_qs, u"install"_qs}).exit, 0);
        QByteArray edited = w.read(autoexec);
        if (setup == u"installed-edited")
            edited.replace("@IF EXIST", "@IF  EXIST");
        else
            edited += QByteArray("\0\x01", 2);
        w.write(autoexec, edited);
    }
    // The length is given because the bytes hold zeros, at the first of which a plain string
    // literal would end.
    if (setup == u"binary")
        w.write(autoexec, QByteArray("MZ\x90\x00\x03\x00\x00\x00", 8));
    if (setup == u"own-line")
        w.write(autoexec, "@ECHO OFF\r\nCALL C:\\ZEPHLOGO\\NEXT.BAT\r\n");
    if (setup == u"foreign-folder")
        w.write(u"prefix/drive_c/ZEPHLOGO/README.TXT"_qs, "not ours");
    if (setup == u"file")
        w.write(u"prefix/drive_c/ZEPHLOGO"_qs, "a file");
    if (setup == u"full") {
        const QString image = makeDisk(w);
        QVERIFY(!image.isEmpty());
        QByteArray listing;
        QVERIFY(disk::run(u"mdir"_qs, {u"-a"_qs, u"-i"_qs, disk::at(image), u"::/"_qs}, {}, &listing));
        const QString free = QString::fromLatin1(listing).section(u"bytes free"_qs, 0, 0).section(u'\n', -1);
        const qint64 bytes = QString(free).remove(u' ').toLongLong();
        // The filler below is 30 KB smaller than the free room, so this also makes sure that its
        // size cannot become negative.
        QVERIFY(bytes > 1000000);
        // Room for a few logos, not for the five entries' fourteen.
        QVERIFY(disk::put(image, u"/FILLER"_qs, QByteArray(bytes - 30 * 1024, 'f')));
    }
    // Drive A: is mapped to a folder that was not made, so the settings ask for a boot drive that
    // cannot be read.
    if (setup == u"pc98-missing") {
        w.write(u"prog/cntl.ini"_qs, Pc98Settings);
        w.mapDriveTo(u'A', w.path(u"prefix/no-disk"_qs));
    }
    // Taken after the setup, so what the setup itself wrote is not held against the command.
    const auto before = snapshot(w);

    const Result r = cli(w, args);
    QCOMPARE(r.exit, exit);
    QCOMPARE(r.errLines.size(), 1);
    QVERIFY2(r.errLines.first().contains(says), qPrintable(r.errLines.first()));
    // Only a refusal has to say that nothing was changed; for a wrong command line the message
    // alone is enough.
    if (exit == 1)
        QVERIFY2(r.errLines.first().contains(u"nothing was"_qs), qPrintable(r.errLines.first()));
    QCOMPARE(snapshot(w), before);
}

// Install refuses such a folder with exit 1, as it cannot go on. For remove and status it is no
// failure: they say what they found and exit 0. The names are listed in alphabetical order, not in
// the order the test writes them.
void TestCliRotate::usersFolderLeftAlone_data()
{
    QTest::addColumn<QStringList>("files"); // the user's \\ZEPHLOGO
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("ourLine"); // AUTOEXEC.BAT still calls NEXT.BAT, as we wrote it
    QTest::addColumn<int>("exit");
    QTest::addColumn<QString>("says");
    const QStringList named = {u"NEXT.BAT"_qs, u"LOGO001.SYS"_qs, u"NEXT.001"_qs};
    QTest::newRow("install, files that bear our names")
        << named << u"install"_qs << false << 1 << u"it holds LOGO001.SYS, NEXT.001, NEXT.BAT"_qs;
    QTest::newRow("install, an empty folder")
        << QStringList() << u"install"_qs << false << 1 << u"it is empty"_qs;
    QTest::newRow("remove, files that bear our names")
        << named << u"remove"_qs << false << 0 << u"it holds LOGO001.SYS, NEXT.001, NEXT.BAT"_qs;
    QTest::newRow("remove, an empty folder")
        << QStringList() << u"remove"_qs << false << 0 << u"it is empty"_qs;
    QTest::newRow("remove, our line left, the folder the user's")
        << named << u"remove"_qs << true << 0 << u"left as it is"_qs;
    QTest::newRow("status, files that bear our names")
        << named << u"status"_qs << false << 0 << u"not zephlogo-cli's"_qs;
}

void TestCliRotate::usersFolderLeftAlone()
{
    // A \\ZEPHLOGO without our record is the user's, whatever its files are called.
    QFETCH(QStringList, files);
    QFETCH(QString, action);
    QFETCH(bool, ourLine);
    QFETCH(int, exit);
    QFETCH(QString, says);
    Fixture w;
    makeWorld(w);
    const QString autoexec = u"prefix/drive_c/AUTOEXEC.BAT"_qs;
    w.write(autoexec, ourLine ? Line.toLatin1() + "\r\n" + Autoexec : Autoexec);
    // Made explicitly, as the rows without files need an empty folder.
    QVERIFY(QDir().mkpath(w.path(u"prefix/drive_c/ZEPHLOGO"_qs)));
    for (const QString& file : files)
        w.write(u"prefix/drive_c/ZEPHLOGO/"_qs + file, "the user's " + file.toLatin1());
    auto before = snapshot(w);

    const Result r = cli(w, {u"rotate"_qs, action});
    QCOMPARE(r.exit, exit);
    // A refusal comes out as an error and the other messages as normal output, so both are
    // searched.
    const QString all = r.out + r.errLines.join(u'\n');
    QVERIFY2(all.contains(says), qPrintable(all));
    QVERIFY2(all.contains(u"C:\\ZEPHLOGO"_qs), qPrintable(all));
    if (exit == 1)
        QVERIFY2(all.contains(u"move or rename it"_qs), qPrintable(all));
    QVERIFY(QFileInfo(w.path(u"prefix/drive_c/ZEPHLOGO"_qs)).isDir());
    auto after = snapshot(w);
    // The line goes although the folder stays. AUTOEXEC.BAT is checked by itself and then taken
    // out of both snapshots, so that the rest must match exactly.
    if (ourLine) {
        QCOMPARE(w.read(autoexec), Autoexec); // the line is ours, the folder is not
        after.remove(autoexec);
        before.remove(autoexec);
    }
    QCOMPARE(after, before);
}

void TestCliRotate::logoOffWarned_data()
{
    QTest::addColumn<QByteArray>("options"); // MSDOS.SYS's [Options]
    QTest::addColumn<bool>("warned");
    QTest::newRow("no Logo=") << QByteArray("BootGUI=1\r\n") << false;
    QTest::newRow("Logo=1") << QByteArray("Logo=1\r\n") << false;
    QTest::newRow("Logo=0") << QByteArray("BootGUI=1\r\nLogo=0\r\n") << true;
}

// Logo=0 is a warning and no reason to refuse: install goes through with exit 0 and says it among
// the errors, and both forms of status repeat it.
void TestCliRotate::logoOffWarned()
{
    QFETCH(QByteArray, options);
    QFETCH(bool, warned);
    Fixture w;
    makeWorld(w);
    // The file is written anew, so WinDir has to be in it again for Windows to be found.
    w.write(u"prefix/drive_c/MSDOS.SYS"_qs, "[Paths]\r\nWinDir=C:\\WINDOWS\r\n[Options]\r\n" + options);
    const Result install = cli(w, {u"rotate"_qs, u"install"_qs, u"2"_qs});
    QCOMPARE(install.exit, 0);
    QCOMPARE(install.errLines.join(u'\n').contains(u"Logo=0"_qs), warned);
    for (const QStringList& args : {QStringList{u"rotate"_qs, u"status"_qs}, QStringList{u"status"_qs}}) {
        const Result status = cli(w, args);
        QCOMPARE(status.exit, 0);
        QCOMPARE(status.out.contains(u"C:\\MSDOS.SYS has Logo=0, so Windows shows no start-up logo at all: "
                                     "set Logo=1 in its [Options] section"_qs),
                 warned);
    }
    // The count is exact, so it also shows that this world gives no other warning.
    const Result json = cli(w, {u"rotate"_qs, u"status"_qs, u"--json"_qs});
    QCOMPARE(json.json.value(u"rotation"_qs).toObject().value(u"warnings"_qs).toArray().size(),
             warned ? 1 : 0);
}

void TestCliRotate::roomForEveryBoot()
{
    // A fresh Windows 95 has no C:\\LOGO.SYS: the first boot's COPY makes one, and every boot
    // after needs the room again. 1 KB clusters, so that the free room can be set to the KB.
    Fixture w;
    makeWorld(w);
    const QString image = w.path(u"win95.img"_qs);
    // Two sectors of 512 bytes make the 1 KB cluster.
    QVERIFY(disk::makeWindowsDisk(image, 32, {old(0), old(1), old(2)}, {u"-s"_qs, u"2"_qs}));
    QVERIFY(disk::run(u"mdel"_qs, {u"-i"_qs, disk::at(image), u"::/LOGO.SYS"_qs}));
    w.mapDriveTo(u'C', image);
    w.recordBackupsOf(u'C');
    // Measured once, before there is a filler; leave() reckons each filler from this figure.
    const qint64 free = freeOn(image);
    QVERIFY(free > 1000000);
    bool filled = false;
    // Sets the free room to exactly `kb` KB by a filler of the remaining size, and checks it with
    // mdir. An earlier filler has to go first, but at the first call there is none and mdel would
    // fail.
    const auto leave = [&](qint64 kb) {
        if (filled)
            QVERIFY(disk::run(u"mdel"_qs, {u"-i"_qs, disk::at(image), u"::/FILLER"_qs}));
        QVERIFY(disk::put(image, u"/FILLER"_qs, QByteArray(free - kb * 1024, 'f')));
        filled = true;
        QCOMPARE(freeOn(image), kb * 1024);
    };
    const QStringList install = {u"rotate"_qs, u"install"_qs, u"3"_qs, u"4"_qs};

    // Far too little room, to make install name its figures; the rest of the test uses the total
    // it gives.
    leave(2);
    Result r = cli(w, install);
    QCOMPARE(r.exit, 1);
    QCOMPARE(r.errLines.size(), 1);
    static const QRegularExpression needs(
        u"it needs (\\d+) KB free, (\\d+) KB for its files and (\\d+) KB for the logos the boots copy"_qs);
    const QRegularExpressionMatch m = needs.match(r.errLines.first());
    QVERIFY2(m.hasMatch(), qPrintable(r.errLines.first()));
    const qint64 kb = m.captured(1).toLongLong();
    // The boots' share holds at least the largest start-up logo, which no file makes room for.
    const qint64 startUp = std::max(data(3, 0).size(), data(4, 0).size());
    // Adding 1023 before the division rounds up to whole KB: 5000 bytes give 6023 / 1024 = 5,
    // where 5000 / 1024 alone would give 4.
    QVERIFY2(m.captured(3).toLongLong() >= (startUp + 1023) / 1024, qPrintable(r.errLines.first()));
    QVERIFY2(r.errLines.first().contains(u"free %1 KB more"_qs.arg(kb - 2)), qPrintable(r.errLines.first()));

    // One KB short of the figure: refused, nothing written.
    leave(kb - 1);
    const auto before = disk::get(image, u"/AUTOEXEC.BAT"_qs);
    // A refused run must not keep clusters either: the next leave() reckons from the first
    // measurement and would find less room than it expects.
    r = cli(w, install);
    QCOMPARE(r.exit, 1);
    QVERIFY(!hasEntryOn(image, u"/ZEPHLOGO"_qs));
    QCOMPARE(disk::get(image, u"/AUTOEXEC.BAT"_qs), before);
    // The figure itself: enough for the install and for every boot.
    leave(kb);
    r = cli(w, install);
    QVERIFY2(r.exit == 0, qPrintable(r.errLines.join(u'\n')));
    QVERIFY2(r.errLines.isEmpty(), qPrintable(r.errLines.join(u'\n')));
    const Result fine = cli(w, {u"rotate"_qs, u"status"_qs, u"--json"_qs});
    QCOMPARE(fine.json.value(u"rotation"_qs).toObject().value(u"warnings"_qs).toArray().size(), 0);

    // The user fills the disk afterwards: status says the boots have no room left.
    const qint64 rest = freeOn(image);
    // What install left over is the room that the boots need.
    QVERIFY(rest >= 0);
    // Leaves about 1 KB free: with 40960 bytes left the file gets 39936. The lower bound of 1
    // keeps the size above zero when there is less than 1 KB.
    QVERIFY(disk::put(image, u"/MORE"_qs, QByteArray(std::max<qint64>(rest - 1024, 1), 'm')));
    const Result status = cli(w, {u"rotate"_qs, u"status"_qs});
    QCOMPARE(status.exit, 0);
    QVERIFY2(status.out.contains(u"the boots need"_qs) &&
                 status.out.contains(u"\"Insufficient disk space\""_qs) &&
                 status.out.contains(u"or run rotate remove"_qs),
             qPrintable(status.out));
}

void TestCliRotate::bootsAsWindowsStarts_data()
{
    QTest::addColumn<bool>("image");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<bool>("full"); // no LOGO.SYS, and the disk filled up after install
    QTest::newRow("a folder, three entries") << false << QStringList{u"2"_qs, u"5"_qs, u"3"_qs} << false;
    QTest::newRow("a folder, one entry") << false << QStringList{u"4"_qs} << false;
    QTest::newRow("a raw disk, one entry") << true << QStringList{u"2"_qs} << false;
    QTest::newRow("a raw disk filled up after install") << true << QStringList{u"2"_qs, u"3"_qs} << true;
}

// Here the shell runs AUTOEXEC.BAT directly and in a DOSBox of its own for each start, so the
// rotation's state passes from one start to the next only through the files on the drive. The
// folder or image is booted itself, not a copy.
void TestCliRotate::bootsAsWindowsStarts()
{
    QFETCH(bool, image);
    QFETCH(QStringList, entries);
    QFETCH(bool, full);
    // The user's own lines after ours: they must run at every start.
    const QByteArray users = "@ECHO OFF\r\nREM \x8b\x4e\x93\xae\x82\xcc\x90\xdd\x92\xe8\r\nSET ZL=1\r\n"
                             "ECHO %ZL% > D:\\USER.TXT\r\nD:\\SEEN.BAT\r\n";
    Fixture w;
    makeWorld(w);
    QString booted = w.path(u"prefix/drive_c"_qs);
    if (image) {
        booted = makeDisk(w);
        QVERIFY(!booted.isEmpty());
        QVERIFY(disk::put(booted, u"/AUTOEXEC.BAT"_qs, users));
        // Without the file, the boot's COPY has no old clusters to use again and needs room that
        // the full disk does not have.
        if (full)
            QVERIFY(disk::run(u"mdel"_qs, {u"-i"_qs, disk::at(booted), u"::/LOGO.SYS"_qs}));
    } else {
        w.write(u"prefix/drive_c/AUTOEXEC.BAT"_qs, users);
    }
    const Result install =
        cli(w, QStringList{u"rotate"_qs, u"install"_qs, u"--json"_qs} + entries, {u"ZEPHLOGO_CLI_SEED=7"_qs});
    QVERIFY2(install.exit == 0, qPrintable(install.errLines.join(u'\n')));
    const QList<int> sequence = order(install.json);
    QCOMPARE(QSet<int>(sequence.begin(), sequence.end()).size(), entries.size());
    if (full) {
        const qint64 free = freeOn(booted);
        QVERIFY(free > 0);
        // The file is as large as all the free room, so not one cluster is left.
        QVERIFY(disk::put(booted, u"/FILLER"_qs, QByteArray(free, 'f')));
        QCOMPARE(freeOn(booted), 0);
        const Result status = cli(w, {u"rotate"_qs, u"status"_qs});
        QVERIFY2(status.out.contains(u"\"Insufficient disk space\""_qs), qPrintable(status.out));
    }

    const int boots = int(entries.size()) + 2;
    std::array<QByteArray, 3> expected = {old(0), old(1), old(2)};
    for (int b = 1; b <= boots; ++b) {
        const QString why = startUp(w, booted, image, b);
        if (why.startsWith(u"FAIL: "_qs))
            QFAIL(qPrintable(why.mid(6)));
        if (!why.isEmpty())
            QSKIP(qPrintable(why));
        // startUp() deletes USER.TXT before each boot, so this one was written by the start just
        // made.
        QCOMPARE(QFile(w.path(u"boots/USER.TXT"_qs)).exists(), true);
        QFile user(w.path(u"boots/USER.TXT"_qs));
        QVERIFY(user.open(QIODevice::ReadOnly));
        QCOMPARE(user.readAll().trimmed(), QByteArray("1")); // SET ran, and the ECHO after it
        if (full)
            continue; // what DOSBox makes of a COPY onto a full disk is no real DOS's
        // The same reckoning as in rotatesAtEachBoot: the start-up logo is this start's entry, the
        // shut-down screens are those of the start before.
        const int entry = sequence.at((b - 1) % sequence.size());
        const int shown = b == 1 ? 0 : sequence.at((b - 2) % sequence.size());
        for (int k = 0; k < 3; ++k) {
            const int from = k == StartUpLogo ? entry : shown;
            if (from != 0 && !(from == 5 && k == ShutDownLogo))
                expected[k] = data(from, k);
            QVERIFY2(seenAfter(w, b, "LWS"[k]) == expected[k],
                     qPrintable(u"boot %1, entry %2, kind %3"_qs.arg(b).arg(entry).arg(k)));
        }
    }
    // On the full disk no logo was compared, and the position is not checked either; there the
    // test is only that the user's lines ran.
    if (!full) {
        const Result after = cli(w, {u"rotate"_qs, u"status"_qs, u"--json"_qs});
        QCOMPARE(after.json.value(u"rotation"_qs).toObject().value(u"next"_qs).toInt(),
                 boots % sequence.size() + 1);
    }
}

// DOS cannot copy over a file that is read-only, hidden or system. NEXT.BAT is written for the
// flags that LOGO.SYS has at install, so a flag set later is what status must report; in the last
// row the read-only flag was known but the hidden one is new.
void TestCliRotate::unfreedLogoWarned_data()
{
    QTest::addColumn<QString>("before"); // mattrib's flags for C:\\LOGO.SYS before install
    QTest::addColumn<QString>("after");  // and after
    QTest::addColumn<bool>("warned");
    QTest::newRow("made read-only after install") << QString() << u"+r"_qs << true;
    QTest::newRow("read-only before: NEXT.BAT frees it") << u"+r"_qs << QString() << false;
    QTest::newRow("read-only before, hidden after") << u"+r"_qs << u"+h"_qs << true;
}

void TestCliRotate::unfreedLogoWarned()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(bool, warned);
    Fixture w;
    makeWorld(w);
    const QString image = makeDisk(w);
    QVERIFY(!image.isEmpty());
    // No flags means that LOGO.SYS is left as it is.
    const auto attrib = [&](const QString& flags) {
        if (!flags.isEmpty())
            QVERIFY(disk::run(u"mattrib"_qs, {u"-i"_qs, disk::at(image), flags, u"::/LOGO.SYS"_qs}));
    };
    attrib(before);
    QCOMPARE(cli(w, {u"rotate"_qs, u"install"_qs, u"2"_qs, u"3"_qs}).exit, 0);
    attrib(after);
    const Result status = cli(w, {u"rotate"_qs, u"status"_qs});
    QCOMPARE(status.exit, 0);
    QCOMPARE(
        status.out.contains(u"C:\\LOGO.SYS has been made read-only, hidden or system since rotate install, "
                            "so DOS will print \"Access denied\" over the start-up logo: run rotate install "
                            "again"_qs),
        warned);
    // As it says: install again frees it.
    QCOMPARE(cli(w, {u"rotate"_qs, u"install"_qs, u"2"_qs, u"3"_qs}).exit, 0);
    // Holds for all rows, also for the one that had no warning before: a second install must not
    // bring one about.
    QVERIFY(!cli(w, {u"rotate"_qs, u"status"_qs}).out.contains(u"Access denied"_qs));
}

QTEST_MAIN(TestCliRotate)
#include "tst_cli_rotate.moc"
