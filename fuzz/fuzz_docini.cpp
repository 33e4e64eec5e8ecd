// SPDX-License-Identifier: GPL-3.0-or-later
// doc.ini's fields and their pairing with the catalogue's names.
#include "core/Catalogue.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QStringList names = {QStringLiteral("cntlv01.dat"), QStringLiteral("cntlv02.dat"),
                                      QStringLiteral("CNTLV03.DAT")};
    const QStringList titles =
        pairTitles(names, QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    // However few or many fields the bytes hold, each name must get one title, here three in all.
    // Any other count aborts, which the fuzzer reports as a crash.
    if (titles.size() != names.size())
        std::abort();
    return 0;
}
