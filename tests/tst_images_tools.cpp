// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/Installation.h"
#include "core/LogoPaths.h"
#include "core/SharedState.h"
#include "hostfs/diskfile/DiskImage.h"
#include "support/DiskTools.h"
#include "support/Fixture.h"
#include "support/ImageWorld.h"

#include "hostfs/process/OffThread.h"
#include "hostfs/process/ToolRunner.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QTest>
#include <QTimer>
#include <QtEndian>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

// The tools a disk image is written with failing, hanging or killed at every step: the logos
// stay whole and the failure says which tool.
class TestImagesTools : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void everyStepOfAReplaceFails();
    void killedReplaceIsPutBack();
    void hungToolIsAFailure_data();
    void hungToolIsAFailure();
    void writeReadBackOtherwiseIsAFailure();
    void workRunsOffTheGuiThread();
    void toolIsNamedOnce_data();
    void toolIsNamedOnce();
    void faultsAtEveryStep_data();
    void faultsAtEveryStep();
    void cleanupTestCase();

private:
    // Counts the faults of every row of faultsAtEveryStep. Qt Test uses one object for all rows,
    // so the sum lasts until cleanupTestCase prints it.
    int injected_ = 0;
};

using namespace images;

// Counts the steps of one replace in a run without faults, then repeats the replace on the same
// image, failing step 1, step 2 and so on.
void TestImagesTools::everyStepOfAReplaceFails()
{
    Fixture world;
    const QString image = makeDisk(world.root());
    world.mapDriveTo(u'C', image);
    // Hidden and system are set first so that a replace has attributes to lose.
    QVERIFY(run(u"mattrib"_qs, {u"-i"_qs, at(image, PartitionStart), u"+h"_qs, u"+s"_qs, u"::/LOGO.SYS"_qs}));
    const QString path = u"C:\\LOGO.SYS"_qs;
    int steps = 0;
    // The injector makes a step fail by returning true. This one only counts: steps goes up from
    // 0, so the comparison stays false.
    setFaultInjector([&](FileStep, const QString&) { return ++steps < 0; });
    QVERIFY(world.files().copyFile(u"C:\\WINDOWS\\LOGOW.SYS"_qs, path));
    setFaultInjector(nullptr);
    QVERIFY(steps >= 5);
    // The counting run copied LOGOW.SYS, which is green, over LOGO.SYS.
    QByteArray current = bmp(Qt::green);
    const QByteArrayList rootBefore = namesIn(image, PartitionStart, u"/"_qs);
    for (int n = 1; n <= steps; ++n) {
        // A new shade for each step, 10 for the first and 50 for the fifth, so data left from an
        // earlier round is not taken for this one's.
        const QByteArray next = bmp(QColor(n * 10, 0, 0));
        int seen = 0;
        // Only step n fails. The steps after it work again, so putting things back is not
        // disturbed by a second fault.
        setFaultInjector([&](FileStep, const QString&) { return ++seen == n; });
        QString why;
        const bool written = world.files().writeFile(path, next, &why);
        // Cleared before the checks, as the lambda refers to locals of this round and the tidying
        // write below must run without a fault.
        setFaultInjector(nullptr);
        // Whole, old or new, and hidden and system still.
        const QByteArray now = get(image, u"/LOGO.SYS"_qs);
        // A write may succeed in spite of the fault, so the result is compared with what writeFile
        // reported: the new logo if true, the old one if false.
        QVERIFY2(now == (written ? next : current), qPrintable(QStringLiteral("step %1").arg(n)));
        QVERIFY2(written || !why.isEmpty(), qPrintable(QStringLiteral("step %1").arg(n)));
        QCOMPARE(flagsOf(image, PartitionStart, u"/LOGO.SYS"_qs).remove(u' ').left(3), u"ASH"_qs);
        QVERIFY(fsckClean(image, PartitionStart));
        current = now;
        // Any temporary file left goes with the next write there.
        QVERIFY(world.files().writeFile(path, current));
        QCOMPARE(namesIn(image, PartitionStart, u"/"_qs), rootBefore);
    }
}

