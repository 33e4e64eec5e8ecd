// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/CliInProcess.h"
#include "support/CliWorld.h"
#include "support/DiskTools.h"
#include "support/Fixture.h"
#include "support/ImageWorld.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <csignal>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

// zephlogo-cli on cards as block devices: loop devices of card images, DOS/V and PC-98, and
// what it refuses to touch. Runs as root in a mount namespace of its own.
class TestCliDevices : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void card_data();
    void card();
    void bareImageFile();
    void refused_data();
    void refused();
    void notRemovable();
    void withoutAccess();
    void kills();
    void faults();
};

namespace {
// A loop device of the file while it lives, as a card in a reader would be.
class Loop {
public:
    explicit Loop(const QString& file)
    {
        QByteArray out;
        if (disk::run(u"losetup"_qs, {u"--show"_qs, u"--find"_qs, u"--partscan"_qs, file}, {}, &out))
            node_ = QString::fromUtf8(out).trimmed();
    }
    ~Loop()
    {
        if (!node_.isEmpty())
            disk::run(u"losetup"_qs, {u"-d"_qs, node_});
    }
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;
    const QString& node() const { return node_; }

private:
    QString node_;
};

enum class Card { DosVFat16, DosVFat32, Superfloppy, Pc98Fat16, Pc98Fat32 };

struct CardImage {
    QString file;
    qint64 offset = 0; // of the Windows volume
    bool pc98 = false;
};

// The card's image: its Windows volume holds MSDOS.SYS naming C:\WINDOWS and the old logos.
CardImage makeCard(Fixture& w, Card card)
{
    CardImage c;
    if (card == Card::Pc98Fat16 || card == Card::Pc98Fat32) {
        const images::Pc98 d =
            images::makePc98Disk(w.root(), false, card == Card::Pc98Fat32 ? 32 : 16, false, true);
        if (d.image.isEmpty())
            return {};
        c = {d.image, d.offset, true};
        if (card == Card::Pc98Fat32) {
            // The IPL's sector of a real card ends as an MBR does.
            QFile f(c.file);
            if (!f.open(QIODevice::ReadWrite) || !f.seek(510) || f.write("\x55\xAA", 2) != 2)
                return {};
        }
        const QByteArray msdos = "[Paths]\r\nWinDir=C:\\WINDOWS\r\n";
        if (!disk::put(c.file, u"/MSDOS.SYS"_qs, msdos, c.offset))
            return {};
        for (int k = 0; k < 3; ++k) {
            if (!disk::put(c.file, disk::LogoPaths[k], old(k), c.offset))
                return {};
        }
        return c;
    }
    c.file = w.path(u"card.img"_qs);
    if (card == Card::Superfloppy) {
        if (!disk::run(u"mkfs.fat"_qs, {u"-C"_qs, u"-F"_qs, u"16"_qs, c.file, u"32768"_qs}) ||
            !disk::run(u"mmd"_qs, {u"-i"_qs, c.file, u"::/WINDOWS"_qs}) ||
            !disk::put(c.file, u"/MSDOS.SYS"_qs, "[Paths]\r\nWinDir=C:\\WINDOWS\r\n", 0))
            return {};
        for (int k = 0; k < 3; ++k) {
            if (!disk::put(c.file, disk::LogoPaths[k], old(k), 0))
                return {};
        }
        return c;
    }
    const QStringList fat32 = {u"-F"_qs, u"32"_qs, u"-s"_qs, u"1"_qs};
    if (!disk::makeWindowsDisk(c.file, 64, {old(0), old(1), old(2)},
                               card == Card::DosVFat32 ? fat32 : QStringList()))
        return {};
    c.offset = disk::PartitionStart;
    return c;
}

// fsck.fat -n on the volume, read straight off the device.
bool clean(const QString& node, qint64 offset)
{
    QTemporaryDir dir;
    const QString part = dir.filePath(u"volume.img"_qs);
    return dir.isValid() &&
           disk::run(u"dd"_qs, {u"if="_qs + node, u"of="_qs + part, u"bs=512"_qs,
                                u"skip="_qs + QString::number(offset / 512), u"status=none"_qs}) &&
           disk::run(u"fsck.fat"_qs, {u"-n"_qs, part});
}

bool canLoop()
{
    return ::geteuid() == 0 && QFileInfo::exists(u"/dev/loop-control"_qs) &&
           !QStandardPaths::findExecutable(u"losetup"_qs).isEmpty();
}

QStringList onDevice(const QString& node, const QStringList& args)
{
    return QStringList{u"--disk"_qs, node} + args;
}
} // namespace

