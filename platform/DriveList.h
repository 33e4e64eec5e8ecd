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