void TestImagesTools::killedReplaceIsPutBack()
{
    // A write killed after setting the old file aside: its note names the file.
    Fixture world;
    const QString image = makeDisk(world.root());
    world.mapDriveTo(u'C', image);
    // Builds by hand what the killed write leaves: the old logo under .OLD, the name it belongs to
    // in .JNL and the new data in .TMP, all three sharing one base name.
    QVERIFY(run(u"mren"_qs, {u"-i"_qs, at(image, PartitionStart), u"::/WINDOWS/LOGOW.SYS"_qs,
                             u"::/WINDOWS/ZLK1LLD0.OLD"_qs}));
    QVERIFY(put(image, u"/WINDOWS/ZLK1LLD0.JNL"_qs, "LOGOW.SYS"));
    QVERIFY(put(image, u"/WINDOWS/ZLK1LLD0.TMP"_qs, bmp(Qt::white)));
    // A temporary file with no note beside it. There is nothing to put back for it, so it should
    // just go.
    QVERIFY(put(image, u"/WINDOWS/ZL000001.TMP"_qs, "new data, killed before its note"));
    // The write is to another file in the same folder: that alone must set off the repair of
    // LOGOW.SYS.
    QVERIFY(world.files().writeFile(u"C:\\WINDOWS\\LOGOS.SYS"_qs, bmp(Qt::black)));
    // Green is the old logo from .OLD; white would mean the unfinished data had been taken
    // instead.
    QCOMPARE(get(image, u"/WINDOWS/LOGOW.SYS"_qs), bmp(Qt::green));
    QCOMPARE(get(image, u"/WINDOWS/LOGOS.SYS"_qs), bmp(Qt::black));
    // The exact list also proves that the .OLD, .JNL and both .TMP files are gone.
    QCOMPARE(namesIn(image, PartitionStart, u"/WINDOWS"_qs), (QByteArrayList{"LOGOS.SYS", "LOGOW.SYS"}));
    QVERIFY(fsckClean(image, PartitionStart));
}

void TestImagesTools::hungToolIsAFailure_data()
{
    QTest::addColumn<QString>("tool");
    QTest::newRow("listing") << u"mdir"_qs;
    QTest::newRow("copying") << u"mcopy"_qs;
    QTest::newRow("renaming") << u"mren"_qs;
    QTest::newRow("attributes") << u"mattrib"_qs;
}

void TestImagesTools::hungToolIsAFailure()
{
    QFETCH(QString, tool);
    Fixture world;
    const QString image = makeDisk(world.root());
    world.mapDriveTo(u'C', image);
    // Gives LOGO.SYS an attribute to carry over, so that replacing it needs mattrib. LOGOW.SYS
    // gets none, which is why the second write below is not checked in the mattrib row.
    QVERIFY(run(u"mattrib"_qs, {u"-i"_qs, at(image, PartitionStart), u"+h"_qs, u"::/LOGO.SYS"_qs}));
    const QByteArray before = world.read(u"disk.img"_qs);
    const QByteArrayList names = namesIn(image, PartitionStart, u"/WINDOWS"_qs);
    {
        FakeTools fake;
        // Long enough that the real tools around the stand-in finish on a busy machine.
        fake.add(tool, "exec sleep 60");
        // The tool sleeps for 60 seconds and the limit is 5, so each hung call ends by the limit.
        // The exec in the script lets sleep take the shell's place, so ending the process leaves
        // no child behind.
        ToolRunner::setTimeoutMs(5000);
        QString why;
        QVERIFY(!world.files().writeFile(u"C:\\LOGO.SYS"_qs, bmp(Qt::white), &why));
        QVERIFY2(why.contains(image), qPrintable(why));
        // A listing that never came is no answer that the file is absent.
        if (tool != u"mattrib")
            QVERIFY(!world.files().writeFile(u"C:\\WINDOWS\\LOGOW.SYS"_qs, bmp(Qt::white)));
    }
    // Only a hang in the listing is sure to come before anything is written. With the other tools
    // the image may have changed, so just the logos and names are compared.
    if (tool == u"mdir")
        QCOMPARE(world.read(u"disk.img"_qs), before);
    QCOMPARE(get(image, u"/LOGO.SYS"_qs), bmp(Qt::red));
    QCOMPARE(get(image, u"/WINDOWS/LOGOW.SYS"_qs), bmp(Qt::green));
    QCOMPARE(namesIn(image, PartitionStart, u"/WINDOWS"_qs), names);
    QVERIFY(fsckClean(image, PartitionStart));
    // With the real tool back the same write works, so a hang leaves nothing behind that blocks
    // the drive.
    QVERIFY(world.files().writeFile(u"C:\\LOGO.SYS"_qs, bmp(Qt::white)));
}

