// SPDX-License-Identifier: GPL-3.0-or-later
// The logo checker of zephlogo-maker, and the reader behind it.
#include "logo/LogoFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const CheckResult check = checkLogo(bytes);
    const std::optional<IndexedPicture> logo = readLogo(bytes);
    // The check and the reader must agree about any input, and a refusal must carry a reason.
    if (check.ok != logo.has_value() || (!check.ok && check.reason.isEmpty()))
        std::abort();
    // A picture that was read must still pass once written out as BMP.
    if (logo && !checkLogo(bmpBytes(*logo)).ok)
        std::abort();
    return 0;
}
