// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/CliWorld.h"
#include "support/ContainerWorld.h"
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

// zephlogo-cli never writes a disk that other disks build on: overlays, snapshots, deltas.
class TestCliBases : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void disksThatBuildOnIt_data();
    void disksThatBuildOnIt();
    void besideItUnseen_data();
    void besideItUnseen();
    void statusSaysWhereItLooked();
    void whatWasLookedAtIsKept();
};

using disk::qemuImg;

namespace {
// Bytes of a file changed in place.
bool patch(const QString& file, qint64 at, const QByteArray& bytes)
{
    QFile f(file);
    return f.open(QIODevice::ReadWrite) && f.seek(at) && f.write(bytes) == bytes.size();
}

QByteArray bytesOf(const QString& file, qint64 at, qint64 length)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) && f.seek(at) ? f.read(length) : QByteArray();
}

QByteArray bigEndian(quint32 value)
{
    QByteArray b(4, '\0');
    qToBigEndian(value, b.data());
    return b;
}

// A VirtualBox snapshot as VirtualBox keeps it: a VDI whose header says differencing (image
// type 4 at 0x4C) and names its parent by the parent's UUID (0x188) at 0x1A8.
bool vdiSnapshotOf(const QString& parent, const QString& child)
{
    QByteArray type(4, '\0');
    qToLittleEndian<quint32>(4, type.data());
    return qemuImg({u"create"_qs, u"-q"_qs, u"-f"_qs, u"vdi"_qs, child, u"32M"_qs}) &&
           patch(child, 0x4C, type) && patch(child, 0x1A8, bytesOf(parent, 0x188, 16));
}

// A Virtual PC differencing VHD: the footer (and its copy at the start) says type 4, and
// the dynamic header names the parent by its unique id (footer 0x44) and its name.
bool vhdChildOf(const QString& parent, const QString& child)
{
    if (!qemuImg({u"create"_qs, u"-q"_qs, u"-f"_qs, u"vpc"_qs, child, u"32M"_qs}))
        return false;
    const qint64 size = QFileInfo(child).size();
    for (const qint64 footer : {qint64(0), size - 512}) {
        QByteArray f = bytesOf(child, footer, 512);
        f.replace(0x3C, 4, bigEndian(4));
        f.replace(0x40, 4, QByteArray(4, '\0'));
        quint32 sum = 0;
        for (const char c : f)
            sum += uchar(c);
        f.replace(0x40, 4, bigEndian(~sum));
        if (!patch(child, footer, f))
            return false;
    }
    const qint64 dynamic = qint64(qFromBigEndian<quint64>(bytesOf(child, 0x10, 8).constData()));
    const QByteArray name = QByteArray("\0w\0i\0n\0009\0005\0.\0v\0h\0d", 18);
    return patch(child, dynamic + 0x28, bytesOf(parent, 0x44, 16)) && patch(child, dynamic + 0x40, name);
}
} // namespace

