// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/CliWorld.h"
#include "support/DiskTools.h"
#include "support/Fixture.h"
#include "support/ManyDisks.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

// One program directory, many disks: each disk's backups are its own, and are only ever put
// back onto it. zephlogo-cli is run with --disk, as the README has it.
class TestCliManyDisks : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void eachDiskGetsItsOwnBack_data();
    void eachDiskGetsItsOwnBack();
    void movedDiskIsRecognised();
    void unrecordedBackupNeedsTheOption();
};

using namespace manydisks;

namespace {
QStringList onDisk(const QString& disk, const QStringList& args)
{
    return args + QStringList{u"--disk"_qs, disk, u"--json"_qs};
}
} // namespace

void TestCliManyDisks::eachDiskGetsItsOwnBack_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("copies"); // disks 2.. are byte-for-byte copies of disk 1 at first
    for (const QString& type : {u"folder"_qs, u"raw"_qs, u"qcow2"_qs}) {
        for (int count : {2, 3})
            QTest::newRow(qPrintable(u"%1, %2 disks"_qs.arg(type).arg(count))) << type << count << false;
    }
    QTest::newRow("raw, two copies of one image") << u"raw"_qs << 2 << true;
    QTest::newRow("qcow2, two copies of one image") << u"qcow2"_qs << 2 << true;
}

void TestCliManyDisks::eachDiskGetsItsOwnBack()
{
    QFETCH(QString, type);
    QFETCH(int, count);
    QFETCH(bool, copies);
    Fixture w;
    makeWorld(w);
    // A program directory that has no backups yet: the first disk's go into it.
    QVERIFY(QFile::remove(w.path(u"prog/disk.jsn"_qs)));
    QStringList disks;
    for (int i = 0; i < count; ++i) {
        if (copies && i > 0) {
            const QString copy =
                QFileInfo(disks.first()).path() + u"/copy%1."_qs.arg(i) + QFileInfo(disks.first()).suffix();
            QVERIFY(QFile::copy(disks.first(), copy));
            disks.append(copy);
            continue;
        }
        const QString made = makeOne(w, type, i);
        if (made.isEmpty())
            QFAIL("the disk tools failed to make a disk (see their messages above)");
        disks.append(made);
    }
    const auto own = [&](int i, int kind) { return original(copies ? 0 : i, kind); };
    // A disk that has never been backed up, to restore onto from the others' backups.
    const QString stranger = makeOne(w, type, 9);
    QVERIFY(!stranger.isEmpty());

    // Install on each in turn, then once more: each disk's first backup is its own.
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < count; ++i) {
            const Result r = cli(w, onDisk(disks[i], {u"install"_qs, QString::number(2 + round)}));
            QVERIFY2(r.exit == 0, qPrintable(r.errLines.join(u'\n')));
            const QJsonArray kinds = r.json.value(u"kinds"_qs).toArray();
            for (int k = 0; k < 3; ++k) {
                QCOMPARE(kinds[k].toObject().value(u"backup"_qs).toString(),
                         round == 0 ? u"taken"_qs : u"kept"_qs);
                QCOMPARE(logoOn(type, disks[i], k), data(2 + round, k));
            }
        }
    }
    // The program directory's own three files are the first disk's.
    for (int k = 0; k < 3; ++k)
        QCOMPARE(w.read(Backups[k]), own(0, k));

    const Result listed = cli(w, {u"backups"_qs, u"--json"_qs});
    QCOMPARE(listed.exit, 0);
    QCOMPARE(listed.json.value(u"places"_qs).toArray().size(), count);
    for (const QJsonValue& place : listed.json.value(u"places"_qs).toArray())
        QVERIFY(!place.toObject().value(u"disk"_qs).isNull());

    // A restore onto a disk that has no backups of its own is refused, naming both disks.
    const QByteArray strangerBefore = [&] {
        QFile f(type == u"folder" ? stranger + disk::LogoPaths[0] : stranger);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    const Result refused = cli(w, onDisk(stranger, {u"restore"_qs}));
    QCOMPARE(refused.exit, 1);
    QVERIFY(!refused.errLines.isEmpty());
    const QString canonicalFirst = QFileInfo(disks.first()).canonicalFilePath();
    QVERIFY2(refused.errLines.first().contains(canonicalFirst) &&
                 refused.errLines.first().contains(QFileInfo(stranger).canonicalFilePath()),
             qPrintable(refused.errLines.join(u'\n')));
    for (int k = 0; k < 3; ++k)
        QCOMPARE(logoOn(type, stranger, k), original(9, k));
    // Nor does status show another disk's backups as this one's.
    const Result strangerStatus = cli(w, onDisk(stranger, {u"status"_qs}));
    for (const QJsonValue& backup : strangerStatus.json.value(u"backups"_qs).toArray())
        QVERIFY(!backup.toObject().value(u"found"_qs).toBool());
    if (type != u"folder") {
        QFile f(stranger);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), strangerBefore);
    }

    // Each disk gets its own originals back, byte for byte, in any order.
    for (int i = count - 1; i >= 0; --i) {
        const Result r = cli(w, onDisk(disks[i], {u"restore"_qs}));
        QVERIFY2(r.exit == 0, qPrintable(r.errLines.join(u'\n')));
        for (int k = 0; k < 3; ++k)
            QCOMPARE(logoOn(type, disks[i], k), own(i, k));
    }
    const Result status = cli(w, onDisk(disks[count - 1], {u"status"_qs}));
    const QJsonObject backup = status.json.value(u"backups"_qs).toArray()[0].toObject();
    QCOMPARE(backup.value(u"disk"_qs).toObject().value(u"path"_qs).toString(),
             QFileInfo(disks[count - 1]).canonicalFilePath());
}

