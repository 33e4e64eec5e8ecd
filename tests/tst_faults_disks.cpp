// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/Backups.h"
#include "core/InstallOffer.h"
#include "core/Installation.h"
#include "core/SharedState.h"
#include "support/Fixture.h"

#include <QDir>
#include <QTest>

// An installation onto a second disk, whose backups get a folder and a record of their own,
// with each file step failing in turn: after each, every backup is whole and beside a record
// of the disk it came from, and the next installation finishes the job.
class TestFaultsDisks : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void eachStepFailed_data();
    void eachStepFailed();
    void cleanupTestCase();

private:
    int injected_ = 0;
};

namespace {
const QStringList Names = {u"LOGO.SYS"_qs, u"WINDOWS/LOGOW.SYS"_qs, u"WINDOWS/LOGOS.SYS"_qs};
const QStringList BackupNames = {u"logo.sys"_qs, u"logow.sys"_qs, u"logos.sys"_qs};

QByteArray original(char disk, int k)
{
    return QByteArray(4000 + k, disk) + QByteArray::number(k);
}
QByteArray newLogo(int k)
{
    return QByteArray(5000, char('N' + k));
}

struct World {
    Fixture w;
    QString a; // the first disk, whose backups the program directory holds
    QString b; // the disk installed onto
};

void makeDisk(Fixture& w, const QString& dir, char name)
{
    w.write(dir + u"/MSDOS.SYS"_qs, "[Paths]\r\nWinDir=C:\\WINDOWS\r\n");
    for (int k = 0; k < 3; ++k)
        w.write(dir + u'/' + Names[k], original(name, k));
}

// Disk A's backups in the program directory, recorded as A's; C: is now disk B. `moved`: B's
// backups were taken before, when it was at another path.
void prepare(World& world, bool moved)
{
    Fixture& w = world.w;
    makeDisk(w, u"disks/a"_qs, 'a');
    makeDisk(w, u"disks/b"_qs, 'b');
    world.a = QFileInfo(w.path(u"disks/a"_qs)).canonicalFilePath();
    world.b = QFileInfo(w.path(u"disks/b"_qs)).canonicalFilePath();
    w.mapDriveTo(u'C', world.a);
    w.recordBackupsOf(u'C');
    for (int k = 0; k < 3; ++k)
        w.write(u"prog/"_qs + BackupNames[k], original('a', k));
    w.write(u"prog/datav01.dat"_qs, newLogo(0));
    w.write(u"prog/datwv01.dat"_qs, newLogo(1));
    w.write(u"prog/datsv01.dat"_qs, newLogo(2));
    if (moved) {
        // B was at disks/old when its start-up logo was backed up.
        QVERIFY(QDir().rename(world.b, w.path(u"disks/old"_qs)));
        w.mapDriveTo(u'C', w.path(u"disks/old"_qs));
        QVERIFY(QDir().mkpath(w.path(u"prog/disks/1"_qs)));
        const std::optional<DiskIdentity> old = w.files().diskIdentity(u'C');
        QVERIFY(old);
        w.write(u"prog/disks/1/disk.jsn"_qs, diskRecord(*old));
        w.write(u"prog/disks/1/logo.sys"_qs, original('b', 0));
        QVERIFY(QDir().rename(w.path(u"disks/old"_qs), world.b));
    }
    w.mapDriveTo(u'C', world.b);
    shared().MachineType = 1;
    shared().setBootDrive(u"C"_qs);
    shared().WindowsDir = u"C:\\WINDOWS"_qs;
}

struct NthStep {
    int n = 0;
    int seen = 0;
};

std::array<InstallOutcome, 3> install()
{
    const InstallOffer offer = installOffer(u"cntlv01.dat"_qs);
    InstallRequest request;
    request.change = {true, true, true};
    request.backup = offer.backupNeeded;
    return InstallLogos(u"cntlv01.dat"_qs, request, [](int, const QString&) {});
}

// Every backup whole, each beside a record of its own disk; A's untouched.
void checkBackups(World& world, const QString& where)
{
    Fixture& w = world.w;
    const std::optional<DiskIdentity> main = readDiskRecord(w.read(u"prog/disk.jsn"_qs));
    QVERIFY2(main && main->path == world.a, qPrintable(where));
    for (int k = 0; k < 3; ++k)
        QVERIFY2(w.read(u"prog/"_qs + BackupNames[k]) == original('a', k), qPrintable(where));
    for (const QString& folder :
         QDir(w.path(u"prog/disks"_qs)).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString dir = u"prog/disks/"_qs + folder + u'/';
        const QStringList files = QDir(w.path(dir)).entryList(QDir::Files);
        if (!files.contains(DiskRecordName)) {
            // A folder made and then cut short holds nothing.
            QVERIFY2(files.isEmpty(), qPrintable(where + u": "_qs + files.join(u' ')));
            continue;
        }
        const std::optional<DiskIdentity> disk = readDiskRecord(w.read(dir + DiskRecordName));
        QVERIFY2(disk, qPrintable(where + u": a record cut short"_qs));
        const QString old = QFileInfo(w.root()).canonicalFilePath() + u"/disks/old"_qs;
        QVERIFY2(disk->path == world.b || disk->path == old, qPrintable(where + u": "_qs + disk->path));
        for (int k = 0; k < 3; ++k) {
            const QString backup = dir + BackupNames[k];
            QVERIFY2(!w.exists(backup) || w.read(backup) == original('b', k), qPrintable(where));
        }
    }
}
} // namespace

