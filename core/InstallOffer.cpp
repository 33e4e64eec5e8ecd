// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/InstallOffer.h"

#include "core/FileSystem.h"
#include "core/Installation.h"
#include "core/LogoPaths.h"

// Probes each kind's files by opening them, at the paths installFiles gives, so an installed logo
// that exists but cannot be opened is offered no backup.
InstallOffer installOffer(const QString& catalogueFile)
{
    const FileSystem& fs = fileSystem();
    const InstallFiles files = installFiles(catalogueFile);
    InstallOffer offer;
    for (int kind : LogoKinds) {
        offer.hasData[kind] = fs.canOpen(files.data[kind]);
        offer.backupNeeded[kind] = fs.canOpen(files.installed[kind]) && !fs.canOpen(files.backup[kind]);
    }
    return offer;
}