void TestCliManyDisks::movedDiskIsRecognised()
{
    Fixture w;
    makeWorld(w);
    QVERIFY(QFile::remove(w.path(u"prog/disk.jsn"_qs)));
    const QString a = makeOne(w, u"raw"_qs, 0);
    const QString b = makeOne(w, u"raw"_qs, 1);
    QVERIFY(!a.isEmpty() && !b.isEmpty());
    QCOMPARE(cli(w, onDisk(a, {u"install"_qs, u"2"_qs})).exit, 0);
    QCOMPARE(cli(w, onDisk(b, {u"install"_qs, u"2"_qs})).exit, 0);
    QVERIFY(QDir().mkpath(w.path(u"elsewhere"_qs)));
    const QString moved = w.path(u"elsewhere/a.img"_qs);
    QVERIFY(QFile::rename(a, moved));

    const Result r = cli(w, {u"restore"_qs, u"--disk"_qs, moved});
    QVERIFY2(r.exit == 0, qPrintable(r.errLines.join(u'\n')));
    QVERIFY2(r.out.contains(u"moved"_qs), qPrintable(r.out));
    for (int k = 0; k < 3; ++k)
        QCOMPARE(logoOn(u"raw"_qs, moved, k), original(0, k));
    // The record follows the disk: a copy put at the old path later is another disk.
    QVERIFY(QFile::copy(moved, a));
    const Result copy = cli(w, onDisk(a, {u"restore"_qs}));
    QCOMPARE(copy.exit, 1);
    QCOMPARE(logoOn(u"raw"_qs, a, 0), original(0, 0));
    QCOMPARE(logoOn(u"raw"_qs, b, 0), data(2, 0));
}

void TestCliManyDisks::unrecordedBackupNeedsTheOption()
{
    // Backups from before backups were kept per disk: whose they are is not known.
    Fixture w;
    makeWorld(w);
    QVERIFY(QFile::remove(w.path(u"prog/disk.jsn"_qs)));
    for (int k = 0; k < 3; ++k)
        w.write(Backups[k], old(k) + "unrecorded");
    const QString a = makeOne(w, u"raw"_qs, 0);
    QVERIFY(!a.isEmpty());

    // An install on the disk takes a backup of its own and leaves them as they are.
    QCOMPARE(cli(w, onDisk(a, {u"install"_qs, u"2"_qs})).exit, 0);
    for (int k = 0; k < 3; ++k)
        QCOMPARE(w.read(Backups[k]), old(k) + "unrecorded");
    // Its own backups go back; then with those gone, the old ones only when asked for.
    QCOMPARE(cli(w, onDisk(a, {u"restore"_qs})).exit, 0);
    QCOMPARE(logoOn(u"raw"_qs, a, 0), original(0, 0));
    QVERIFY(QDir(w.path(u"prog/disks"_qs)).removeRecursively());
    const Result refused = cli(w, onDisk(a, {u"restore"_qs, u"startup"_qs}));
    QCOMPARE(refused.exit, 1);
    QVERIFY2(refused.errLines.first().contains(u"--unrecorded"_qs), qPrintable(refused.errLines.join(u'\n')));
    QCOMPARE(logoOn(u"raw"_qs, a, 0), original(0, 0));
    const Result status = cli(w, onDisk(a, {u"status"_qs}));
    QCOMPARE(status.json.value(u"backups"_qs).toArray()[0].toObject().value(u"recorded"_qs).toBool(), false);
    const Result allowed = cli(w, onDisk(a, {u"restore"_qs, u"startup"_qs, u"--unrecorded"_qs}));
    QVERIFY2(allowed.exit == 0, qPrintable(allowed.errLines.join(u'\n')));
    QCOMPARE(logoOn(u"raw"_qs, a, 0), old(0) + "unrecorded");
}

QTEST_MAIN(TestCliManyDisks)
#include "tst_cli_manydisks.moc"