void TestCliDevices::initTestCase()
{
    if (!canLoop())
        QSKIP("needs root and loop devices (losetup)");
}

void TestCliDevices::card_data()
{
    QTest::addColumn<Card>("card");
    QTest::newRow("DOS/V, MBR, FAT16") << Card::DosVFat16;
    QTest::newRow("DOS/V, MBR, FAT32") << Card::DosVFat32;
    QTest::newRow("superfloppy") << Card::Superfloppy;
    QTest::newRow("PC-98, FAT16, no header") << Card::Pc98Fat16;
    QTest::newRow("PC-98, FAT32, IPL signed as an MBR") << Card::Pc98Fat32;
}

// A card gets the entry's logos and keeps the old ones as backups, written through before the
// command says that the card may be taken out; its volume stays clean.
void TestCliDevices::card()
{
    QFETCH(Card, card);
    Fixture w;
    makeWorld(w);
    const CardImage c = makeCard(w, card);
    QVERIFY(!c.file.isEmpty());
    const Loop loop(c.file);
    QVERIFY(!loop.node().isEmpty());
    if (c.pc98)
        QCOMPARE(cli(w, onDevice(loop.node(), {u"setup"_qs, u"pc98"_qs, u"C"_qs})).exit, 0);

    const Result status = cli(w, onDevice(loop.node(), {u"status"_qs, u"--json"_qs}));
    QCOMPARE(status.exit, 0);
    QVERIFY2(status.json.value(u"boot_drive_ready"_qs).toBool(),
             qPrintable(status.json.value(u"boot_drive_reason"_qs).toString()));
    QVERIFY(status.json.value(u"boot_drive_device"_qs).toString().startsWith(loop.node()));

    const Result install = cli(w, onDevice(loop.node(), {u"install"_qs, u"2"_qs}));
    QCOMPARE(install.exit, 0);
    QVERIFY2(install.out.contains(loop.node() + u" is written through: the card may be taken out now"_qs),
             qPrintable(install.out));
    for (int k = 0; k < 3; ++k) {
        QCOMPARE(disk::get(loop.node(), disk::LogoPaths[k], c.offset), data(2, k, c.pc98));
        QCOMPARE(disk::get(loop.node(), disk::LogoPaths[k], c.offset).size(), data(2, k, c.pc98).size());
    }
    QVERIFY(clean(loop.node(), c.offset));

    const Result restore = cli(w, onDevice(loop.node(), {u"restore"_qs}));
    QCOMPARE(restore.exit, 0);
    for (int k = 0; k < 3; ++k)
        QCOMPARE(disk::get(loop.node(), disk::LogoPaths[k], c.offset), old(k));
}

// The image file of a PC-98 card, as dd made it, is a disk too.
void TestCliDevices::bareImageFile()
{
    Fixture w;
    makeWorld(w);
    const CardImage c = makeCard(w, Card::Pc98Fat16);
    QVERIFY(!c.file.isEmpty());
    QCOMPARE(cli(w, onDevice(c.file, {u"setup"_qs, u"pc98"_qs, u"C"_qs})).exit, 0);
    const Result install = cli(w, onDevice(c.file, {u"install"_qs, u"1"_qs}));
    QCOMPARE(install.exit, 0);
    QCOMPARE(disk::get(c.file, disk::LogoPaths[0], c.offset), data(1, 0, true));
    QVERIFY(!install.out.contains(u"card may be taken out"_qs));
}

