#pragma once

// Asks, from the thread itself, that the calling thread be scheduled in real
// time (SCHED_FIFO, not inherited by children), the desktop's way: through
// RealtimeKit on the system bus, or by itself where the process may. Does
// not wait: the answer comes on a thread of its own, and a refusal leaves the
// thread as it was. The last such helper thread is joined by the next call
// or at exit.
void requestRealtime(const char *what);

// Whether the calling thread is scheduled in real time now.
bool isRealtime();
