// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/Settings.h"

#include "core/FileSystem.h"
#include "core/LogoPaths.h"
#include "core/Records.h"
#include "core/SharedState.h"

// Records are taken by position: format, machine type, reserved value, boot drive, Windows
// directory. settingsBytes writes them in the same order, so the two must change together.
ReadOutcome ReadSettings()
{
    const std::optional<QByteArray> bytes = fileSystem().readFile(SettingsFileName, MaxSettingsFileSize);
    if (!bytes)
        return ReadOutcome::NotOpened;

    SharedState& s = shared();
    RecordReader reader(decodeShiftJis(*bytes));
    // A first record that is missing or no number counts as 0 and not as format 2. The shared
    // values are still untouched when this returns.
    if (reader.readInteger().value_or(0) != SettingsFormat)
        return ReadOutcome::WrongFormat;

    if (const auto machine = reader.readInteger())
        s.MachineType = *machine;
    if (const auto reserved = reader.readInteger())
        s.ReservedSetting = *reserved;
    if (const auto drive = reader.readString())
        s.setBootDrive(*drive);
    if (const auto dir = reader.readString())
        s.WindowsDir = *dir;
    return ReadOutcome::Read;
}

std::optional<QByteArray> settingsBytes()
{
    const SharedState& s = shared();
    const std::optional<QString> drive = quotedRecord(s.BootDrive);
    const std::optional<QString> dir = quotedRecord(s.WindowsDir);
    if (!drive || !dir)
        return std::nullopt;
    const QString text = QString::number(SettingsFormat) + CrLf + QString::number(s.MachineType) + CrLf +
                         QString::number(s.ReservedSetting) + CrLf + *drive + CrLf + *dir + CrLf;
    return encodeShiftJis(text);
}

bool WriteSettings()
{
    const std::optional<QByteArray> bytes = settingsBytes();
    // The bytes are built first: when a value cannot be written, writeFile is not called.
    return bytes && fileSystem().writeFile(SettingsFileName, *bytes);
}
