#pragma once

#include <string>

// Confines the decoder process once its plugins are loaded: it may read the
// system's libraries and data (plugins it loads later, the synthesizer's sound
// font) and the descriptors it is given, and nothing more. It cannot write,
// create or delete files, open a network or any other socket, start a
// program, or signal another process.
namespace Sandbox {
struct Result
{
    // Both the file rules and the system call filter are in force.
    bool full = false;
    // What is missing, for one line on standard error; "" when full.
    std::string missing;
};

Result apply();
}
