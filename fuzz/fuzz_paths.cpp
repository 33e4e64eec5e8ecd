// SPDX-License-Identifier: GPL-3.0-or-later
// The DOS path walk on an in-memory drive: no path may reach outside its drive's folder, and
// names match as on FAT. In memory, so that a minute tries millions of paths.
#include "core/DosPath.h"
#include "hostfs/files/FolderVolume.h"

#include <QHash>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {
// folder -> its entries, as a drive C: with a Windows tree would hold them
const QHash<QString, QStringList>& tree()
{
    static const QHash<QString, QStringList> folders = {
        {QStringLiteral("/drive_c"),
         {QStringLiteral("WINDOWS"), QStringLiteral("ｶﾀｶﾅ"), QStringLiteral("LOGO.SYS"),
          QStringLiteral("logo.sys")}},
        {QStringLiteral("/drive_c/WINDOWS"), {QStringLiteral("SYSTEM"), QStringLiteral("LOGOW.SYS")}},
        {QStringLiteral("/drive_c/WINDOWS/SYSTEM"), {}},
        {QStringLiteral("/drive_c/ｶﾀｶﾅ"), {}},
    };
    return folders;
}

std::optional<QString> lookup(const QString& folder, const QString& name)
{
    const QStringList entries = tree().value(folder);
    if (entries.contains(name))
        return name;
    for (const QString& entry : entries) {
        if (entry.compare(name, Qt::CaseInsensitive) == 0)
            return entry;
    }
    return std::nullopt;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QString root = QStringLiteral("/drive_c");
    const QString path = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString host = FolderVolume::hostPathUnder(root, path, lookup);
    if (host != root && !host.startsWith(root + u'/'))
        std::abort();
    const QString relative = host.mid(root.size());
    if (relative.contains(QStringLiteral("/../")) || relative.endsWith(QStringLiteral("/..")) ||
        relative.contains(QStringLiteral("//")) || relative.contains(u'\\'))
        std::abort();
    return 0;
}
