// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/SharedState.h"
#include "hostfs/containers/ImageSource.h"
#include "support/CliWorld.h"
#include "support/DiskTools.h"
#include "support/WindowTest.h"
#include "windows/FORM1/Form1.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

// A container disk that a running QEMU holds, with QEMU's own lock: its logos are read and
// shown, in the main window and by zephlogo-cli status, which say that it is in use; nothing
// is written to it.
class TestHeldDisk : public MainWindowTest {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void mainWindowShowsItsLogos_data();
    void mainWindowShowsItsLogos();
    void statusShowsItsLogos_data();
    void statusShowsItsLogos();
};

using namespace disk;

namespace {
QByteArray digest(const QString& file)
{
    QFile f(file);
    QCryptographicHash h(QCryptographicHash::Sha256);
    return f.open(QIODevice::ReadOnly) && h.addData(&f) ? h.result() : QByteArray();
}

// The raw disk in `format` beside it (a qcow2 overlay on a qcow2 base for "overlay"); empty
// when qemu-img failed.
QString container(const QString& raw, const QString& format)
{
    const QString disk = raw + u'.' + format;
    QStringList args{u"convert"_qs, u"-O"_qs, format == u"overlay" ? u"qcow2"_qs : format, raw};
    if (format == u"overlay") {
        const QString base = raw + u".base.qcow2"_qs;
        if (!qemuImg(args << base) || !qemuImg({u"create"_qs, u"-q"_qs, u"-f"_qs, u"qcow2"_qs, u"-b"_qs, base,
                                                u"-F"_qs, u"qcow2"_qs, disk}))
            return {};
    } else if (!qemuImg(args << disk)) {
        return {};
    }
    QFile::remove(raw);
    return disk;
}

// A machine stopped before its first instruction, its disk attached as QEMU attaches it:
// open for writing and locked. Started once its monitor answers, when the disk is open.
bool startMachine(QProcess& machine, const QString& disk, const QString& format, QString* why)
{
    machine.setProcessChannelMode(QProcess::MergedChannels);
    machine.start(u"qemu-system-i386"_qs,
                  {u"-S"_qs, u"-nodefaults"_qs, u"-display"_qs, u"none"_qs, u"-monitor"_qs, u"stdio"_qs,
                   u"-drive"_qs,
                   u"if=ide,format=%1,file=%2"_qs.arg(format == u"overlay" ? u"qcow2"_qs : format, disk)});
    QByteArray said;
    if (machine.waitForStarted(10000)) {
        while (!said.contains("(qemu)") && machine.waitForReadyRead(30000))
            said += machine.readAll();
    }
    if (said.contains("(qemu)"))
        return true;
    *why = u"qemu-system-i386 did not start: "_qs + QString::fromUtf8(said + machine.readAll());
    return false;
}

void addFormats()
{
    QTest::addColumn<QString>("format");
    for (const char* format : {"qcow2", "overlay", "vdi", "vmdk", "vpc", "vhdx"})
        QTest::newRow(format) << QString::fromLatin1(format);
}

const QString InUse = u"running virtual machine"_qs;
const QString InUseJa = u"実行中の仮想マシンが使用中です"_qs;
} // namespace

void TestHeldDisk::initTestCase()
{
    ImageSource::setIdleMs(300);
}

void TestHeldDisk::init()
{
    setUpWorld();
}

void TestHeldDisk::cleanup()
{
    tearDownWorld();
}

void TestHeldDisk::mainWindowShowsItsLogos_data()
{
    addFormats();
}