void TestCliDevices::refused_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("said");
    QTest::newRow("mounted") << u"mount"_qs << u"is mounted at"_qs;
    QTest::newRow("claimed by another program") << u"exclusive"_qs << u"open for itself alone"_qs;
    QTest::newRow("read-only") << u"read-only"_qs << u"is read-only"_qs;
    QTest::newRow("locked as QEMU locks a disk it runs")
        << u"qemu-lock"_qs << u"in use by a running virtual machine"_qs;
}

// Nothing is written to a card that is mounted, that another program holds for itself, or
// that is read-only; the refusal says which and what to do.
void TestCliDevices::refused()
{
    QFETCH(QString, how);
    QFETCH(QString, said);
    Fixture w;
    makeWorld(w);
    const CardImage c = makeCard(w, Card::DosVFat16);
    QVERIFY(!c.file.isEmpty());
    QString node;
    std::unique_ptr<Loop> loop;
    int claimed = -1;
    QString mountedAt;
    if (how == u"mount") {
        // This kernel may mount no FAT: any file system stands for one the desktop mounted.
        const QString other = w.path(u"ext2.img"_qs);
        QVERIFY(disk::run(u"truncate"_qs, {u"-s"_qs, u"8M"_qs, other}));
        QVERIFY(disk::run(u"mkfs.ext2"_qs, {u"-q"_qs, other}));
        loop = std::make_unique<Loop>(other);
        node = loop->node();
        mountedAt = w.path(u"media"_qs);
        QVERIFY(QDir().mkpath(mountedAt));
        if (qEnvironmentVariableIsEmpty("ZEPHLOGO_OWN_MOUNTS") ||
            ::mount(QFile::encodeName(node).constData(), QFile::encodeName(mountedAt).constData(), "ext2",
                    MS_NOSUID | MS_NODEV, nullptr) != 0)
            QSKIP("cannot mount here: needs a mount namespace of the test's own and ext2");
    } else {
        if (how == u"read-only")
            QVERIFY(disk::run(u"chmod"_qs, {u"a-w"_qs, c.file}));
        QByteArray out;
        QStringList args{u"--show"_qs, u"--find"_qs};
        if (how == u"read-only")
            args << u"--read-only"_qs;
        QVERIFY(disk::run(u"losetup"_qs, args + QStringList{c.file}, {}, &out));
        node = QString::fromUtf8(out).trimmed();
        if (how == u"exclusive")
            claimed = ::open(QFile::encodeName(node).constData(), O_RDONLY | O_EXCL | O_CLOEXEC);
        if (how == u"qemu-lock") {
            // QEMU's lock of a disk it writes: byte 101, an OFD lock.
            claimed = ::open(QFile::encodeName(node).constData(), O_RDWR | O_CLOEXEC);
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            lock.l_start = 101;
            lock.l_len = 1;
            QVERIFY(claimed >= 0 && ::fcntl(claimed, F_OFD_SETLK, &lock) == 0);
        }
    }
    const auto done = qScopeGuard([&] {
        if (claimed >= 0)
            ::close(claimed);
        if (!mountedAt.isEmpty())
            ::umount2(QFile::encodeName(mountedAt).constData(), MNT_DETACH);
        if (!loop)
            disk::run(u"losetup"_qs, {u"-d"_qs, node});
    });
    const QByteArray before = how == u"mount" ? QByteArray() : disk::get(node, disk::LogoPaths[0], c.offset);
    const Result r = cli(w, onDevice(node, {u"install"_qs, u"2"_qs}));
    QVERIFY(r.exit != 0);
    QVERIFY2(r.errLines.join(u'\n').contains(said), qPrintable(r.errLines.join(u'\n')));
    if (how == u"mount")
        QVERIFY(r.errLines.join(u'\n').contains(mountedAt));
    else
        QCOMPARE(disk::get(node, disk::LogoPaths[0], c.offset), before);
    QVERIFY(!r.out.contains(u"card may be taken out"_qs));
}

