// SPDX-License-Identifier: GPL-3.0-or-later
// The settings records: any bytes, read as ReadSettings reads them.
#include "core/Records.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    RecordReader reader(decodeShiftJis(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size))));
    for (int i = 0; !reader.atEnd() && i < 100000; ++i) {
        if (i % 2)
            (void)reader.readInteger();
        else
            (void)reader.readString();
    }
    return 0;
}
