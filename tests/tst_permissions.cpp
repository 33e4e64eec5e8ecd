// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/Installation.h"
#include "core/Language.h"
#include "core/Settings.h"
#include "core/SharedState.h"
#include "support/DiskTools.h"
#include "support/WindowTest.h"
#include "windows/FORM3/Form3.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTest>

#include <unistd.h>

// Real permissions, enforced: these run as an unprivileged user (root ignores file modes).
class TestPermissions : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void readOnlyDestination();
    void readOnlyWindowsDirectory();
    void readOnlyProgramDirectory();
    void unreadableDisk_data();
    void unreadableDisk();
};

namespace {
// The index is shared by the whole file: 0 is the startup logo, 1 the one shown while shutting
// down, 2 the last one. prepare() and the BK boxes use the same order, and so do the messages the
// tests expect.
const QStringList Installed = {u"prefix/drive_c/LOGO.SYS"_qs, u"prefix/drive_c/WINDOWS/LOGOW.SYS"_qs,
                               u"prefix/drive_c/WINDOWS/LOGOS.SYS"_qs};

// Leaves each row k with "old k" installed and "new k" waiting in the program folder, so reading
// an installed file back tells whether that row was changed. It writes into folders that some
// tests lock afterwards, so it has to run before any mode is taken away.
void prepare(Fixture& world)
{
    world.makeWindows95();
    SharedState& s = shared();
    s.MachineType = 1;
    s.ReservedSetting = 99;
    s.setBootDrive(u"C"_qs);
    s.WindowsDir = u"C:\\WINDOWS"_qs;
    s.LogoCount = 1;
    s.LogoFiles[0] = u"cntlv01.dat"_qs;
    s.SelectedLogo = 1;
    const QStringList data = {u"prog/datav01.dat"_qs, u"prog/datwv01.dat"_qs, u"prog/datsv01.dat"_qs};
    for (int k = 0; k < 3; ++k) {
        world.write(Installed[k], "old " + QByteArray::number(k));
        world.write(data[k], "new " + QByteArray::number(k));
    }
}

// Without the write bit no entry can be created, renamed or removed in the directory; with read
// and execute left, the files in it can still be listed and opened.
const QFile::Permissions ReadOnlyDir =
    QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup;

// Presses 実 行 in the logo change dialog with every row and backup on; the boxes it showed.
QList<ShownBox> installThroughTheDialog()
{
    ScriptedBoxes boxes;
    QWidget main;
    RecordingLogoView logos;
    auto* dialog = new Form3(&main, logos);
    for (int k = 0; k < 3; ++k) {
        dialog->BK[k]->setEnabled(true);
        dialog->BK[k]->setChecked(true);
    }
    QTest::mouseClick(dialog->Command1[0], Qt::LeftButton); // the dialog closes itself
    // A posted deletion would otherwise wait for an event loop. Handled here, it happens while
    // logos and main still exist; logos is destroyed before main, so a dialog left for its parent
    // to delete would outlive the view it was given.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return boxes.shown;
}
} // namespace

void TestPermissions::initTestCase()
{
    // A skip in initTestCase() skips every test function of the class, not just this one.
    if (::geteuid() == 0)
        QSKIP("runs as an unprivileged user; root ignores file modes");
}

void TestPermissions::readOnlyDestination()
{
    Fixture world;
    prepare(world);
    // Only the file loses its write bit; its directory stays writable. The install must therefore
    // heed the file's own mode, as replacing the directory entry would still be possible.
    QVERIFY(QFile::setPermissions(world.path(Installed[1]), QFile::ReadOwner | QFile::ReadGroup));
    const QList<ShownBox> shown = installThroughTheDialog();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].title, u"ｴﾗｰﾒｯｾｰｼ"_qs);
    QVERIFY(shown[0].text.startsWith(u"終了処理中ロゴ"_qs));
    // Rows 0 and 2 are changed although row 1 between them failed: one refusal does not stop the
    // rest.
    QCOMPARE(world.read(Installed[0]), QByteArray("new 0"));
    QCOMPARE(world.read(Installed[1]), QByteArray("old 1"));
    QCOMPARE(world.read(Installed[2]), QByteArray("new 2"));
    QCOMPARE(world.read(u"prog/logow.sys"_qs), QByteArray("old 1")); // its backup was made
}

void TestPermissions::readOnlyWindowsDirectory()
{
    Fixture world;
    prepare(world);
    // The two logos in the directory keep their own modes, so here the refusal comes from the
    // directory alone. LOGO.SYS lies outside it and is still replaced.
    QVERIFY(QFile::setPermissions(world.driveDir(u'C') + u"/WINDOWS"_qs, ReadOnlyDir));
    const QList<ShownBox> shown = installThroughTheDialog();
    // Write permission comes back before the first check, because a failed QCOMPARE returns at
    // once and would leave a directory whose entries cannot be removed.
    QFile::setPermissions(world.driveDir(u'C') + u"/WINDOWS"_qs, ReadOnlyDir | QFile::WriteOwner);
    QCOMPARE(shown.size(), 2);
    QVERIFY(shown[0].text.startsWith(u"終了処理中ロゴ"_qs));
    QVERIFY(shown[1].text.startsWith(u"終了ロゴ"_qs));
    QCOMPARE(world.read(Installed[0]), QByteArray("new 0"));
    QCOMPARE(world.read(Installed[1]), QByteArray("old 1"));
    QCOMPARE(world.read(Installed[2]), QByteArray("old 2"));
    // Hidden entries are listed too, so a temporary file left behind by a failed install would
    // show up here.
    QCOMPARE(QDir(world.driveDir(u'C') + u"/WINDOWS"_qs)
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             (QStringList{u"LOGOS.SYS"_qs, u"LOGOW.SYS"_qs}));
}