// A disk that is no card is used only when it is named for the run: not through a link of
// the drive map, which a slip may point at the wrong one. The machine's own disk stands for
// such a disk: it is mounted, so named it is refused for that.
void TestCliDevices::notRemovable()
{
    QFile mounts(u"/proc/self/mountinfo"_qs);
    QVERIFY(mounts.open(QIODevice::ReadOnly));
    QString root;
    for (const QByteArray& line : mounts.readAll().split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        const int dash = f.indexOf("-");
        if (f.size() > 4 && f[4] == "/" && dash > 0 && dash + 2 < f.size() && f[dash + 2].startsWith("/dev/"))
            root = QString::fromUtf8(f[dash + 2]);
    }
    struct stat s {};
    if (root.isEmpty() || ::stat(QFile::encodeName(root).constData(), &s) != 0 || !S_ISBLK(s.st_mode))
        QSKIP("the root file system is on no block device here");
    QFile removable(u"/sys/class/block/"_qs + QFileInfo(root).fileName() + u"/removable"_qs);
    if (removable.open(QIODevice::ReadOnly) && removable.readAll().trimmed() == "1")
        QSKIP("the root file system is on a removable disk here");
    Fixture w;
    makeWorld(w);
    w.mapDriveTo(u'C', root);
    const Result linked = cli(w, {u"status"_qs, u"--json"_qs});
    QVERIFY(!linked.json.value(u"boot_drive_ready"_qs).toBool());
    QVERIFY2(linked.json.value(u"boot_drive_reason"_qs).toString().contains(u"is not a removable disk"_qs),
             qPrintable(linked.json.value(u"boot_drive_reason"_qs).toString()));
    const Result named = cli(w, onDevice(root, {u"status"_qs, u"--json"_qs}));
    QVERIFY2(named.json.value(u"boot_drive_reason"_qs).toString().contains(u"is mounted at /"_qs),
             qPrintable(named.json.value(u"boot_drive_reason"_qs).toString()));
}

