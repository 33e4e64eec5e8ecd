// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <array>

enum LogoKind { StartUpLogo = 0, ShuttingDownLogo = 1, ShutDownLogo = 2 };
inline constexpr std::array<int, 3> LogoKinds = {StartUpLogo, ShuttingDownLogo, ShutDownLogo};

// Puts a "\" between directory and name unless the directory already ends with one.
QString joinDir(const QString& dir, const QString& name);

// "logo.sys", "logow.sys", "logos.sys": the installed file's name and its backup's name.
QString logoFileName(int kind);
QString installedLogoPath(int kind, const QString& bootDrive, const QString& windowsDir);
QString installedLogoPath(int kind); // from the shared values
QString backupPath(int kind, const QString& programDir);
QString fallbackPicture(int kind);

// The data file a catalogue entry supplies for one kind: the kind's prefix followed by at
// most six characters of the catalogue file name from its sixth character on.
QString dataFileName(int kind, int machineType, const QString& catalogueFile);

// Where the main window shows the installed logos.
class CurrentLogoView {
public:
    virtual ~CurrentLogoView() = default;
    // Loads the picture file into the current-logo picture of the kind; a file that is not a
    // picture leaves the picture as it was.
    virtual void showCurrentLogo(int kind, const QString& path) = 0;
};

// Shows each installed logo, or its fall-back picture when the file cannot be opened.
void LoadCurrentLogos(CurrentLogoView& view);
// The start-up logo only, by the same rule.
void LoadCurrentLogo(CurrentLogoView& view, int kind);

inline constexpr int MaxWindowsDirLength = 255;

// Reads stop there: a file larger than any logo can be is not a picture and is not copied, and
// only the start of an oversized text file counts.
inline constexpr qint64 MaxLogoFileSize = 4 * 1024 * 1024;
inline constexpr qint64 MaxTitleFileSize = 1024 * 1024;
inline constexpr qint64 MaxSettingsFileSize = 64 * 1024;
void GetWindowsDir();
