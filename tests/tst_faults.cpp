// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/Backups.h"
#include "core/Installation.h"
#include "core/Settings.h"
#include "core/SharedState.h"
#include "support/WindowTest.h"
#include "windows/FORM11/Form11.h"

#include <QDir>
#include <QTest>

// Every step of every file operation made to fail in turn: afterwards each file is exactly
// its old or its new self, backups are never overwritten, and failures are reported.
class TestFaults : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void installation();
    void restoreAndDelete_data();
    void restoreAndDelete();
    void settings();
    void cleanupTestCase();

private:
    // Qt Test runs all test functions on one object, so this adds up across functions and data
    // rows. It is raised before a run's checks, so a run whose checks then fail is counted too.
    int injected_ = 0;
};

namespace {
// Index k means the same logo here, in Backups, in the data list of prepare and in the number
// passed to the failure callback. Reordering one list means reordering them all.
const QStringList Installed = {u"prefix/drive_c/LOGO.SYS"_qs, u"prefix/drive_c/WINDOWS/LOGOW.SYS"_qs,
                               u"prefix/drive_c/WINDOWS/LOGOS.SYS"_qs};
const QStringList Backups = {u"prog/logo.sys"_qs, u"prog/logow.sys"_qs, u"prog/logos.sys"_qs};

// Old and new contents differ in letter and length: for k = 1, 70001 bytes of 'b' against 129078
// of 'B'. A truncated, mixed or swapped file therefore equals neither.
QByteArray oldLogo(int k)
{
    return QByteArray(70000 + k, char('a' + k));
}

QByteArray newLogo(int k)
{
    return QByteArray(129078, char('A' + k));
}

void prepare(Fixture& world)
{
    // The shared values are set again for each world. settings() expects 99, "C" and C:\WINDOWS in
    // the file it writes, so a change here must be made there too.
    world.makeWindows95();
    shared().MachineType = 1;
    shared().setBootDrive(u"C"_qs);
    shared().WindowsDir = u"C:\\WINDOWS"_qs;
    shared().ReservedSetting = 99;
    const QStringList data = {u"prog/datav01.dat"_qs, u"prog/datwv01.dat"_qs, u"prog/datsv01.dat"_qs};
    for (int k = 0; k < 3; ++k) {
        world.write(Installed[k], oldLogo(k));
        world.write(data[k], newLogo(k));
    }
}

// Fails the n-th step reached, of any kind; counts the steps.
struct NthStep {
    // The count is raised before it is compared, so the first step is 1 and the default 0 matches
    // none: such an injector only counts. Once past n it matches no more, which gives one fault
    // per run.
    int n = 0;
    int seen = 0;
    bool operator()(FileStep, const QString&) { return ++seen == n; }
};

int countSteps(const std::function<void()>& operation)
{
    // Held by a shared pointer so that copies of the lambda all raise the one count read below.
    auto counter = std::make_shared<NthStep>();
    setFaultInjector([counter](FileStep s, const QString& p) { return (*counter)(s, p); });
    operation();
    setFaultInjector(nullptr);
    return counter->seen;
}

QStringList filesIn(const QString& dir)
{
    // Hidden files are listed too, so a leftover temporary file cannot escape by a leading dot.
    // Sorting lets two listings be compared directly.
    return QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}
} // namespace

void TestFaults::installation()
{
    auto install = [](QList<int>* failed) {
        InstallLogos(u"cntlv01.dat"_qs, {{true, true, true}, {true, true, true}},
                     [failed](int k, const QString&) { failed->append(k); });
    };
    int steps = 0;
    {
        Fixture world;
        prepare(world);
        QList<int> failed;
        steps = countSteps([&] { install(&failed); });
        QVERIFY(failed.isEmpty());
    }
    // Without a lower limit, an injector that was never called would leave the loop empty and the
    // test would pass.
    QVERIFY(steps > 20);
    for (int n = 1; n <= steps; ++n) {
        Fixture world;
        prepare(world);
        const QStringList windowsBefore = filesIn(world.driveDir(u'C') + u"/WINDOWS"_qs);
        auto fault = std::make_shared<NthStep>();
        fault->n = n;
        setFaultInjector([fault](FileStep s, const QString& p) { return (*fault)(s, p); });
        QList<int> failed;
        install(&failed);
        setFaultInjector(nullptr);
        ++injected_;

        // One failed step costs one logo: the other two must still be installed in the same call.
        QCOMPARE(failed.size(), 1);
        for (int k = 0; k < 3; ++k) {
            const QByteArray installed = world.read(Installed[k]);
            const bool reported = failed.contains(k);
            QVERIFY2(installed == (reported ? oldLogo(k) : newLogo(k)),
                     qPrintable(QStringLiteral("step %1 kind %2").arg(n).arg(k)));
            const QByteArray backup = world.read(Backups[k]);
            // Either no backup or the complete old logo; a partial copy is neither.
            QVERIFY(backup.isEmpty() || backup == oldLogo(k));
            if (!reported)
                QCOMPARE(backup, oldLogo(k));
        }
        QCOMPARE(filesIn(world.driveDir(u'C') + u"/WINDOWS"_qs), windowsBefore);
        // The filter matches parts of names in either case, so a second logo.sys or a leftover
        // such as LOGO.SYS.tmp would make the count 2.
        QVERIFY(filesIn(world.driveDir(u'C')).filter(u"LOGO.SYS"_qs, Qt::CaseInsensitive).size() == 1);
        for (const QString& name : filesIn(world.programDir()))
            QVERIFY2(name.endsWith(u".dat"_qs) || name.endsWith(u".sys"_qs) || name == DiskRecordName,
                     qPrintable(name));
    }
}

