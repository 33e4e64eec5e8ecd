// SPDX-License-Identifier: GPL-3.0-or-later
#include "hostfs/diskfile/DiskImage.h"
#include "support/CliWorld.h"
#include "support/DiskTools.h"
#include "support/Fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <functional>
#include <optional>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

// Who else has a raw disk open for writing: the kernel's read lease says so at once where this
// process may take one (the file's owner, or CAP_LEASE); elsewhere a look at every process's
// open files does. Either way a writer is refused and named, a reader is not.
class TestDiskWriters : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void writerRefusedReaderNot_data();
    void writerRefusedReaderNot();
    void writerAfterALookWithoutLease_data();
    void writerAfterALookWithoutLease();
    void anotherUsersProgramsUnseen_data();
    void anotherUsersProgramsUnseen();
};

namespace {
// CAP_LEASE out of this thread's effective set while it lives, so that a file of another
// user takes no lease here.
class WithoutLeaseCapability {
public:
    WithoutLeaseCapability()
    {
        if (::syscall(SYS_capget, &header_, saved_) != 0)
            return;
        __user_cap_data_struct less[2] = {saved_[0], saved_[1]};
        less[CAP_LEASE / 32].effective &= ~(1u << (CAP_LEASE % 32));
        dropped_ = ::syscall(SYS_capset, &header_, less) == 0;
    }
    ~WithoutLeaseCapability()
    {
        if (dropped_)
            ::syscall(SYS_capset, &header_, saved_);
    }
    WithoutLeaseCapability(const WithoutLeaseCapability&) = delete;
    WithoutLeaseCapability& operator=(const WithoutLeaseCapability&) = delete;
    bool dropped() const { return dropped_; }

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2] = {};
    bool dropped_ = false;
};

// The kernel's answer to a read lease on the file: 0, or the errno of its refusal.
int leaseRefusal(const QString& file)
{
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    ::fcntl(fd, F_SETSIG, SIGURG);
    const int refused = ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0 ? 0 : errno;
    if (refused == 0)
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
    ::close(fd);
    return refused;
}

// Another program holding the disk open, for writing or only for reading, until it is killed.
bool startHolder(QProcess& holder, const QString& image, bool writing)
{
    holder.start(u"bash"_qs, {u"-c"_qs,
                              writing ? u"exec 3<>\"$1\"; echo ready; exec sleep infinity"_qs
                                      : u"exec 3<\"$1\"; echo ready; exec sleep infinity"_qs,
                              u"holder"_qs, image});
    return holder.waitForReadyRead(10000);
}

void stopHolder(QProcess& holder)
{
    holder.kill();
    holder.waitForFinished();
}

// The disk given to another user, so that only CAP_LEASE would let this process take a lease;
// root alone can do that.
bool giveAway(const QString& image)
{
    return ::geteuid() == 0 && ::chown(QFile::encodeName(image).constData(), 65534, 65534) == 0;
}
} // namespace

void TestDiskWriters::writerRefusedReaderNot_data()
{
    QTest::addColumn<QString>("lease");
    QTest::addColumn<bool>("writing");
    QTest::newRow("open for writing, the kernel's lease answers") << u"taken"_qs << true;
    QTest::newRow("open for reading only, the kernel's lease answers") << u"taken"_qs << false;
    QTest::newRow("open for writing, another user's disk, no CAP_LEASE") << u"not the owner"_qs << true;
    QTest::newRow("open for reading only, another user's disk, no CAP_LEASE") << u"not the owner"_qs << false;
    QTest::newRow("open for writing, a file system that takes no lease") << u"ramfs"_qs << true;
    QTest::newRow("open for reading only, a file system that takes no lease") << u"ramfs"_qs << false;
}

void TestDiskWriters::writerRefusedReaderNot()
{
    QFETCH(QString, lease);
    QFETCH(bool, writing);
    Fixture w;
    makeWorld(w);
    QString image;
    std::optional<QScopeGuard<std::function<void()>>> unmount;
    if (lease == u"ramfs") {
        if (qEnvironmentVariableIsEmpty("ZEPHLOGO_OWN_MOUNTS") || ::geteuid() != 0)
            QSKIP("needs root in a mount namespace of its own (its CTest entry makes one)");
        const QString ramfs = w.path(u"ramfs"_qs);
        QVERIFY(QDir().mkpath(ramfs));
        QVERIFY2(QProcess::execute(u"mount"_qs, {u"-t"_qs, u"ramfs"_qs, u"ramfs"_qs, ramfs}) == 0,
                 "fixture: mount -t ramfs failed");
        unmount.emplace([ramfs] { QProcess::execute(u"umount"_qs, {ramfs}); });
        image = ramfs + u"/win95.img"_qs;
        QVERIFY(disk::makeWindowsDisk(image, 32, {old(0), old(1), old(2)}));
        w.mapDriveTo(u'C', image);
        w.recordBackupsOf(u'C');
    } else {
        image = makeDisk(w);
    }
    QVERIFY(!image.isEmpty());
    QStringList run = {u"--program-dir"_qs, w.programDir(), u"install"_qs, u"2"_qs};
    QString program = QStringLiteral(ZEPHLOGO_CLI);
    if (lease == u"taken") {
        if (const int refused = leaseRefusal(image); refused != 0)
            QSKIP(qPrintable(u"this file system takes no lease: "_qs +
                             QString::fromLocal8Bit(strerror(refused))));
    } else if (lease == u"ramfs") {
        QCOMPARE(leaseRefusal(image), EINVAL);
    } else {
        // Root without CAP_LEASE on another user's disk: what an ordinary user meets on a disk
        // that a group or another user lets it write.
        if (!giveAway(image))
            QSKIP("only root can give the disk to another user");
        if (QStandardPaths::findExecutable(u"setpriv"_qs).isEmpty())
            QSKIP("no setpriv to run zephlogo-cli without CAP_LEASE");
        {
            WithoutLeaseCapability less;
            QVERIFY(less.dropped());
            QCOMPARE(leaseRefusal(image), EACCES);
        }
        run = QStringList{u"--bounding-set=-lease"_qs, program} + run;
        program = u"setpriv"_qs;
    }
    QProcess holder;
    QVERIFY(startHolder(holder, image, writing));
    const auto before = snapshot(w);

    const Result r = cli(w, run, {}, program);
    stopHolder(holder);
    if (writing) {
        QCOMPARE(r.exit, 1);
        QCOMPARE(r.errLines.size(), 1);
        QVERIFY2(r.errLines.first().contains(u"in use by another program"_qs),
                 qPrintable(r.errLines.first()));
        QVERIFY2(r.errLines.first().contains(u"sleep"_qs), qPrintable(r.errLines.first()));
        QVERIFY(r.errLines.first().contains(QFileInfo(image).canonicalFilePath()));
        QCOMPARE(snapshot(w), before);
    } else {
        QVERIFY2(r.exit == 0, qPrintable(r.errLines.join(u'\n')));
        for (int k = 0; k < 3; ++k)
            QCOMPARE(disk::get(image, disk::LogoPaths[k]), data(2, k));
    }
}

