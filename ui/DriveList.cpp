// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/DriveList.h"

#include "core/FileSystem.h"
#include "ui/DirectoryList.h"
#include "ui/Services.h"

// Offers the drives in a combo box, with the letter as item data, and puts the last good drive
// back when a chosen one cannot be opened. DrivePutBack tests a choice by opening it in the
// directory list.
DriveList::DriveList(QWidget* parent) : QComboBox(parent)
{
    refresh();
}

void DriveList::refresh()
{
    const QSignalBlocker quiet(this);
    clear();
    const FileSystem& fs = fileSystem();
    for (const QChar letter : fs.driveLetters()) {
        const QString label = fs.driveLabel(letter);
        addItem(QString(letter.toLower()) + u':' +
                    (label.isEmpty() ? QString() : QStringLiteral(" [%1]").arg(label)),
                QVariant(QString(letter)));
    }
    // Adding to an empty combo box selects its first entry; this leaves no drive chosen.
    setCurrentIndex(-1);
}

QChar DriveList::drive() const
{
    const QString letter = currentData().toString();
    return letter.isEmpty() ? QChar() : letter.at(0);
}

bool DriveList::setDrive(QChar letter)
{
    const int index = findData(QVariant(QString(letter.toUpper())));
    if (index < 0)
        return false;
    setCurrentIndex(index);
    return true;
}

bool DrivePutBack::accept(DriveList* list, DirectoryList* probe, QWidget* parent)
{
    if (restoring_)
        return false;
    if (probe->setPath(QString(list->drive()) + u':'))
        return true;
    showMessage(parent, ErrorTitle, NotReadyMessage);
    // Changing the selection can signal and call accept again; the flag makes that nested call
    // return at once.
    restoring_ = true;
    if (!list->setDrive(lastGood))
        list->setCurrentIndex(-1);
    restoring_ = false;
    return false;
}
