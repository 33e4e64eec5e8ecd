// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QIcon>
#include <QImage>

// The program's icon, drawn at any size: a start-up screen with a rising sun.
QImage drawProgramIcon(int size);
QIcon programIcon();