// An ordinary user without access to the device is told how to get it, and with it, as told,
// writes the card.
void TestCliDevices::withoutAccess()
{
    if (QStandardPaths::findExecutable(u"setpriv"_qs).isEmpty())
        QSKIP("no setpriv to run zephlogo-cli as nobody");
    Fixture w;
    makeWorld(w);
    const CardImage c = makeCard(w, Card::DosVFat16);
    QVERIFY(!c.file.isEmpty());
    const Loop loop(c.file);
    QVERIFY(!loop.node().isEmpty());
    const QByteArray node = QFile::encodeName(loop.node());
    QVERIFY(::chmod(node.constData(), 0600) == 0);
    QVERIFY(disk::run(u"chown"_qs, {u"-R"_qs, u"nobody"_qs, w.programDir()}));
    QVERIFY(QFile::setPermissions(w.root(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                QFile::ReadOther | QFile::ExeOther));
    const auto asNobody = [&](const QStringList& args) {
        return cli(w,
                   QStringList{u"--reuid=65534"_qs, u"--regid=65534"_qs, u"--clear-groups"_qs,
                               QStringLiteral(ZEPHLOGO_CLI), u"--program-dir"_qs, w.programDir(),
                               u"--disk"_qs, loop.node()} +
                       args,
                   {}, u"setpriv"_qs);
    };
    const Result refused = asNobody({u"status"_qs, u"--json"_qs});
    const QString reason = refused.json.value(u"boot_drive_reason"_qs).toString();
    QVERIFY2(
        reason.contains(u"you may not open the device "_qs + loop.node()) &&
            reason.contains(u"sudo chown $USER "_qs + loop.node() + u"; sudo chmod 600 "_qs + loop.node()),
        qPrintable(reason + refused.errLines.join(u'\n')));
    // As the message says.
    QVERIFY(::chown(node.constData(), 65534, 0) == 0);
    const Result installed = asNobody({u"install"_qs, u"2"_qs});
    QVERIFY(::chown(node.constData(), 0, 0) == 0);
    QVERIFY2(installed.exit == 0, qPrintable(installed.errLines.join(u'\n')));
    QCOMPARE(disk::get(loop.node(), disk::LogoPaths[0], c.offset), data(2, 0));
}

// Killed at any moment of an install onto a card, the card's volume stays clean and each
// logo whole: the old one or the new one.
void TestCliDevices::kills()
{
    Fixture w;
    makeWorld(w);
    const CardImage c = makeCard(w, Card::Pc98Fat16);
    QVERIFY(!c.file.isEmpty());
    const Loop loop(c.file);
    QVERIFY(!loop.node().isEmpty());
    QCOMPARE(cli(w, onDevice(loop.node(), {u"setup"_qs, u"pc98"_qs, u"C"_qs})).exit, 0);
    QRandomGenerator random(98);
    int killed = 0;
    for (int round = 0; round < 200; ++round) {
        QProcess p;
        p.setProgram(QStringLiteral(ZEPHLOGO_CLI));
        p.setArguments({u"--program-dir"_qs, w.programDir(), u"--disk"_qs, loop.node(), u"install"_qs,
                        QString::number(1 + round % 3), u"--no-backup"_qs});
        p.start();
        QVERIFY(p.waitForStarted());
        // Somewhere along the install, wherever the machine's speed puts it.
        QTest::qSleep(int(random.bounded(120)));
        if (!p.waitForFinished(0)) {
            ::kill(pid_t(p.processId()), SIGKILL);
            ++killed;
            QVERIFY(p.waitForFinished(30000));
        }
        QVERIFY2(clean(loop.node(), c.offset), qPrintable(u"after round "_qs + QString::number(round)));
        for (int k = 0; k < 3; ++k) {
            const QByteArray now = disk::get(loop.node(), disk::LogoPaths[k], c.offset);
            bool whole = now == old(k);
            for (int e = 1; e <= 3 && !whole; ++e)
                whole = now == data(e, k, true);
            QVERIFY2(whole, qPrintable(u"kind "_qs + QString::number(k) + u" after round "_qs +
                                       QString::number(round)));
        }
    }
    qInfo("%d of 200 installs killed on the way", killed);
}

// Each file step of an install onto a card failing in turn, in this process: a failed run says
// so, and the card's volume stays clean with each logo whole, the old one or the new one.
void TestCliDevices::faults()
{
    // The first run, failing nowhere, counts the steps.
    int steps = 0;
    for (int n = 0; n == 0 || n <= steps; ++n) {
        Fixture w;
        makeWorld(w);
        const CardImage c = makeCard(w, Card::DosVFat16);
        QVERIFY(!c.file.isEmpty());
        const Loop loop(c.file);
        QVERIFY(!loop.node().isEmpty());
        w.mapDriveTo(u'C', loop.node());
        const InProcessRun run = runCliFailing(w, {u"install"_qs, u"2"_qs}, n);
        const int exit = run.exit;
        if (n == 0) {
            QCOMPARE(exit, 0);
            steps = run.steps;
            QVERIFY(steps > 3);
        }
        const QString where = QStringLiteral("step %1 of %2").arg(n).arg(steps);
        QVERIFY2(exit == 0 || exit == 1, qPrintable(where));
        QVERIFY2(clean(loop.node(), c.offset), qPrintable(where));
        for (int k = 0; k < 3; ++k) {
            const QByteArray now = disk::get(loop.node(), disk::LogoPaths[k], c.offset);
            QVERIFY2(now == old(k) || now == data(2, k), qPrintable(where));
            if (exit == 0)
                QVERIFY2(now == data(2, k), qPrintable(where));
        }
    }
}

QTEST_GUILESS_MAIN(TestCliDevices)
#include "tst_cli_devices.moc"
