// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/FileSystem.h"

#include <QtGlobal>

namespace {
// Holds the one installed backend without owning it; setFileSystem must run before fileSystem is
// called.
FileSystem* current = nullptr;
}

FileSystem& fileSystem()
{
    Q_ASSERT_X(current, "fileSystem", "no file system installed");
    return *current;
}

void setFileSystem(FileSystem* fs)
{
    current = fs;
}
