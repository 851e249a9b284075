#pragma once

#include "platform/media/decoder/bus_pump.h"
#include "platform/media/shared/output_format.h"
#include "platform/media/decoder/ring_sink.h"
#include "platform/media/shared/decoder_protocol.h"
#include "platform/media/shared/gst_handle.h"

#include <gst/app/gstappsink.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class EventLoop;

// Files with a picture: one playbin, kept for the life of the decoder
// process and fed file after file. Its sound goes into the shared ring, as
// any sound's does; its pictures, scaled to fit the window's largest, into
// the shared picture slots, in turn. The loop's thread only, except where said.
class VideoPipeline
{
public:
    enum class Event { Failed, Started, DurationKnown, Ended };
    using Report = std::function<void(Event event)>;
    // A new picture is in the slot, of the file under ticket (the streaming thread).
    using PictureReady = std::function<void(int slot, std::uint32_t ticket)>;

    VideoPipeline(FrameRing &ring, void *shared, const DecoderProtocol::Layout &layout, const OutputFormat &format, EventLoop &loop,
        Report report, PictureReady pictureReady);
    ~VideoPipeline();

    VideoPipeline(const VideoPipeline &) = delete;
    VideoPipeline &operator=(const VideoPipeline &) = delete;

    bool isValid() const;
    // Takes the file open at fd (which stays the caller's), prerolls its
    // first picture and, when playing, plays.
    void open(int fd, std::uint32_t ticket, bool playing);
    void setPlaying(bool playing);
    // Back to the start, stopped: the next setPlaying(true) plays from there.
    void rewind(std::uint32_t ticket);
    // Goes to ms, its sound filled anew into the ring under ticket.
    void seek(std::int64_t ms, std::uint32_t ticket);
    void release();
    std::int64_t durationMs() const;

private:
    bool build(const OutputFormat &format);
    GstHandle<GstElement> makeAudioSink(const OutputFormat &format);
    GstHandle<GstElement> makeVideoSink();
    void halt(GstState target);
    void handleMessage(GstMessage *message);
    void storePicture(GstSample *sample);

    static GstFlowReturn takePreroll(GstAppSink *sink, gpointer pipeline);
    static GstFlowReturn takePicture(GstAppSink *sink, gpointer pipeline);

    FrameRing &m_ring;
    void *m_shared;
    DecoderProtocol::Layout m_layout;
    EventLoop &m_loop;
    Report m_report;
    PictureReady m_pictureReady;
    GstHandle<GstElement> m_playbin;
    std::unique_ptr<BusPump> m_bus;
    std::int64_t m_pendingSeekMs = -1;
    bool m_playing = false;
    RingSink m_sound;
    std::atomic<std::uint32_t> m_ticket{0};
    void setTicket(std::uint32_t ticket);
    int m_nextSlot = 0;
};