void TestDiskWriters::writerAfterALookWithoutLease_data()
{
    QTest::addColumn<bool>("writing");
    QTest::newRow("opened for writing") << true;
    QTest::newRow("opened for reading only") << false;
}

void TestDiskWriters::writerAfterALookWithoutLease()
{
    // Where no lease can be had, a look at every process that found nobody stands for a
    // moment; a writer that came in that moment is still seen by the write that follows.
    QFETCH(bool, writing);
    Fixture w;
    makeWorld(w);
    const QString image = makeDisk(w);
    QVERIFY(!image.isEmpty());
    if (!giveAway(image))
        QSKIP("only root can give the disk to another user");
    WithoutLeaseCapability less;
    QVERIFY(less.dropped());
    QCOMPARE(leaseRefusal(image), EACCES);

    QCOMPARE(holderOf(image).kind, DiskHolder::Kind::Nobody);
    QProcess holder;
    QVERIFY(startHolder(holder, image, writing));
    const int fd = lockForWriting(image);
    if (fd >= 0)
        ::close(fd);
    const DiskHolder after = holderOf(image);
    stopHolder(holder);
    if (writing) {
        QVERIFY(fd < 0);
        QCOMPARE(after.kind, DiskHolder::Kind::Other);
        QCOMPARE(after.program, u"sleep"_qs);
    } else {
        QVERIFY(fd >= 0);
        QCOMPARE(after.kind, DiskHolder::Kind::Nobody);
    }
}

void TestDiskWriters::anotherUsersProgramsUnseen_data()
{
    QTest::addColumn<bool>("rootsDisk");
    QTest::addColumn<bool>("held");
    QTest::newRow("root's disk that anyone may write, open for writing by root") << true << true;
    QTest::newRow("root's disk that anyone may write, held by nobody") << true << false;
    QTest::newRow("the user's own disk") << false << false;
}

// An ordinary user on a disk that another user may write: where no lease answers and that
// user's programs cannot be looked at, whether one writes it cannot be told, and it is not
// written. The user's own disk is.
void TestDiskWriters::anotherUsersProgramsUnseen()
{
    QFETCH(bool, rootsDisk);
    QFETCH(bool, held);
    if (::geteuid() != 0)
        QSKIP("needs root, to run zephlogo-cli as nobody beside root's programs");
    if (QStandardPaths::findExecutable(u"setpriv"_qs).isEmpty())
        QSKIP("no setpriv to run zephlogo-cli as nobody");
    Fixture w;
    makeWorld(w);
    const QString image = makeDisk(w);
    QVERIFY(!image.isEmpty());
    // nobody reads the world; the disk is root's and anyone's to write, or nobody's own.
    QVERIFY(QFile::setPermissions(w.root(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                QFile::ReadOther | QFile::ExeOther));
    QVERIFY(::chmod(QFile::encodeName(image).constData(), rootsDisk ? 0666 : 0644) == 0);
    if (!rootsDisk)
        QVERIFY(giveAway(image));
    QProcess holder;
    if (held)
        QVERIFY(startHolder(holder, image, true));
    const QString before = QString::fromLatin1(disk::get(image, disk::LogoPaths[0]).toHex());
    const Result r =
        cli(w,
            {u"--reuid=65534"_qs, u"--regid=65534"_qs, u"--clear-groups"_qs, QStringLiteral(ZEPHLOGO_CLI),
             u"--program-dir"_qs, w.programDir(), u"status"_qs, u"--json"_qs},
            {}, u"setpriv"_qs);
    if (held)
        stopHolder(holder);
    const QString reason = r.json.value(u"boot_drive_reason"_qs).toString();
    QCOMPARE(r.json.value(u"boot_drive_in_use"_qs).toBool(), rootsDisk);
    QCOMPARE(reason.contains(u"cannot tell whether another program has the disk image"_qs), rootsDisk);
    QCOMPARE(QString::fromLatin1(disk::get(image, disk::LogoPaths[0]).toHex()), before);
}

QTEST_GUILESS_MAIN(TestDiskWriters)
#include "tst_disk_writers.moc"