void TestImagesTools::writeReadBackOtherwiseIsAFailure()
{
    // mcopy says it wrote the file, but the disk holds other bytes (here: a short copy, as a
    // full or failing disk can leave): the write is a failure and the logo stays as it was.
    Fixture world;
    const QString image = makeDisk(world.root());
    world.mapDriveTo(u'C', image);
    const QString mcopy = QStandardPaths::findExecutable(u"mcopy"_qs);
    QVERIFY(!mcopy.isEmpty());
    QString why;
    {
        FakeTools fake;
        // When the first argument is -D, the script cuts the file named by the third to 1000
        // bytes, then runs the real mcopy with the same arguments. The tool therefore reports
        // success, and only reading the file back can show the difference. Calls without -D pass
        // through unchanged.
        fake.add(u"mcopy"_qs,
                 "[ \"$1\" = -D ] && truncate -s 1000 \"$3\"\nexec '" + mcopy.toUtf8() + "' \"$@\"");
        QVERIFY(!world.files().writeFile(u"C:\\LOGO.SYS"_qs, bmp(Qt::white), &why));
    }
    QVERIFY2(why.contains(image), qPrintable(why));
    QCOMPARE(get(image, u"/LOGO.SYS"_qs), bmp(Qt::red));
    QVERIFY(fsckClean(image, PartitionStart));
    // The short copy goes with the next write there.
    QVERIFY(world.files().writeFile(u"C:\\LOGO.SYS"_qs, bmp(Qt::white)));
    QCOMPARE(get(image, u"/LOGO.SYS"_qs), bmp(Qt::white));
    // Names beginning with ZL are the write's own working files, as in killedReplaceIsPutBack.
    for (const QByteArray& name : namesIn(image, PartitionStart, u"/"_qs))
        QVERIFY2(!name.startsWith("ZL"), name.constData());
}

void TestImagesTools::workRunsOffTheGuiThread()
{
    Fixture world;
    const QString image = makeDisk(world.root());
    world.mapDriveTo(u'C', image);
    FakeTools fake;
    // Makes each mcopy last at least 0.3 seconds, time for many ticks of the 10 ms timer below.
    fake.add(u"mcopy"_qs, "sleep 0.3; exec /usr/bin/mcopy \"$@\"");
    QList<bool> busy;
    OffThread::setBusyHook([&](bool b) { busy.append(b); });
    int ticks = 0;
    QTimer timer;
    // The timer belongs to this thread and fires only while its event loop runs. A write that
    // blocked the thread would leave ticks at 0.
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(10);
    QVERIFY(world.files().writeFile(u"C:\\LOGO.SYS"_qs, bmp(Qt::white)));
    // Copied right after the write, so that later ticks cannot count.
    const int during = ticks;
    // The hook refers to the local list and must not outlive it.
    OffThread::setBusyHook(nullptr);
    QVERIFY(during > 0); // the event loop went on meanwhile
    // One pair for the whole write, however many tools it runs.
    QCOMPARE(busy, (QList<bool>{true, false}));
    QCOMPARE(get(image, u"/LOGO.SYS"_qs), bmp(Qt::white));
}

void TestImagesTools::toolIsNamedOnce_data()
{
    // A failing tool's words, which begin with its own name or path.
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("args"); // @volume: mtools' name of a FAT volume; @missing: no file
    QTest::addColumn<QString>("failure");
    QTest::newRow("mtools") << u"mattrib"_qs << QStringList{u"-i"_qs, u"@volume"_qs, u"::/NOTHERE.SYS"_qs}
                            << u"mattrib: File \"::/NOTHERE.SYS\" not found"_qs;
    QTest::newRow("qemu-img") << u"qemu-img"_qs << QStringList{u"info"_qs, u"@missing"_qs}
                              << u"qemu-img: Could not open '@missing': Could not open '@missing': No such "
                                 u"file or directory"_qs;
}

