// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <array>

// What the logo change dialog offers for a catalogue entry, per kind.
struct InstallOffer {
    // The entry supplies the kind's data file.
    std::array<bool, 3> hasData{};
    // A backup is taken unless declined: the installed logo can be opened and has no backup
    // of its disk yet, for an existing backup is never overwritten.
    std::array<bool, 3> backupNeeded{};
};

InstallOffer installOffer(const QString& catalogueFile);
