#pragma once

// Starts GStreamer once per process; later calls do nothing. False when it
// cannot start (then nothing plays, and nothing else breaks).
bool gstInitialize();
