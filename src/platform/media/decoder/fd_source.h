#pragma once

#include <gst/gst.h>

// A GStreamer source that reads an open file descriptor by position, as
// filesrc reads a file by name: seekable, and in pull mode for the parsers
// that want it. The decoder process cannot open files by name once
// sandboxed; it reads what the window has opened for it. Its URI is
// "quivanefd://N"; it does not own the descriptor.
namespace FdSource {
// Registers the element "quivanefdsrc" with this process; false when it cannot.
bool registerElement();
// The URI of descriptor fd.
gchar *uriOf(int fd);
}
