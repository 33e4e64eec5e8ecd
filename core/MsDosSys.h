// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

// Windows 95 records its directory in MSDOS.SYS, a Shift-JIS text file in the boot drive's
// root: the WinDir= value of its [Paths] section. Only the first part of the file counts.
inline constexpr qint64 MsDosSysLimit = 64 * 1024;
QString windowsDirFromMsDosSys(const QByteArray& bytes);
// Logo=0 in its [Options] section: Windows 95 then shows no start-up logo at all.
bool msDosSysHidesLogo(const QByteArray& bytes);

class FileSystem;

// The Windows directory as the disks record it: WinDir= of the first mapped drive whose
// MSDOS.SYS names one (C: to Z:, then A: and B:), else C:\WINDOWS spelled as it stands on the
// disk, else empty.
QString findWindowsDirectory(const FileSystem& fs);
