#pragma once

#include <QComboBox>

#include "platform/files/drives.h"

// The drive list: the system's drives, one selected.
class DriveList : public QComboBox
{
    Q_OBJECT

public:
    explicit DriveList(QWidget *parent = nullptr);

    // The drive value of the selected drive.
    QString drive() const;

    // Selects the drive of a drive value or full folder path (the volume whose
    // mount point is its longest prefix). Emits change() before returning, and
    // only when the selected drive changes. Throws PlatformError when no mounted
    // volume matches or the drive is not ready; nothing changes then.
    void setDrive(const QString &value);

signals:
    // The selected drive changed, by the user or by setDrive().
    void change();
};
