// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QComboBox>

// The drive selector: the mapped drives in letter order, each entry "c: [label]".
class DriveList : public QComboBox {
    Q_OBJECT
public:
    explicit DriveList(QWidget* parent = nullptr);

    void refresh();
    // The letter of the selected entry, upper case; a null character when the list is empty.
    QChar drive() const;
    // Selects the entry of the drive; false when the list does not offer it.
    bool setDrive(QChar letter);
};

class DirectoryList;

// The readiness test of the drive selectors that go back to the last good drive: a pick is
// taken only when the probe can open the drive; otherwise the user is told and the list is put
// back, and putting it back is never taken as a pick, so it cannot repeat.
class DrivePutBack {
public:
    // True when the current pick is a ready drive the caller should take.
    bool accept(DriveList* list, DirectoryList* probe, QWidget* parent);

    QChar lastGood;

private:
    bool restoring_ = false;
};