void TestPermissions::readOnlyProgramDirectory()
{
    Fixture world;
    prepare(world);
    // The file says `C:\OLD` while the shared state says `C:\WINDOWS`, so a write that got through
    // would change its contents.
    world.write(u"prog/cntl.ini"_qs, "2\r\n1\r\n99\r\n\"C\"\r\n\"C:\\OLD\"\r\n");
    QVERIFY(QFile::setPermissions(world.programDir(), ReadOnlyDir));
    const QList<ShownBox> shown = installThroughTheDialog();
    // Called while the folder is still locked; the result is kept and checked only after the mode
    // is restored.
    const bool written = WriteSettings();
    QFile::setPermissions(world.programDir(), ReadOnlyDir | QFile::WriteOwner);
    // Three messages in kind order; no logo changed, since no backup could be made.
    QCOMPARE(shown.size(), 3);
    QVERIFY(shown[0].text.startsWith(u"起動ロゴ"_qs));
    QVERIFY(shown[1].text.startsWith(u"終了処理中ロゴ"_qs));
    QVERIFY(shown[2].text.startsWith(u"終了ロゴ"_qs));
    for (int k = 0; k < 3; ++k)
        QCOMPARE(world.read(Installed[k]), "old " + QByteArray::number(k));
    QVERIFY(!written);
    QCOMPARE(world.read(u"prog/cntl.ini"_qs), QByteArray("2\r\n1\r\n99\r\n\"C\"\r\n\"C:\\OLD\"\r\n"));
}

void TestPermissions::unreadableDisk_data()
{
    QTest::addColumn<QString>("format"); // the disk's own; "overlay": a qcow2 on a raw base
    QTest::addColumn<QString>("locked"); // the file the user may not read
    QTest::newRow("raw disk") << u"raw"_qs << u"vms/win95.img"_qs;
    QTest::newRow("qcow2") << u"qcow2"_qs << u"vms/win95.img"_qs;
    QTest::newRow("the base of an overlay") << u"overlay"_qs << u"vms/base.raw"_qs;
}

void TestPermissions::unreadableDisk()
{
    // A disk file made by another user, or kept from everyone: the drive says so, rather than
    // calling it unsafe or damaged.
    QFETCH(QString, format);
    QFETCH(QString, locked);
    setMessageLanguage(Language::English);
    const auto japanese = qScopeGuard([] { setMessageLanguage(Language::Japanese); });
    Fixture world;
    QVERIFY(QDir().mkpath(world.path(u"vms"_qs)));
    const QString disk = world.path(u"vms/win95.img"_qs);
    // For "raw" the image is itself the drive's disk. For the other formats it is built as
    // base.raw, and win95.img is then made from it.
    const QString raw = world.path(format == u"raw" ? u"vms/win95.img"_qs : u"vms/base.raw"_qs);
    QVERIFY(disk::makeWindowsDisk(raw, 16, {"old 0", "old 1", "old 2"}));
    if (format == u"qcow2") {
        QVERIFY(disk::run(u"qemu-img"_qs, {u"convert"_qs, u"-O"_qs, u"qcow2"_qs, raw, disk}));
        // The converted disk is a full copy, so its source can go; that leaves win95.img as the
        // only file the drive could read.
        QVERIFY(QFile::remove(raw));
    } else if (format == u"overlay") {
        // qemu looks up a relative backing name from the overlay's own directory, so plain
        // base.raw finds the file next to win95.img.
        QVERIFY(disk::run(u"qemu-img"_qs, {u"create"_qs, u"-q"_qs, u"-f"_qs, u"qcow2"_qs, u"-b"_qs,
                                           u"base.raw"_qs, u"-F"_qs, u"raw"_qs, disk}));
    }
    world.mapDriveTo(u'C', disk);
    // With write permission only, the file still exists and belongs to this user, but opening it
    // for reading fails.
    QVERIFY(QFile::setPermissions(world.path(locked), QFile::WriteOwner));

    const FileSystem::DriveState state = world.files().driveState(u'C');
    QFile::setPermissions(world.path(locked), QFile::ReadOwner | QFile::WriteOwner);
    QVERIFY(!state.readable);
    // The reason must name the file that is locked, which for the overlay is base.raw and not the
    // win95.img that was mapped.
    QVERIFY2(state.why.contains(u"cannot be read: permission denied"_qs) &&
                 state.why.contains(world.path(locked)),
             qPrintable(state.why));
    QVERIFY2(!state.why.contains(u"refused"_qs), qPrintable(state.why));
}

QTEST_MAIN(TestPermissions)
#include "tst_permissions.moc"