void TestCliBases::disksThatBuildOnIt_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("base");      // mapped first
    QTest::addColumn<QString>("child");     // mapped next
    QTest::addColumn<QString>("says");      // why the base is not written; empty: it is
    QTest::addColumn<QString>("childSays"); // why the child cannot be mapped; empty: it can
    QTest::newRow("qcow2 overlay beside its base")
        << u"overlay"_qs << u"vms/win95.qcow2"_qs << u"vms/today.qcow2"_qs << u"is the base of the overlay"_qs
        << QString();
    QTest::newRow("qcow2 overlay in Snapshots")
        << u"overlay"_qs << u"vms/win95.qcow2"_qs << u"vms/Snapshots/today.qcow2"_qs
        << u"is the base of the overlay"_qs << QString();
    QTest::newRow("qcow2 overlay on a raw base")
        << u"overlay"_qs << u"vms/win95.img"_qs << u"vms/today.qcow2"_qs << u"is the base of the overlay"_qs
        << QString();
    QTest::newRow("overlay under a newer overlay")
        << u"overlay"_qs << u"vms/monday.qcow2"_qs << u"vms/tuesday.qcow2"_qs
        << u"is the base of the overlay"_qs << QString();
    QTest::newRow("VMware delta naming its base")
        << u"overlay"_qs << u"vms/win95.vmdk"_qs << u"vms/win95-000001.vmdk"_qs
        << u"is the base of the VMware snapshot"_qs << QString();
    QTest::newRow("VirtualBox snapshot in Snapshots")
        << u"vdi"_qs << u"vms/win95.vdi"_qs << u"vms/Snapshots/{6e1b2f3a}.vdi"_qs
        << u"is the base of the VirtualBox snapshot"_qs << u"is a VirtualBox snapshot"_qs;
    QTest::newRow("Virtual PC differencing disk")
        << u"vhd"_qs << u"vms/win95.vhd"_qs << u"vms/win95-diff.vhd"_qs
        << u"is the base of the differencing disk"_qs << u"is a differencing VHD"_qs;
    QTest::newRow("overlay beside the link the disk is reached by")
        << u"linked"_qs << u"vms/win95.img"_qs << u"vms/today.qcow2"_qs << u"is the base of the overlay"_qs
        << QString();
    QTest::newRow("overlay this qemu-img cannot open")
        << u"newer"_qs << u"vms/win95.img"_qs << u"vms/today.qcow2"_qs << u"is the base of the overlay"_qs
        << u"Unsupported qcow2 feature"_qs;
    QTest::newRow("overlay kept in an unrelated folder")
        << u"overlay"_qs << u"vms/win95.qcow2"_qs << u"elsewhere/today.qcow2"_qs << QString() << QString();
    QTest::newRow("VirtualBox snapshot of another disk")
        << u"vdi-other"_qs << u"vms/win95.vdi"_qs << u"vms/Snapshots/{6e1b2f3a}.vdi"_qs << QString()
        << u"is a VirtualBox snapshot"_qs;
}

