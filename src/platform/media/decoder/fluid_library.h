#pragma once

#include <fluidsynth.h>

// The X-list of what the synthesizer calls in libfluidsynth.
#define QUIVANE_FLUID_FUNCTIONS(X) \
    X(new_fluid_settings) \
    X(delete_fluid_settings) \
    X(fluid_settings_setint) \
    X(fluid_settings_setnum) \
    X(new_fluid_synth) \
    X(delete_fluid_synth) \
    X(fluid_is_soundfont) \
    X(fluid_synth_sfload) \
    X(fluid_synth_all_sounds_off) \
    X(fluid_synth_set_channel_type) \
    X(fluid_synth_cc) \
    X(fluid_synth_pitch_bend) \
    X(fluid_synth_pitch_wheel_sens) \
    X(fluid_synth_deactivate_tuning) \
    X(fluid_synth_program_change) \
    X(fluid_synth_unset_program) \
    X(fluid_synth_program_select) \
    X(fluid_synth_noteon) \
    X(fluid_synth_noteoff) \
    X(fluid_synth_key_pressure) \
    X(fluid_synth_channel_pressure) \
    X(fluid_synth_sysex) \
    X(fluid_synth_write_float)

// libfluidsynth, opened when the first MIDI file plays: linked in, it and the
// fifty libraries it brings would be mapped by every decoder process, MIDI
// or not (about 5 MB resident each).
struct FluidLibrary
{
#define QUIVANE_FLUID_MEMBER(name) decltype(&::name) name = nullptr;
    QUIVANE_FLUID_FUNCTIONS(QUIVANE_FLUID_MEMBER)
#undef QUIVANE_FLUID_MEMBER

    // The library, opened on the first call and kept; nullptr if it cannot be.
    static const FluidLibrary *get();
};
