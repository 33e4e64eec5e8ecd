// SPDX-License-Identifier: GPL-3.0-or-later
#include "hostfs/files/FaultInjector.h"

namespace {
// One process-wide hook that injectedFault consults; while it is empty, no step fails.
FaultInjector injector;
}

void setFaultInjector(FaultInjector f)
{
    injector = std::move(f);
}

bool injectedFault(FileStep step, const QString& hostPath)
{
    return injector && injector(step, hostPath);
}