void TestCliBases::disksThatBuildOnIt()
{
    // A base written beneath the disks that build on it leaves them damaged: it is only read,
    // the message names the disk that builds on it, and mapping that disk still works.
    QFETCH(QString, layout);
    QFETCH(QString, base);
    QFETCH(QString, child);
    QFETCH(QString, says);
    QFETCH(QString, childSays);
    Fixture w;
    makeWorld(w);
    const QString raw = makeDisk(w);
    QVERIFY(!raw.isEmpty());
    QVERIFY(QDir().mkpath(w.path(u"vms/Snapshots"_qs)));
    QVERIFY(QDir().mkpath(w.path(u"elsewhere"_qs)));
    QString baseFile = w.path(base);
    const QString childFile = w.path(child);
    if (layout == u"linked") {
        // The disk is mapped by a link beside its overlays; the file itself lies elsewhere.
        QVERIFY(QDir().mkpath(w.path(u"store"_qs)));
        QVERIFY(QFile::link(u"../store/win95.img"_qs, baseFile));
        baseFile = w.path(u"store/win95.img"_qs);
    }
    const QString format = QFileInfo(base).suffix() == u"img"   ? u"raw"_qs
                           : QFileInfo(base).suffix() == u"vhd" ? u"vpc"_qs
                                                                : QFileInfo(base).suffix();
    if (base == u"vms/monday.qcow2") {
        QVERIFY(qemuImg({u"convert"_qs, u"-O"_qs, u"qcow2"_qs, raw, w.path(u"vms/win95.qcow2"_qs)}));
        QVERIFY(qemuImg({u"create"_qs, u"-q"_qs, u"-f"_qs, u"qcow2"_qs, u"-b"_qs, u"win95.qcow2"_qs, u"-F"_qs,
                         u"qcow2"_qs, baseFile}));
    } else {
        QStringList args{u"convert"_qs, u"-O"_qs, format};
        if (format == u"vpc")
            args << u"-o"_qs << u"subformat=dynamic"_qs;
        QVERIFY(qemuImg(args << raw << baseFile));
    }
    if (layout == u"overlay" || layout == u"linked" || layout == u"newer") {
        // Named relative to the overlay, as qemu-img and VMware write it.
        const QString named = QDir(QFileInfo(childFile).absolutePath()).relativeFilePath(w.path(base));
        QVERIFY(qemuImg({u"create"_qs, u"-q"_qs, u"-f"_qs, format == u"vmdk" ? u"vmdk"_qs : u"qcow2"_qs,
                         u"-b"_qs, named, u"-F"_qs, format, childFile}));
        // Made by a newer QEMU: an incompatible feature (bit 10) this qemu-img does not know.
        if (layout == u"newer")
            QVERIFY(patch(childFile, 72, QByteArray("\0\0\0\0\0\0\x04\0", 8)));
    } else if (layout == u"vdi") {
        QVERIFY(vdiSnapshotOf(baseFile, childFile));
    } else if (layout == u"vdi-other") {
        const QString other = w.path(u"other.vdi"_qs);
        QVERIFY(qemuImg({u"create"_qs, u"-q"_qs, u"-f"_qs, u"vdi"_qs, other, u"32M"_qs}));
        QVERIFY(vdiSnapshotOf(other, childFile));
    } else {
        QVERIFY(vhdChildOf(baseFile, childFile));
    }
    QVERIFY(QFile::remove(raw));
    QVERIFY(QDir(w.dosdevices()).removeRecursively());
    const QByteArray baseBefore = w.read(base);
    const QByteArray childBefore = w.read(child);
    const QString canonicalChild = QFileInfo(childFile).canonicalFilePath();

    const Result status = cli(w, {u"status"_qs, u"--json"_qs, u"--disk"_qs, base});
    const QJsonArray dependants = status.json.value(u"boot_drive_dependants"_qs).toArray();
    const Result install = cli(w, {u"install"_qs, u"2"_qs, u"--disk"_qs, base});
    if (says.isEmpty()) {
        QCOMPARE(install.exit, 0);
        QCOMPARE(dependants, QJsonArray());
        QVERIFY(w.read(base) != baseBefore);
    } else {
        QCOMPARE(install.exit, 1);
        QCOMPARE(install.errLines.size(), 1);
        QVERIFY2(install.errLines.first().contains(says) &&
                     install.errLines.first().contains(canonicalChild) &&
                     install.errLines.first().endsWith(u"nothing was written"_qs),
                 qPrintable(install.errLines.first()));
        QCOMPARE(w.read(base), baseBefore);
        QCOMPARE(dependants, QJsonArray{canonicalChild});
        QVERIFY(status.json.value(u"boot_drive_reason"_qs).toString().contains(says));
        QVERIFY(!w.exists(Backups[0])); // refused before the first backup
    }
    QCOMPARE(w.read(child), childBefore);

    const Result onChild = cli(w, {u"install"_qs, u"3"_qs, u"--disk"_qs, child});
    if (childSays.isEmpty()) {
        QCOMPARE(onChild.exit, 0);
        const QString childRaw = disk::rawOf(childFile);
        for (int k = 0; k < 3; ++k)
            QCOMPARE(disk::get(childRaw, disk::LogoPaths[k]), data(3, k));
        QVERIFY(QFile::remove(childRaw));
        if (!says.isEmpty())
            QCOMPARE(w.read(base), baseBefore);
    } else {
        QCOMPARE(onChild.exit, 1);
        QVERIFY2(onChild.errLines.value(0).contains(childSays), qPrintable(onChild.errLines.value(0)));
        QCOMPARE(w.read(child), childBefore);
    }
}

void TestCliBases::besideItUnseen_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("says");
    QTest::newRow("overlay with a Latin-1 name") << u"latin1"_qs << u"has a name that is not UTF-8"_qs;
    QTest::newRow("a folder of downloads") << u"crowded"_qs << u"there are more than 1024 files beside"_qs;
}

