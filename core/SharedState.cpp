// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/SharedState.h"

namespace {
SharedState state;
}

void SharedState::setBootDrive(const QString& text)
{
    BootDrive = text.isEmpty() ? QStringLiteral(" ") : text.left(1);
}

SharedState& shared()
{
    return state;
}

void resetShared()
{
    // Assigned in place, so references handed out by shared() stay valid and see the defaults.
    state = SharedState();
}
