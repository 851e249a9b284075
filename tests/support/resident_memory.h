#pragma once

#include <QtGlobal>

// This process's resident memory (VmRSS) in kB; -1 where it cannot be read.
qint64 residentKb();
// Another process's, by its id.
qint64 residentKb(qint64 pid);
