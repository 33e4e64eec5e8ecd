// The DOS path resolver on a small drive map: no path may reach outside its drive's folder.
#include "hostfs/DriveMap.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>

namespace {
QTemporaryDir* world = nullptr;
DriveMap* drives = nullptr;
QString root;
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    world = new QTemporaryDir;
    const QString base = world->path();
    QDir().mkpath(base + QStringLiteral("/dosdevices"));
    QDir().mkpath(base + QStringLiteral("/drive_c/WINDOWS/SYSTEM"));
    QDir().mkpath(base + QStringLiteral("/drive_c/ｶﾀｶﾅ"));
    QFile(base + QStringLiteral("/drive_c/LOGO.SYS")).open(QIODevice::WriteOnly);
    QFile(base + QStringLiteral("/secret")).open(QIODevice::WriteOnly);
    if (::symlink("../drive_c", QFile::encodeName(base + QStringLiteral("/dosdevices/c:")).constData()) != 0)
        std::abort();
    drives = new DriveMap(base + QStringLiteral("/dosdevices"));
    root = QFileInfo(base + QStringLiteral("/drive_c")).canonicalFilePath();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString rest = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const QString& path : {QStringLiteral("C:") + rest, QStringLiteral("c:\\") + rest}) {
        const std::optional<QString> host = drives->resolve(path);
        if (!host)
            std::abort(); // drive C: is ready
        if (*host != root && !host->startsWith(root + u'/'))
            std::abort();
        const QString relative = host->mid(root.size());
        if (relative.contains(QStringLiteral("/../")) || relative.endsWith(QStringLiteral("/..")))
            std::abort();
    }
    return 0;
}