void TestFaultsDisks::eachStepFailed_data()
{
    QTest::addColumn<bool>("moved");
    QTest::newRow("a disk with no backups yet") << false;
    QTest::newRow("a moved disk with one backup") << true;
}

void TestFaultsDisks::eachStepFailed()
{
    QFETCH(bool, moved);
    int steps = 0;
    {
        World world;
        prepare(world, moved);
        auto count = std::make_shared<NthStep>();
        setFaultInjector([count](FileStep, const QString&) {
            ++count->seen;
            return false;
        });
        const std::array<InstallOutcome, 3> outcome = install();
        setFaultInjector(nullptr);
        for (InstallOutcome o : outcome)
            QVERIFY(o == InstallOutcome::Installed);
        steps = count->seen;
        checkBackups(world, u"the clean run"_qs);
    }
    QVERIFY(steps > 10);
    for (int n = 1; n <= steps; ++n) {
        World world;
        prepare(world, moved);
        auto fault = std::make_shared<NthStep>();
        fault->n = n;
        setFaultInjector([fault](FileStep, const QString&) { return ++fault->seen == fault->n; });
        install();
        setFaultInjector(nullptr);
        ++injected_;
        const QString where = u"step %1 of %2"_qs.arg(n).arg(steps);
        checkBackups(world, where);
        // A logo changed only once its backup was taken.
        for (int k = 0; k < 3; ++k) {
            if (world.w.read(u"disks/b/"_qs + Names[k]) == newLogo(k)) {
                const DiskBackups found = diskBackups(k);
                QVERIFY2(!found.ownFile.isEmpty(), qPrintable(where));
                QVERIFY2(fileSystem().readFile(found.ownFile) == original('b', k), qPrintable(where));
            }
        }

        // The next installation takes what is missing and finishes.
        install();
        checkBackups(world, where + u", then again"_qs);
        for (int k = 0; k < 3; ++k) {
            QVERIFY2(world.w.read(u"disks/b/"_qs + Names[k]) == newLogo(k), qPrintable(where));
            const DiskBackups found = diskBackups(k);
            QVERIFY2(!found.moved, qPrintable(where + u": the record follows the disk"_qs));
            QVERIFY2(fileSystem().readFile(found.ownFile) == original('b', k), qPrintable(where));
        }
    }
}

void TestFaultsDisks::cleanupTestCase()
{
    std::printf("faults injected: %d\n", injected_);
}

QTEST_GUILESS_MAIN(TestFaultsDisks)
#include "tst_faults_disks.moc"
