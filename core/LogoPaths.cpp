// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/LogoPaths.h"

#include "core/FileSystem.h"
#include "core/SharedState.h"

QString joinDir(const QString& dir, const QString& name)
{
    // "C:\" gives "C:\logo.sys" and "C:\WINDOWS" gives "C:\WINDOWS\logo.sys". An empty directory
    // gives "\logo.sys", the root of the current drive.
    return dir.endsWith(u'\\') ? dir + name : dir + u'\\' + name;
}

QString logoFileName(int kind)
{
    static const std::array<QString, 3> names = {QStringLiteral("logo.sys"), QStringLiteral("logow.sys"),
                                                 QStringLiteral("logos.sys")};
    // at() throws for a kind outside 0 to 2 instead of reading past the array.
    return names.at(kind);
}

QString installedLogoPath(int kind, const QString& bootDrive, const QString& windowsDir)
{
    // The start-up logo lies in the boot drive's root, so an empty windowsDir does not matter for
    // it.
    if (kind == StartUpLogo)
        return bootDrive + QStringLiteral(":\\logo.sys");
    return joinDir(windowsDir, logoFileName(kind));
}

QString installedLogoPath(int kind)
{
    return installedLogoPath(kind, shared().BootDrive, shared().WindowsDir);
}

QString backupPath(int kind, const QString& programDir)
{
    return joinDir(programDir, logoFileName(kind));
}

QString fallbackPicture(int kind)
{
    return kind == StartUpLogo ? QStringLiteral("default.dat") : QStringLiteral("nf.dat");
}

QString dataFileName(int kind, int machineType, const QString& catalogueFile)
{
    static const std::array<QString, 3> dosV = {QStringLiteral("datav"), QStringLiteral("datwv"),
                                                QStringLiteral("datsv")};
    static const std::array<QString, 3> pc98 = {QStringLiteral("datan"), QStringLiteral("datwn"),
                                                QStringLiteral("datsn")};
    const QString& prefix = machineType == 1 ? dosV.at(kind) : pc98.at(kind);
    // With machine type 1 and kind 0, "datas01.bmp" gives "01.bmp" and so "datav01.bmp". A name of
    // five characters or fewer adds nothing to the prefix.
    return prefix + catalogueFile.mid(5, 6);
}

void LoadCurrentLogo(CurrentLogoView& view, int kind)
{
    const QString installed = installedLogoPath(kind);
    view.showCurrentLogo(kind, fileSystem().canOpen(installed) ? installed : fallbackPicture(kind));
}

void LoadCurrentLogos(CurrentLogoView& view)
{
    for (int kind : LogoKinds)
        LoadCurrentLogo(view, kind);
}

void GetWindowsDir()
{
    // Characters past the limit are dropped. An empty result stays empty, and RestoreBackup then
    // refuses the shut-down logos.
    shared().WindowsDir = fileSystem().windowsDirectory().left(MaxWindowsDirLength);
}
