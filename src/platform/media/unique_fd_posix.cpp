/*
 * Closes the descriptor held before taking another, unless both are the same.
 */
#include "platform/media/unique_fd.h"

#include <unistd.h>

void UniqueFd::reset(int fd)
{
    if (m_fd >= 0 && m_fd != fd) {
        ::close(m_fd);
    }
    m_fd = fd;
}
