// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/Language.h"
#include "support/Fixture.h"

#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <unistd.h>

// Folder drives on file systems mounted for the test, in a mount namespace of the test's own:
// what a file's mode alone does not show.
class TestMounts : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void readOnlyFolderDrive();
};

void TestMounts::readOnlyFolderDrive()
{
    // A drive whose folder is mounted read-only: its files are read-only whatever their modes,
    // and a write is refused with the system's reason. The test command runs this in a mount
    // namespace of its own, as root.
    if (qEnvironmentVariableIsEmpty("ZEPHLOGO_OWN_MOUNTS") || ::geteuid() != 0)
        QSKIP("needs root in a mount namespace of its own (its CTest entry makes one)");
    Fixture world;
    world.mapDrive(u'C');
    world.write(u"prefix/drive_c/LOGO.SYS"_qs, "old");
    const QString drive = world.path(u"prefix/drive_c"_qs);
    QVERIFY2(QProcess::execute(u"mount"_qs, {u"--bind"_qs, drive, drive}) == 0,
             "fixture: mount --bind failed");
    const auto unmount = qScopeGuard([&] { QProcess::execute(u"umount"_qs, {drive}); });
    QVERIFY2(QProcess::execute(u"mount"_qs, {u"-o"_qs, u"remount,bind,ro"_qs, drive}) == 0,
             "fixture: mount -o remount,bind,ro failed");
    QVERIFY(QFileInfo(drive + u"/LOGO.SYS"_qs).permissions() & QFile::WriteOwner);
    HostFileSystem& fs = world.files();
    QVERIFY(fs.attributes(u"C:\\logo.sys"_qs)->readOnly);
    QString why;
    setSystemReasonsTold(true);
    setMessageLanguage(Language::English);
    const auto back = qScopeGuard([] {
        setSystemReasonsTold(false);
        setMessageLanguage(Language::Japanese);
    });
    QVERIFY(!fs.writeFile(u"C:\\LOGO.SYS"_qs, "new", &why));
    QVERIFY2(why.contains(u"read-only"_qs, Qt::CaseInsensitive), qPrintable(why));
    QVERIFY(!fs.removeFile(u"C:\\LOGO.SYS"_qs));
    QCOMPARE(world.read(u"prefix/drive_c/LOGO.SYS"_qs), QByteArray("old"));
}

QTEST_GUILESS_MAIN(TestMounts)
#include "tst_mounts.moc"
