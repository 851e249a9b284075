#pragma once

#include <cstdint>
#include <functional>

// What the decoder service plays a sound file with, whatever decodes it: a
// GStreamer pipeline, or the MIDI synthesizer. Each writes the file's frames
// into the shared ring and is kept from file to file.
//
// The loop's thread only.
class AudioDecoder
{
public:
    // What it tells its owner, on the loop's thread.
    enum class Event {
        Failed,
        // Its first frames are on their way.
        Started,
        DurationKnown,
    };
    using Report = std::function<void(AudioDecoder &decoder, Event event)>;

    virtual ~AudioDecoder() = default;

    // False when a part of it is missing.
    virtual bool isValid() const = 0;
    // Whether it can take a file now; load() readies it, off the loop, and
    // done then runs on the loop.
    virtual bool isLoaded() const = 0;
    virtual void load(std::function<void()> done) = 0;

    // Stops decoding what it had and takes the file open at fd (which stays
    // the caller's); decoding starts with play().
    virtual void take(int fd, bool boundedSeeks) = 0;
    // "Volume égalisé" from the next filling on: off, or on at this loudness
    // (LUFS; not a number: measured on the file's first frames). One that
    // cannot level plays as it is.
    virtual void setLevel(bool on, double loudness) { (void)on, (void)loudness; }
    // Decodes from the start of the file taken; false when that fails at once.
    virtual bool play() = 0;
    // Stops decoding, ready to play() the same file again.
    virtual void halt() = 0;
    // Goes to ms into the file, the ring filled anew under ticket from there;
    // false when it cannot seek now (then nothing changed).
    virtual bool seek(std::int64_t ms, std::uint32_t ticket) = 0;
    // Lets go of the file; also what follows an error.
    virtual void release() = 0;

    // Any thread. Looping over [fromMs, toMs) of the file (toMs <= fromMs:
    // all of it); the frames of every pass follow in the same filling. One
    // that cannot loop plays the file once, and its end goes to the window.
    virtual void setLoop(bool on, std::int64_t fromMs, std::int64_t toMs) { (void)on, (void)fromMs, (void)toMs; }
    // Looping on after the file's end was decoded: the next pass follows it.
    virtual void loopAfterEnd() {}
    // On the streaming thread: a new pass's first frame went into the ring
    // at ringFrame, and is fileFrame of the file.
    virtual void setWhenWrapped(std::function<void(std::int64_t ringFrame, std::int64_t fileFrame)> wrapped)
    {
        (void)wrapped;
    }

    virtual std::int64_t durationMs() const = 0;
    // Whether its first frames are on their way.
    virtual bool isStarted() const = 0;
    // Whether it has stopped for good without ever starting or failing.
    virtual bool isStalled() const = 0;
};
