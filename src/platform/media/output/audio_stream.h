#pragma once

#include "platform/media/shared/output_format.h"

#include <QtGlobal>

#include <functional>
#include <memory>

// The stream the output's mix is written to, as the mix sees it. Frames are
// interleaved stereo floats at the stream's rate, indexed from the stream's
// first frame; a stream opened again starts from 0. The mix, and the calls
// that write to it or ask where it is, run in the mix's place: see run().
// reopen(), setCorked() and setWanted() are made locked; start(), lock(),
// run() and shutDown() unlocked.
class AudioStream
{
public:
    // Where a write goes: after what was written, over what was written from
    // an index on, or at the frame the server is about to read.
    enum class Place { End, At, ServerRead };

    struct Client
    {
        // The stream wants this many more frames at its end; called in the
        // mix's place (see run()), from the stream's own thread.
        std::function<void(qint64 frames)> wantFrames;
        // A ServerRead write has been placed: the stream's end is now at this
        // index. Called in the mix's place, from the stream's own thread.
        std::function<void(qint64 endIndex)> placed;
        // The stream is lost, or could not be had; called from the stream's
        // own thread, locked. It keeps trying to get one back.
        std::function<void()> failed;
        // The stream is open at rate(), counted from frame 0 again; called
        // locked, from the stream's own thread.
        std::function<void()> ready;
        // The sink the stream plays to (or would) runs at this rate, first
        // known or changed; called locked, from the stream's own thread.
        std::function<void(int rate)> sinkRate;
        // The rate to open the stream at, given the sink's; called locked,
        // from the stream's own thread.
        std::function<int(int sinkRate)> openRate;
        // Called locked, often while the stream plays, from the stream's own
        // thread but never where the frames are made: the output acts there
        // on what the mix noted.
        std::function<void()> tend;
    };

    virtual ~AudioStream() = default;

    // Connects, without waiting; false when it cannot even try.
    virtual bool start() = 0;
    virtual void lock() = 0;
    virtual void unlock() = 0;
    // Runs action in the mix's place, where wantFrames() and placed() are
    // called, and returns once it has run: locked, or on the thread that
    // makes the frames if that one may never wait for a lock.
    virtual void run(const std::function<void()> &action)
    {
        lock();
        action();
        unlock();
    }

    // Written frames can be replaced until the server takes them, and a write
    // can go where the server reads.
    virtual bool canReplace() const = 0;
    // The frame being heard now.
    virtual qint64 heardIndex() = 0;
    // The first frame the server has not taken yet, as far as is known here.
    virtual qint64 readIndex() = 0;
    // How many frames the stream keeps queued.
    virtual qint64 queueFrames() const = 0;
    virtual void write(const float *frames, qint64 count, Place place, qint64 index) = 0;
    // The rate the frames are played at.
    virtual int rate() const = 0;
    // Opens the stream again at rate, if it is not at it; ready() follows.
    virtual void reopen(int rate) { (void)rate; }
    // A corked stream asks for nothing and lets the server suspend the sink.
    virtual void setCorked(bool corked) { (void)corked; }
    // A stream not wanted lets go of its server and looks for none; wanted
    // again, it looks, and failed() or ready() follows.
    virtual void setWanted(bool wanted) { (void)wanted; }
    // Stops playing for good, letting go of the device; called unlocked.
    virtual void shutDown() {}
};

// A PulseAudio playback stream, kept full by the server's requests.
std::unique_ptr<AudioStream> makePulseAudioStream(AudioStream::Client client);

// From a stream's thread: the server found the stream empty.
void noteUnderflow();
// How many times, in this process, a stream was found empty.
int underflowCount();
// A GStreamer pipeline from an appsrc to the system's default audio sink.
std::unique_ptr<AudioStream> makeGstSinkStream(AudioStream::Client client);