void TestImagesTools::toolIsNamedOnce()
{
    QFETCH(QString, program);
    QFETCH(QStringList, args);
    QFETCH(QString, failure);
    Fixture world;
    const QString image = makeDisk(world.root());
    const QString missing = world.path(u"missing.img"_qs);
    // The rows cannot hold these paths, as the image is made in this run's own folder. The
    // expected text gets the same path below.
    for (QString& arg : args)
        arg.replace(u"@volume"_qs, at(image, PartitionStart)).replace(u"@missing"_qs, missing);
    failure.replace(u"@missing"_qs, missing);
    const ToolRunner::Result r = ToolRunner::run(program, args, toolEnvironment());
    // The tool must have run to its end and refused. One that could not start or was stopped would
    // not give its own words.
    QVERIFY(r.finished && r.exitCode != 0);
    // Compared whole, so a name put in front twice, as in "mattrib: mattrib: File", fails.
    QCOMPARE(r.failure(), failure);
}

void TestImagesTools::faultsAtEveryStep_data()
{
    QTest::addColumn<QString>("operation");
    QTest::newRow("install with backups") << u"install"_qs;
    QTest::newRow("restore a backup into the image") << u"restore"_qs;
    QTest::newRow("delete from the image") << u"delete"_qs;
}

// Runs one operation once to count its steps, then once more for each step with that step failing.
// After every run the image must agree with what the operation reported for each logo.
void TestImagesTools::faultsAtEveryStep()
{
    QFETCH(QString, operation);
    // One index k serves old, fresh, installed and the results: 0 is LOGO.SYS, 1 is LOGOW.SYS and
    // 2 is LOGOS.SYS.
    const QList<QColor> old = {Qt::red, Qt::green, Qt::blue};
    const QList<QColor> fresh = {Qt::yellow, Qt::cyan, Qt::magenta};
    const QStringList installed = {u"/LOGO.SYS"_qs, u"/WINDOWS/LOGOW.SYS"_qs, u"/WINDOWS/LOGOS.SYS"_qs};
    // The image is built once for each row and copied for every step, so each fault meets the same
    // starting state.
    QTemporaryDir pristineDir;
    const QString pristine = makeDisk(pristineDir.path(), false, 16);
    QVERIFY(!pristine.isEmpty());
    QVERIFY(
        run(u"mattrib"_qs, {u"-i"_qs, at(pristine, PartitionStart), u"+h"_qs, u"+s"_qs, u"::/LOGO.SYS"_qs}));
    auto prepare = [&](Fixture& world) {
        const QString image = world.path(u"disk.img"_qs);
        // Keeps the holes in the image, so the many copies take little room.
        QVERIFY(run(u"cp"_qs, {u"--sparse=always"_qs, pristine, image}));
        world.mapDriveTo(u'C', image);
        shared().MachineType = 1;
        shared().setBootDrive(u"C"_qs);
        shared().WindowsDir = u"C:\\WINDOWS"_qs;
        world.write(u"prog/datav01.dat"_qs, bmp(fresh[0]));
        world.write(u"prog/datwv01.dat"_qs, bmp(fresh[1]));
        world.write(u"prog/datsv01.dat"_qs, bmp(fresh[2]));
        world.write(u"prog/logow.sys"_qs, bmp(Qt::darkGreen)); // a backup to restore
    };
    // What each logo is after the operation, done or not.
    auto expected = [&](int k, bool done) -> QByteArray {
        // For example, an install reporting {true, false, true} must leave yellow, green and
        // magenta.
        if (operation == u"install")
            return bmp(done ? fresh[k] : old[k]);
        if (operation == u"restore" && k == 1)
            return bmp(done ? QColor(Qt::darkGreen) : old[k]);
        // A deleted logo is expected as empty bytes, which is what get must give for it.
        if (operation == u"delete" && k == 0)
            return done ? QByteArray() : bmp(old[k]);
        return bmp(old[k]);
    };
    // Returns for each logo whether the operation says it was changed. Logos it does not touch
    // count as false, for which expected gives the old picture.
    auto operate = [&](Fixture& world) {
        if (operation == u"install") {
            QList<int> failed;
            // The shutting-down logo has its backup already (the one restored below).
            InstallLogos(u"cntlv01.dat"_qs, {{true, true, true}, {true, false, false}},
                         [&](int k, const QString&) { failed.append(k); });
            // InstallLogos reports only failures, so a logo missing from the list counts as
            // installed.
            return QList<bool>{!failed.contains(0), !failed.contains(1), !failed.contains(2)};
        }
        if (operation == u"restore") {
            // The source is the backup that prepare wrote to the prog folder; the target is logo
            // 1.
            const bool done = world.files().copyFile(u"logow.sys"_qs, installedLogoPath(ShuttingDownLogo));
            return QList<bool>{false, done, false};
        }
        const bool done = world.files().removeFile(installedLogoPath(StartUpLogo));
        return QList<bool>{done, false, false};
    };
    int steps = 0;
    {
        Fixture world;
        prepare(world);
        setFaultInjector([&](FileStep, const QString&) { return ++steps < 0; });
        const QList<bool> done = operate(world);
        setFaultInjector(nullptr);
        // Restore and delete always return false for the logos they leave alone, so only an
        // install can be asked for three successes.
        QVERIFY(!done.contains(false) || operation != u"install");
    }
    // With no steps counted the loop would not run and the test would pass without trying a fault.
    QVERIFY(steps >= 1);
    for (int n = 1; n <= steps; ++n) {
        // A new world for each step, so what one fault leaves cannot help or harm the next.
        Fixture world;
        prepare(world);
        const QString image = world.path(u"disk.img"_qs);
        int seen = 0;
        setFaultInjector([&](FileStep, const QString&) { return ++seen == n; });
        const QList<bool> done = operate(world);
        setFaultInjector(nullptr);
        ++injected_;
        const QString where = QStringLiteral("step %1 of %2").arg(n).arg(steps);
        for (int k = 0; k < 3; ++k)
            QVERIFY2(get(image, installed[k]) == expected(k, done[k]), qPrintable(where));
        if (operation == u"install") {
            // A backup is the old logo or absent, never half of it.
            const QByteArray backup = world.read(u"prog/logo.sys"_qs);
            // An empty result stands for no backup at all; anything else must be the old red logo
            // in full.
            QVERIFY2(backup.isEmpty() || backup == bmp(old[0]), qPrintable(where));
        }
        QVERIFY2(fsckClean(image, PartitionStart), qPrintable(where));
        // Only an install gets past this condition: restore returns false for logo 0, and delete
        // leaves no file to have attributes.
        if (done[0] && operation != u"delete")
            QCOMPARE(flagsOf(image, PartitionStart, u"/LOGO.SYS"_qs).remove(u' ').left(3), u"ASH"_qs);
        // The next write there tidies whatever a failed step left.
        QVERIFY(world.files().writeFile(u"C:\\WINDOWS\\LOGOS.SYS"_qs, bmp(Qt::black)));
        // A second write, as the first tidies only WINDOWS and this one is in the root folder.
        QVERIFY(world.files().writeFile(u"C:\\NOTE.TXT"_qs, "tidy"));
        QCOMPARE(namesIn(image, PartitionStart, u"/WINDOWS"_qs), (QByteArrayList{"LOGOS.SYS", "LOGOW.SYS"}));
        for (const QByteArray& name : namesIn(image, PartitionStart, u"/"_qs))
            QVERIFY2(!name.startsWith("ZL"), name.constData());
    }
}

// Qt Test calls this once after the last test. The number shows how many faults were really tried.
void TestImagesTools::cleanupTestCase()
{
    std::printf("faults injected: %d\n", injected_);
}

// Supplies the application object that the timer and event loop in workRunsOffTheGuiThread need.
QTEST_MAIN(TestImagesTools)
#include "tst_images_tools.moc"
