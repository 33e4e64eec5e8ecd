// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/Fixture.h"

#include "core/Backups.h"
#include "core/SharedState.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTest>

#include <unistd.h>

// Builds a throwaway world under a temporary directory and installs its file system as the
// process-wide one, so that the code under test works on real files. The program directory has to
// exist before it becomes the working directory, and the shared state is reset last, so a test
// sets its own values after construction. Drives are symbolic links in dosdevices, which decide
// where a letter leads. The file helpers take paths relative to the root and make missing parent
// folders as they write.
Fixture::Fixture() : oldCwd_(QDir::currentPath())
{
    QDir(root()).mkpath(QStringLiteral("prog"));
    QDir(root()).mkpath(QStringLiteral("prefix/dosdevices"));
    QDir::setCurrent(programDir());
    files_ = std::make_unique<HostFileSystem>(DriveMap(dosdevices()), programDir());
    setFileSystem(files_.get());
    resetShared();
}

Fixture::~Fixture()
{
    setFaultInjector(nullptr);
    // The members go after this body, the temporary directory last, so the process has left that
    // directory and the global pointer is cleared before either is destroyed.
    QDir::setCurrent(oldCwd_);
    setFileSystem(nullptr);
}

QString Fixture::driveDir(QChar letter) const
{
    return root() + QStringLiteral("/prefix/drive_") + letter.toLower();
}

void Fixture::mapDrive(QChar letter)
{
    QDir().mkpath(driveDir(letter));
    mapDriveTo(letter, driveDir(letter));
}

void Fixture::mapDriveTo(QChar letter, const QString& target)
{
    const QString link = dosdevices() + u'/' + letter.toLower() + u':';
    // symlink() fails on an existing name, so mapping a letter again needs the old link gone; 'C'
    // gives dosdevices/c:.
    QFile::remove(link);
    QVERIFY(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0);
}

void Fixture::makeWindows95(bool recordBackups)
{
    mapDrive(u'C');
    QDir().mkpath(driveDir(u'C') + QStringLiteral("/WINDOWS"));
    write(QStringLiteral("prefix/drive_c/MSDOS.SYS"),
          "[Paths]\r\nWinDir=C:\\WINDOWS\r\nWinBootDir=C:\\WINDOWS\r\n");
    // The disk's identity is read through the drive, so the mapping has to come first.
    if (recordBackups)
        recordBackupsOf(u'C');
}

void Fixture::recordBackupsOf(QChar letter, const QString& folder)
{
    QString why;
    const std::optional<DiskIdentity> disk = files().diskIdentity(letter, &why);
    QVERIFY2(disk, qPrintable(why));
    write(folder + u'/' + DiskRecordName, diskRecord(*disk));
}

void Fixture::write(const QString& relative, const QByteArray& bytes)
{
    const QString file = path(relative);
    QDir().mkpath(QFileInfo(file).absolutePath());
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

QByteArray Fixture::read(const QString& relative) const
{
    QFile f(path(relative));
    // A missing file and an empty one both give empty bytes; exists() tells them apart.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

bool Fixture::exists(const QString& relative) const
{
    return QFileInfo::exists(path(relative));
}

QByteArray bmp(const QColor& colour, QSize size)
{
    QImage image(size, QImage::Format_RGB888);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "BMP");
    return bytes;
}

QColor centreColour(const QImage& image)
{
    if (image.isNull())
        return {};
    // For the default 32 by 40 picture this is pixel (16, 20).
    return image.pixelColor(image.width() / 2, image.height() / 2);
}