void TestFaults::restoreAndDelete_data()
{
    QTest::addColumn<bool>("restore");
    QTest::newRow("restore") << true;
    QTest::newRow("delete") << false;
}

void TestFaults::restoreAndDelete()
{
    QFETCH(bool, restore);
    auto run = [restore](Fixture& world, ScriptedBoxes& boxes) {
        QWidget main;
        RecordingLogoView logos;
        auto* backups = new Form11(&main, logos);
        QTest::mouseClick(restore ? backups->Rest[1] : backups->BK_Kill[1], Qt::LeftButton);
        // Locals are destroyed in reverse order, logos before main. Deleting the window here ends
        // it while both still exist.
        delete backups;
        Q_UNUSED(world);
        Q_UNUSED(boxes);
    };
    auto setUp = [](Fixture& world) {
        prepare(world);
        // The installed file is also all 'b' but 70001 bytes long, so length alone tells it from
        // this backup of 90000.
        world.write(Backups[1], QByteArray(90000, 'b'));
    };
    int steps = 0;
    {
        Fixture world;
        ScriptedBoxes boxes;
        setUp(world);
        steps = countSteps([&] { run(world, boxes); });
    }
    QVERIFY(steps > 0);
    for (int n = 1; n <= steps; ++n) {
        Fixture world;
        ScriptedBoxes boxes;
        setUp(world);
        auto fault = std::make_shared<NthStep>();
        fault->n = n;
        setFaultInjector([fault](FileStep s, const QString& p) { return (*fault)(s, p); });
        run(world, boxes);
        setFaultInjector(nullptr);
        ++injected_;

        QCOMPARE(boxes.shown.size(), 2); // the question, then the failure
        QCOMPARE(boxes.shown[1].title, u"ｴﾗｰﾒｯｾｰｼﾞ"_qs);
        // The same result holds for both rows: a failed restore leaves the installed logo as it
        // was, and a failed delete leaves the backup whole.
        QCOMPARE(world.read(Installed[1]), oldLogo(1));
        QCOMPARE(world.read(Backups[1]), QByteArray(90000, 'b'));
        QCOMPARE(filesIn(world.driveDir(u'C') + u"/WINDOWS"_qs),
                 (QStringList{u"LOGOS.SYS"_qs, u"LOGOW.SYS"_qs}));
    }
}

void TestFaults::settings()
{
    // The two texts differ only in the directory, which shows whether the write took effect.
    const QByteArray old("2\r\n1\r\n99\r\n\"C\"\r\n\"C:\\OLD\"\r\n");
    const QByteArray written("2\r\n1\r\n99\r\n\"C\"\r\n\"C:\\WINDOWS\"\r\n");
    int steps = 0;
    {
        Fixture world;
        prepare(world);
        world.write(u"prog/cntl.ini"_qs, old);
        steps = countSteps([] { WriteSettings(); });
    }
    QVERIFY(steps >= 4);
    for (int n = 1; n <= steps; ++n) {
        Fixture world;
        prepare(world);
        world.write(u"prog/cntl.ini"_qs, old);
        auto fault = std::make_shared<NthStep>();
        fault->n = n;
        setFaultInjector([fault](FileStep s, const QString& p) { return (*fault)(s, p); });
        QVERIFY(!WriteSettings());
        setFaultInjector(nullptr);
        ++injected_;
        QCOMPARE(world.read(u"prog/cntl.ini"_qs), old);
        // The same world is used again without a fault, so anything left behind by the failed
        // write must not block the next one.
        QVERIFY(WriteSettings());
        QCOMPARE(world.read(u"prog/cntl.ini"_qs), written);
    }
}

void TestFaults::cleanupTestCase()
{
    std::printf("faults injected: %d\n", injected_);
}

QTEST_MAIN(TestFaults)
#include "tst_faults.moc"
