/*
 * Fills a combo box from the host's drive map and keeps each upper case letter as item data, which
 * is what selection and lookup go by instead of the displayed text.
 */
#include "platform/DriveList.h"

#include "platform/HostFileSystem.h"

DriveList::DriveList(QWidget* parent) : QComboBox(parent)
{
    refresh();
}

void DriveList::refresh()
{
    const QSignalBlocker quiet(this);
    clear();
    const DriveMap& drives = host().drives();
    for (const QChar letter : drives.letters()) {
        const QString label = drives.label(letter);
        addItem(QString(letter.toLower()) + u':' + (label.isEmpty() ? QString() : QStringLiteral(" [%1]").arg(label)),
                QVariant(QString(letter)));
    }
    // Adding to an empty combo box selects the first entry, so the selection is cleared again.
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
