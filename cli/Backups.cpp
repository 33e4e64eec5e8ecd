// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/Cli.h"
#include "cli/Common.h"

#include "core/Backups.h"
#include "core/FileSystem.h"
#include "core/LogoPaths.h"

#include <QJsonArray>

using namespace cli;

// Reports the logo backups kept in the program directory, grouped by the folder each disk has.
// backups() checks each place for a backup file of each kind and marks the places that belong to
// the disks in use now. It builds the JSON list and the text lines side by side; diskValue() and
// diskText() give the same disk identity for each form.
QJsonValue Cli::diskValue(const std::optional<DiskIdentity>& disk) const
{
    if (!disk)
        return QJsonValue();
    // A folder has a null label, while an image whose label is blank keeps the empty string, so a
    // JSON reader can tell the two apart.
    return QJsonObject{
        {QStringLiteral("type"), disk->image ? QStringLiteral("image") : QStringLiteral("folder")},
        {QStringLiteral("path"), disk->path},
        {QStringLiteral("serial"), orNull(disk->serial)},
        {QStringLiteral("label"), disk->image ? QJsonValue(disk->label) : QJsonValue()}};
}

QString Cli::diskText(const std::optional<DiskIdentity>& disk) const
{
    if (!disk)
        return report_.say(QStringLiteral("records no disk (taken before backups were kept per disk)"),
                           QStringLiteral("どのディスクのものか記録無し（ディスク毎に取る前のもの）"));
    return describeDisk(*disk);
}

int Cli::backups()
{
    Report& r = report_;
    FileSystem& fs = fileSystem();
    // The disks the logos are on now, to mark their backups.
    std::array<DiskBackups, 3> current;
    for (int kind : LogoKinds)
        current[kind] = diskBackups(kind);
    QJsonArray places;
    int listed = 0;
    for (const BackupPlace& place : backupPlaces()) {
        QJsonArray kinds;
        QStringList lines;
        for (int kind : LogoKinds) {
            const QString file = place.file(kind);
            const bool found = fs.canOpen(file);
            // Kinds without a file go into the JSON too, with found false; the text lines leave
            // them out.
            kinds.append(QJsonObject{{QStringLiteral("kind"), KindIds[kind]},
                                     {QStringLiteral("path"), shownProgramFile(file)},
                                     {QStringLiteral("found"), found}});
            if (found)
                lines.append(QStringLiteral("  %1: %2").arg(kindName(kind), shownProgramFile(file)));
        }
        // A place whose disk has no backups left says nothing worth a line.
        if (lines.isEmpty() && !place.main)
            continue;
        bool now = false;
        // One matching kind is enough: if the start-up logo's disk keeps its backups in this
        // folder, the place is current even when the other two kinds belong to another disk.
        for (int kind : LogoKinds)
            now = now || (current[kind].own && current[kind].own->folder == place.folder);
        places.append(QJsonObject{{QStringLiteral("folder"), shownProgramFile(place.folder)},
                                  {QStringLiteral("main"), place.main},
                                  {QStringLiteral("disk"), diskValue(place.disk)},
                                  {QStringLiteral("current"), now},
                                  {QStringLiteral("backups"), kinds}});
        // An empty main place gets this far, so it is in the JSON but has no text line and does
        // not count as listed.
        if (lines.isEmpty())
            continue;
        ++listed;
        r.line(shownProgramFile(place.folder) + QStringLiteral(": ") + diskText(place.disk) +
               (now ? r.say(QStringLiteral(" (the disk of this run)"), QStringLiteral("（今のディスク）"))
                    : QString()));
        for (const QString& line : lines)
            r.line(line);
    }
    if (listed == 0)
        r.line(r.say(QStringLiteral("There are no backups in %1."),
                     QStringLiteral("%1 にバックアップはありません。"))
                   .arg(shownProgramFile(fs.programDirectory())));
    r.object().insert(QStringLiteral("places"), places);
    return Done;
}
