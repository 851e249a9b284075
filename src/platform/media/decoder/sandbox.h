#pragma once

#include <string>

// Confines the decoder process once its plugins are loaded: it may read the
// system's libraries and data (plugins it loads later, the synthesizer's sound
// font) and the descriptors it is given, and nothing more. It cannot write,
// create or delete files, open a network or any other socket, reach a local
// one, start a program, signal or look into another process, and it holds no
// capability, even when run by root. Only the system calls that decoding
// needs are let through.
namespace Sandbox {
struct Result
{
    // The capabilities are gone, and both the file rules and the system call
    // filter are in force on every thread.
    bool full = false;
    // What is missing, for one line on standard error; "" when full.
    std::string missing;
};

// Drops every capability for good. First thing in main(): capabilities
// belong to each thread, and only those there at the time lose them.
void dropCapabilities();

// Best applied before any thread is started: Landlock reaches the other
// threads only from version 8 of its interface on.
Result apply();
}
