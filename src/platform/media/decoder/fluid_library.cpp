/*
 * Opens libfluidsynth at run time and fills a table with the address of each function in the
 * X-list, so callers get either a complete table or nullptr.
 */
#include "platform/media/decoder/fluid_library.h"

#include <cstdio>
#include <dlfcn.h>

namespace {

const FluidLibrary *openLibrary()
{
    // RTLD_NOW makes a library with unresolved symbols fail here rather than in the middle of a
    // note.
    void *handle = ::dlopen(QUIVANE_FLUIDSYNTH_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "quivane-decoder: %s\n", ::dlerror());
        return nullptr;
    }
    // Kept for the life of the process, as a linked library would be.
    static FluidLibrary library;
    bool complete = true;
#define QUIVANE_FLUID_RESOLVE(name) \
    library.name = reinterpret_cast<decltype(&::name)>(::dlsym(handle, #name)); \
    complete = complete && library.name;
    QUIVANE_FLUID_FUNCTIONS(QUIVANE_FLUID_RESOLVE)
#undef QUIVANE_FLUID_RESOLVE
    if (!complete) {
        std::fprintf(stderr, "quivane-decoder: %s lacks a function the synthesizer needs\n",
                     QUIVANE_FLUIDSYNTH_SONAME);
        return nullptr;
    }
    return &library;
}

} // namespace

const FluidLibrary *FluidLibrary::get()
{
    // Initialised once, even if threads race to it; a failure is kept too, so later calls do not
    // try again.
    static const FluidLibrary *const library = openLibrary();
    return library;
}