void TestCliBases::besideItUnseen()
{
    // What cannot be looked at beside the disk keeps it from being written, and the message
    // says why, so that the user can change it.
    QFETCH(QString, layout);
    QFETCH(QString, says);
    Fixture w;
    makeWorld(w);
    const QString raw = makeDisk(w);
    QVERIFY(!raw.isEmpty());
    QVERIFY(QDir().mkpath(w.path(u"vms"_qs)));
    QVERIFY(QFile::rename(raw, w.path(u"vms/win95.img"_qs)));
    QVERIFY(QDir(w.dosdevices()).removeRecursively());
    if (layout == u"latin1") {
        QVERIFY(qemuImg({u"create"_qs, u"-q"_qs, u"-f"_qs, u"qcow2"_qs, u"-b"_qs, u"win95.img"_qs, u"-F"_qs,
                         u"raw"_qs, w.path(u"vms/today.qcow2"_qs)}));
        // "café.qcow2" as a Windows share or an old archive spells it.
        QVERIFY(::rename(QFile::encodeName(w.path(u"vms/today.qcow2"_qs)).constData(),
                         (QFile::encodeName(w.path(u"vms"_qs)) + "/caf\xe9.qcow2").constData()) == 0);
    } else {
        for (int i = 0; i < 1100; ++i)
            w.write(u"vms/photo%1.jpg"_qs.arg(i), "x");
    }
    const QByteArray before = w.read(u"vms/win95.img"_qs);
    const Result install = cli(w, {u"install"_qs, u"2"_qs, u"--disk"_qs, u"vms/win95.img"_qs});
    QCOMPARE(install.exit, 1);
    QVERIFY2(install.errLines.value(0).contains(says), qPrintable(install.errLines.value(0)));
    QCOMPARE(w.read(u"vms/win95.img"_qs), before);
}

void TestCliBases::whatWasLookedAtIsKept()
{
    // More disks beside the disk than one run looks at: each run goes on from what the one
    // before learnt, so a run again gets through; a disk changed since is looked at anew.
    Fixture w;
    makeWorld(w);
    const QString raw = makeDisk(w);
    QVERIFY(!raw.isEmpty());
    QVERIFY(QDir().mkpath(w.path(u"vms"_qs)));
    QVERIFY(QFile::rename(raw, w.path(u"vms/win95.img"_qs)));
    QVERIFY(QDir(w.dosdevices()).removeRecursively());
    QVERIFY(
        qemuImg({u"create"_qs, u"-q"_qs, u"-f"_qs, u"qcow2"_qs, w.path(u"vms/other.qcow2"_qs), u"32M"_qs}));
    for (int i = 0; i < 300; ++i)
        QVERIFY(qemuImg({u"create"_qs, u"-q"_qs, u"-f"_qs, u"qcow2"_qs, u"-b"_qs, u"other.qcow2"_qs, u"-F"_qs,
                         u"qcow2"_qs, w.path(u"vms/other-%1.qcow2"_qs.arg(i))}));
    const QStringList install{u"install"_qs, u"2"_qs, u"--disk"_qs, u"vms/win95.img"_qs};
    const QByteArray before = w.read(u"vms/win95.img"_qs);

    const Result first = cli(w, install);
    QCOMPARE(first.exit, 1);
    QVERIFY2(first.errLines.value(0).contains(u"run the command again"_qs),
             qPrintable(first.errLines.value(0)));
    QCOMPARE(w.read(u"vms/win95.img"_qs), before);
    const Result second = cli(w, install);
    QVERIFY2(second.exit == 0, qPrintable(second.errLines.join(u'\n')));

    // One of them made to build on the disk: looked at again, and the disk is never written.
    QVERIFY(qemuImg({u"rebase"_qs, u"-u"_qs, u"-b"_qs, u"win95.img"_qs, u"-F"_qs, u"raw"_qs,
                     w.path(u"vms/other-7.qcow2"_qs)}));
    const QByteArray installed = w.read(u"vms/win95.img"_qs);
    const Result third = cli(w, {u"install"_qs, u"3"_qs, u"--disk"_qs, u"vms/win95.img"_qs});
    QCOMPARE(third.exit, 1);
    QVERIFY2(third.errLines.value(0).contains(u"other-7.qcow2"_qs), qPrintable(third.errLines.value(0)));
    QCOMPARE(w.read(u"vms/win95.img"_qs), installed);
}

