#pragma once

#include <QtGlobal>

#include <functional>
#include <memory>

// What every audio file is decoded to, and what the output stream plays.
namespace output_format {
constexpr int rate = 44100;
constexpr int channels = 2;
constexpr qint64 frameBytes = qint64(sizeof(float)) * channels;
constexpr const char *caps = "audio/x-raw,format=F32LE,rate=44100,channels=2,layout=interleaved";
} // namespace output_format

// The stream the output's mix is written to, as the mix sees it. Frames are
// interleaved stereo floats at the output rate, indexed from the stream's
// first frame. Apart from start() and lock(), every call is made locked.
class AudioStream
{
public:
    // Where a write goes: after what was written, over what was written from
    // an index on, or at the frame the server is about to read.
    enum class Place { End, At, ServerRead };

    struct Client
    {
        // The stream wants this many more frames at its end; called locked,
        // from the stream's own thread.
        std::function<void(qint64 frames)> wantFrames;
        // A ServerRead write has been placed: the stream's end is now at this
        // index. Called locked, from the stream's own thread.
        std::function<void(qint64 endIndex)> placed;
        // The stream is lost; called from the stream's own thread, locked.
        std::function<void()> failed;
    };

    virtual ~AudioStream() = default;

    // Connects, without waiting; false when it cannot even try.
    virtual bool start() = 0;
    virtual void lock() = 0;
    virtual void unlock() = 0;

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
};

// A PulseAudio playback stream, kept full by the server's requests.
std::unique_ptr<AudioStream> makePulseAudioStream(AudioStream::Client client);
// A GStreamer pipeline from an appsrc to the system's default audio sink.
std::unique_ptr<AudioStream> makeGstSinkStream(AudioStream::Client client);
