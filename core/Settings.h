// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

inline const QString SettingsFileName = QStringLiteral("cntl.ini");
inline constexpr int SettingsFormat = 2;

enum class ReadOutcome { NotOpened, WrongFormat, Read };

// Reads cntl.ini from the working directory into MachineType, ReservedSetting, BootDrive and
// WindowsDir. A record that cannot be read leaves its value as it was.
ReadOutcome ReadSettings();

// The five records built from the shared values; nothing when a value cannot be written in
// the file's syntax and code page.
std::optional<QByteArray> settingsBytes();

// Replaces cntl.ini whole: on failure the old file stays as it was.
bool WriteSettings();