void TestCliBases::statusSaysWhereItLooked()
{
    // An overlay kept anywhere else is not seen: status names every place it was looked for in.
    Fixture w;
    makeWorld(w);
    QVERIFY(QDir().mkpath(w.path(u"vms/overlays"_qs)));
    const QString raw = w.path(u"vms/win95.raw"_qs);
    QVERIFY(disk::makeWindowsDisk(raw, 32, {old(0), old(1), old(2)}));
    const QString disk = w.path(u"vms/win95.qcow2"_qs);
    QVERIFY(qemuImg({u"convert"_qs, u"-O"_qs, u"qcow2"_qs, raw, disk}));
    QVERIFY(QFile::remove(raw));
    const QString machine = w.path(u"vbox/Win95/Win95.vbox"_qs);
    w.write(
        u"vbox/Win95/Win95.vbox"_qs,
        "<?xml version=\"1.0\"?>\n<VirtualBox xmlns=\"http://www.virtualbox.org/\" version=\"1.16-linux\">\n"
        "  <Machine uuid=\"{9f6c1d1e-2222-4c55-8e11-0a1b2c3d4e5f}\" name=\"Win95\"/>\n</VirtualBox>\n");
    w.write(u"vbox/VirtualBox.xml"_qs,
            QStringLiteral("<?xml version=\"1.0\"?>\n<VirtualBox xmlns=\"http://www.virtualbox.org/\" "
                           "version=\"1.12-linux\">\n  <Global>\n    <MachineRegistry>\n      <MachineEntry "
                           "uuid=\"{9f6c1d1e-2222-4c55-8e11-0a1b2c3d4e5f}\" src=\"%1\"/>\n    "
                           "</MachineRegistry>\n  </Global>\n</VirtualBox>\n")
                .arg(machine)
                .toUtf8());
    const QStringList env{u"VBOX_USER_HOME="_qs + w.path(u"vbox"_qs)};
    const auto canonical = [](const QString& path) { return QFileInfo(path).canonicalFilePath(); };
    const QStringList places{canonical(w.path(u"vms"_qs)), canonical(w.path(u"vms/overlays"_qs)),
                             canonical(w.root()), canonical(w.path(u"vbox/VirtualBox.xml"_qs)),
                             canonical(machine)};

    const Result json = cli(w, {u"status"_qs, u"--json"_qs, u"--disk"_qs, disk}, env);
    QCOMPARE(json.exit, 0);
    QStringList looked;
    for (const QJsonValue& place : json.json.value(u"boot_drive_looked_in"_qs).toArray())
        looked.append(place.toString());
    for (const QString& place : places)
        QVERIFY2(looked.contains(place), qPrintable(place + u" not in "_qs + looked.join(u", "_qs)));
    QCOMPARE(json.json.value(u"windows_dir_looked_in"_qs).toArray().size(), looked.size());

    const Result text = cli(w, {u"status"_qs, u"--disk"_qs, disk}, env);
    QCOMPARE(text.exit, 0);
    const QStringList lines = text.out.split(u'\n');
    const QStringList said = lines.filter(u"were looked for in:"_qs);
    QCOMPARE(said.size(), 1); // the Windows directory is on the same disk
    for (const QString& place : places)
        QVERIFY2(said.first().contains(place), qPrintable(said.first()));

    // A folder drive has no base to be built on.
    const Result folder =
        cli(w, {u"status"_qs, u"--json"_qs, u"--disk"_qs, w.path(u"prefix/drive_c"_qs)}, env);
    QCOMPARE(folder.exit, 0);
    QCOMPARE(folder.json.value(u"boot_drive_looked_in"_qs).toArray(), QJsonArray());
    QVERIFY(!cli(w, {u"status"_qs, u"--disk"_qs, w.path(u"prefix/drive_c"_qs)}, env)
                 .out.contains(u"looked for in"_qs));
}

QTEST_MAIN(TestCliBases)
#include "tst_cli_bases.moc"
