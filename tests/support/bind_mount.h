#pragma once

#include <QString>
#include <QTemporaryDir>

// A folder shown again at a fresh mount point, as a volume the user browses;
// the files stay in the folder when the mount goes, so a test can still check
// them afterwards. Needs root (see canMount()).
class BindMount
{
public:
    explicit BindMount(const QString &folder);
    ~BindMount();
    BindMount(const BindMount &) = delete;
    BindMount &operator=(const BindMount &) = delete;

    bool isMounted() const;
    // The mount point; once unmounted, the empty folder it was made on.
    QString path() const;
    QString error() const;

    // Detaches the mount at once, even while files on it are open (umount -l).
    bool unmountLazily();

private:
    QTemporaryDir m_point;
    bool m_mounted = false;
    QString m_error;
};
