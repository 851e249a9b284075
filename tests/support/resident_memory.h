#pragma once

#include <QList>
#include <QStringList>
#include <QtGlobal>

// This process's resident memory (VmRSS) in kB; -1 where it cannot be read.
qint64 residentKb();
// Another process's, by its id.
qint64 residentKb(qint64 pid);

// One process's memory, in kB, from /proc/PID/smaps_rollup: what it has
// resident, its proportional share of pages it shares (PSS), and the pages
// no other process maps (USS: Private_Clean + Private_Dirty). -1 where it
// cannot be read (the process has gone).
struct ProcessMemory
{
    qint64 pid = -1;
    qint64 rssKb = -1;
    qint64 pssKb = -1;
    qint64 ussKb = -1;
};

ProcessMemory processMemory(qint64 pid);

// The processes that pid started, and theirs, still running.
QList<qint64> descendantProcesses(qint64 pid);

// The GStreamer plugins (file names, "libgstmpg123.so") a process has mapped:
// which decoders it has loaded.
QStringList mappedGstPlugins(qint64 pid);
// Whether a process has mapped a library whose file name starts with name.
bool mapsLibrary(qint64 pid, const QByteArray &name);
