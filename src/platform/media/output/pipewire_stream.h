#pragma once

#include "platform/media/output/audio_stream.h"

#include <memory>
#include <string>

// Where the PipeWire daemon would listen that the PulseAudio server in use
// runs on, if it is PipeWire's: the socket "pipewire-0" in the runtime folder
// of the PulseAudio socket (PULSE_SERVER's, or XDG_RUNTIME_DIR's). Empty for
// a server over the network.
std::string pipewireSocketBesidePulse();

// A native PipeWire playback stream on the daemon at socket, its frames made
// on PipeWire's real-time data thread, at the shortest cycle the server grants.
std::unique_ptr<AudioStream> makePipeWireStream(AudioStream::Client client, const std::string &socket);
