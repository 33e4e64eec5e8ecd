// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

// Whether the path starts with a drive letter and a colon ("C:\…", "c:logo.sys").
bool hasDriveLetter(const QString& path);

// The components of a path, "\" and "/" both separating, "." and ".." folded without
// climbing above the start, as DOS never climbs above a drive's root.
QStringList dosPathParts(const QString& path);

// A volume's own path ("/WINDOWS/LOGOW.SYS") for the part of a DOS path after "X:".
QString volumePath(const QString& rest);
