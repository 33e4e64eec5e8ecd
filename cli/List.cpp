// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/Cli.h"
#include "cli/Common.h"

#include "core/FileSystem.h"
#include "core/Installation.h"
#include "core/SharedState.h"

#include <QJsonArray>

using namespace cli;

// Reports the catalogue, once as lines for people and once as JSON, marking for each entry which
// kinds have a data file that opens; it writes no logo and returns Done even when there are no
// entries.
int Cli::list()
{
    Report& r = report_;
    const SharedState& s = shared();
    const FileSystem& fs = fileSystem();
    QJsonArray entries;
    for (int entry = 1; entry <= s.LogoCount; ++entry) {
        const std::array<QString, 3> files = dataFiles(s.LogoFiles.at(entry - 1));
        QJsonObject data;
        QStringList has;
        for (int kind : LogoKinds) {
            const bool present = fs.canOpen(files[kind]);
            // The JSON names all three kinds with true or false, while the text line lists just
            // those present.
            data.insert(KindIds[kind], present);
            if (present)
                has.append(KindIds[kind]);
        }
        QJsonObject object = entryObject(entry);
        object.insert(QStringLiteral("data"), data);
        entries.append(object);
        r.line(entryLabel(entry) + QStringLiteral(": ") +
               (has.isEmpty() ? r.say(QStringLiteral("no data files"), QStringLiteral("データファイル無し"))
                              : has.join(QStringLiteral(", "))));
    }
    // An empty catalogue is a note, not a failure, and entries goes out as an empty array.
    if (s.LogoCount == 0)
        r.note(r.say(QStringLiteral("the catalogue is empty"),
                     QStringLiteral("ロゴデータが組み込まれてません")));
    r.object().insert(QStringLiteral("entries"), entries);
    return Done;
}
