#include "platform/base/growing_pool.h"
#include "platform/base/unique_fd.h"

void closeAside(int fd)
{
    // Never destroyed: a thread of it may stay blocked on a share to the end.
    static GrowingPool *const closers = new GrowingPool(64);
    closers->run([fd] { ::close(fd); });
}