void TestHeldDisk::mainWindowShowsItsLogos()
{
    QFETCH(QString, format);
    catalogue(3);
    const QString raw = world->path(u"win95.raw"_qs);
    QVERIFY(makeWindowsDisk(raw, 16, {bmp(Qt::red), bmp(Qt::green), bmp(Qt::blue)}));
    const QString disk = container(raw, format);
    QVERIFY(!disk.isEmpty());
    QProcess machine;
    const auto stop = qScopeGuard([&] {
        machine.kill();
        machine.waitForFinished();
    });
    QString why;
    if (!startMachine(machine, disk, format, &why))
        QFAIL(qPrintable(why));
    const QByteArray before = digest(disk);
    world->mapDriveTo(u'C', disk);

    {
        Form1 w;
        QVERIFY(w.Form_Load());
        // Not nf.dat's grey for a file that is there.
        QTRY_COMPARE_WITH_TIMEOUT(centreColour(w.Image1[0]->picture()), QColor(Qt::red), 30000);
        QCOMPARE(centreColour(w.Image1[1]->picture()), QColor(Qt::green));
        QCOMPARE(centreColour(w.Image1[2]->picture()), QColor(Qt::blue));
        // One box over it says that the machine holds the disk.
        QTRY_VERIFY_WITH_TIMEOUT(!boxes->shown.isEmpty(), 30000);
        QCOMPARE(boxes->shown.size(), 1);
        QVERIFY2(boxes->shown[0].text.contains(InUseJa) && boxes->shown[0].text.contains(disk),
                 qPrintable(boxes->shown[0].text));
    }
    QTRY_COMPARE_WITH_TIMEOUT(daemonsFor(disk), 0, 10000);
    QCOMPARE(digest(disk), before);
    QCOMPARE(machine.state(), QProcess::Running);
}

void TestHeldDisk::statusShowsItsLogos_data()
{
    addFormats();
}

void TestHeldDisk::statusShowsItsLogos()
{
    QFETCH(QString, format);
    Fixture w;
    makeWorld(w);
    const QString raw = w.path(u"win95.raw"_qs);
    QVERIFY(makeWindowsDisk(raw, 32, {old(0), old(1), old(2)}));
    const QString disk = container(raw, format);
    QVERIFY(!disk.isEmpty());
    w.mapDriveTo(u'C', disk);
    // Entry 2 installed while nothing held the disk, the old logos backed up.
    const Result installed = cli(w, {u"install"_qs, u"2"_qs});
    QVERIFY2(installed.exit == 0, qPrintable(installed.errLines.join(u'\n')));

    QProcess machine;
    const auto stop = qScopeGuard([&] {
        machine.kill();
        machine.waitForFinished();
    });
    QString why;
    if (!startMachine(machine, disk, format, &why))
        QFAIL(qPrintable(why));
    const QByteArray before = digest(disk);
    const QMap<QString, QByteArray> files = snapshot(w);

    const Result text = cli(w, {u"status"_qs});
    QCOMPARE(text.exit, 0);
    QVERIFY2(text.out.contains(InUse) && text.out.contains(disk), qPrintable(text.out));
    QCOMPARE(text.out.count(u": entry 2"_qs), 3);
    QVERIFY2(!text.out.contains(u"not found"_qs), qPrintable(text.out));

    const Result json = cli(w, {u"status"_qs, u"--json"_qs});
    QCOMPARE(json.exit, 0);
    QVERIFY(json.json.value(u"boot_drive_ready"_qs).toBool());
    QVERIFY(json.json.value(u"boot_drive_in_use"_qs).toBool());
    QVERIFY(json.json.value(u"windows_dir_in_use"_qs).toBool());
    QVERIFY(json.json.value(u"boot_drive_reason"_qs).toString().contains(InUse));
    const QJsonArray logos = json.json.value(u"logos"_qs).toArray();
    QCOMPARE(logos.size(), 3);
    for (const QJsonValue& logo : logos) {
        QVERIFY(logo.toObject().value(u"found"_qs).toBool());
        QCOMPARE(logo.toObject().value(u"entry"_qs).toObject().value(u"number"_qs).toInt(), 2);
    }

    // Installing and restoring stay refused, and say why.
    for (const QStringList& args :
         {QStringList{u"install"_qs, u"1"_qs}, QStringList{u"random"_qs}, QStringList{u"restore"_qs}}) {
        const Result refused = cli(w, args);
        QCOMPARE(refused.exit, 1);
        QVERIFY2(refused.errLines.join(u'\n').contains(InUse), qPrintable(refused.errLines.join(u'\n')));
    }
    QTRY_COMPARE_WITH_TIMEOUT(daemonsFor(disk), 0, 10000);
    QCOMPARE(digest(disk), before);
    QCOMPARE(snapshot(w), files);
    QCOMPARE(machine.state(), QProcess::Running);
}

QTEST_MAIN(TestHeldDisk)
#include "tst_held_disk.moc"
