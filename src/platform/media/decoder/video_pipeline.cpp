/*
 * Plays one file at a time through GStreamer's playbin, into two appsinks built here. Sound is
 * brought to the output's format and handed to m_sound, which feeds the ring; pictures are scaled
 * to fit, copied into shared memory slots in rotation and announced through m_pictureReady. Bus
 * messages reach handleMessage, which reports them onward and carries out a seek that came too
 * early. A ticket marks the ring and the pictures with the request they belong to, and the ring is
 * cancelled before the playbin is stopped or flushed.
 */
#include "platform/media/decoder/video_pipeline.h"

#include "platform/media/decoder/event_loop.h"
#include "platform/media/decoder/fd_source.h"
#include "platform/media/shared/frame_ring.h"

#include <gst/video/video.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

namespace {

// playbin's GstPlayFlags, which its headers do not export.
constexpr guint playFlagVideo = 0x1;
constexpr guint playFlagAudio = 0x2;

GstHandle<GstElement> make(const char *factory)
{
    return adoptElement(gst_element_factory_make(factory, nullptr));
}

// A bin of elements linked in a row, whose sink pad is the first one's.
GstHandle<GstElement> chain(std::initializer_list<GstElement *> elements)
{
    GstHandle<GstElement> bin = adoptElement(gst_bin_new(nullptr));
    GstElement *previous = nullptr;
    for (GstElement *element : elements) {
        // The add comes before the link, since GStreamer links only elements that share a parent.
        gst_bin_add(GST_BIN(bin.get()), newReference(element).release());
        if (previous && !gst_element_link(previous, element)) {
            return {};
        }
        previous = element;
    }
    // The ghost pad lets playbin link to the bin as if it were a single sink. The list must not be
    // empty, as its first element is read here.
    GstHandle<GstPad> first(gst_element_get_static_pad(*elements.begin(), "sink"));
    gst_element_add_pad(bin.get(), gst_ghost_pad_new("sink", first.get()));
    return bin;
}

} // namespace

// A failed build() leaves m_playbin null, and the methods that drive the playbin use it unchecked,
// so isValid() has to be asked first.
VideoPipeline::VideoPipeline(FrameRing &ring, void *shared, const DecoderProtocol::Layout &layout,
    const OutputFormat &format, EventLoop &loop, Report report, PictureReady pictureReady)
    : m_ring(ring)
    , m_shared(shared)
    , m_layout(layout)
    , m_loop(loop)
    , m_report(std::move(report))
    , m_pictureReady(std::move(pictureReady))
    , m_sound(ring, format)
{
    build(format);
}

// The pump goes first, so that teardown brings no more calls to handleMessage. The change to NULL
// waits for the streaming threads, and one held up writing sound could stall it; hence the ring is
// cancelled before.
VideoPipeline::~VideoPipeline()
{
    m_bus.reset();
    if (m_playbin) {
        m_ring.cancel();
        gst_element_set_state(m_playbin.get(), GST_STATE_NULL);
    }
}

bool VideoPipeline::isValid() const
{
    return m_playbin != nullptr;
}

bool VideoPipeline::build(const OutputFormat &format)
{
    GstHandle<GstElement> playbin = make("playbin");
    GstHandle<GstElement> audioSink = makeAudioSink(format);
    GstHandle<GstElement> videoSink = makeVideoSink();
    if (!playbin || !audioSink || !videoSink) {
        return false;
    }
    // Setting the flags replaces playbin's defaults, so extras such as subtitles stay off.
    g_object_set(playbin.get(), "audio-sink", audioSink.get(), "video-sink", videoSink.get(), "flags",
        playFlagVideo | playFlagAudio, nullptr);
    // The filter below keeps this plain pointer, because the handle itself is moved into m_playbin
    // at the end.
    GstElement *own = playbin.get();
    m_bus = std::make_unique<BusPump>(
        own, m_loop,
        [own](GstMessage *message) {
            switch (GST_MESSAGE_TYPE(message)) {
            case GST_MESSAGE_ERROR:
                return true; // from whichever element fails
            case GST_MESSAGE_EOS:
            case GST_MESSAGE_ASYNC_DONE:
            case GST_MESSAGE_DURATION_CHANGED:
            case GST_MESSAGE_CLOCK_LOST:
                // Elements inside can post messages of these kinds for themselves; only playbin's
                // own speak for the whole file.
                return GST_MESSAGE_SRC(message) == GST_OBJECT_CAST(own);
            default:
                return false;
            }
        },
        [this](GstMessage *message) { handleMessage(message); });
    // Set last, so that a non-null m_playbin means everything before it worked.
    m_playbin = std::move(playbin);
    return true;
}

GstHandle<GstElement> VideoPipeline::makeAudioSink(const OutputFormat &format)
{
    GstHandle<GstElement> convert = make("audioconvert");
    GstHandle<GstElement> resample = make("audioresample");
    GstHandle<GstElement> filter = make("capsfilter");
    GstHandle<GstElement> sink = make("appsink");
    if (!convert || !resample || !filter || !sink) {
        return {};
    }
    GstHandle<GstCaps> caps(gst_caps_from_string(format.caps().c_str()));
    g_object_set(filter.get(), "caps", caps.get(), nullptr);
    // The sound runs ahead into the ring, which the window plays in time.
    g_object_set(sink.get(), "sync", FALSE, "max-buffers", 4u, "enable-last-sample", FALSE, nullptr);
    m_sound.attach(sink.get());
    return chain({convert.get(), resample.get(), filter.get(), sink.get()});
}

GstHandle<GstElement> VideoPipeline::makeVideoSink()
{
    GstHandle<GstElement> convert = make("videoconvert");
    GstHandle<GstElement> scale = make("videoscale");
    GstHandle<GstElement> filter = make("capsfilter");
    GstHandle<GstElement> sink = make("appsink");
    if (!convert || !scale || !filter || !sink) {
        return {};
    }
    // In memory, the layout of QImage::Format_RGB32; square pixels, no larger than a slot.
    const std::string caps = "video/x-raw,format=BGRx,pixel-aspect-ratio=1/1,width=[1,"
        + std::to_string(DecoderProtocol::maxPictureWidth) + "],height=[1,"
        + std::to_string(DecoderProtocol::maxPictureHeight) + "]";
    GstHandle<GstCaps> filterCaps(gst_caps_from_string(caps.c_str()));
    g_object_set(filter.get(), "caps", filterCaps.get(), nullptr);
    g_object_set(scale.get(), "add-borders", FALSE, nullptr);
    // Unlike the sound's sink, this one keeps its default sync and hands over pictures when they
    // are due. With qos, elements upstream learn of lateness and may skip pictures.
    g_object_set(sink.get(), "enable-last-sample", FALSE, "qos", TRUE, "max-buffers", 2u, nullptr);
    GstAppSinkCallbacks callbacks{};
    // Without the preroll callback the first picture waits for the clock.
    callbacks.new_preroll = &VideoPipeline::takePreroll;
    callbacks.new_sample = &VideoPipeline::takePicture;
    // The sink copies the callbacks, so the local struct may go, but it keeps this as a bare
    // pointer: the pipeline must be stopped before the object ends.
    gst_app_sink_set_callbacks(GST_APP_SINK(sink.get()), &callbacks, this, nullptr);
    return chain({convert.get(), scale.get(), filter.get(), sink.get()});
}

GstFlowReturn VideoPipeline::takePreroll(GstAppSink *sink, gpointer pipeline)
{
    GstHandle<GstSample> sample(gst_app_sink_pull_preroll(sink));
    if (sample) {
        static_cast<VideoPipeline *>(pipeline)->storePicture(sample.get());
    }
    return GST_FLOW_OK;
}

// Each call pulls one sample, which keeps the sink's queue of two from filling and blocking the
// stream. The sample is null at the end of the stream or once stopped.
GstFlowReturn VideoPipeline::takePicture(GstAppSink *sink, gpointer pipeline)
{
    GstHandle<GstSample> sample(gst_app_sink_pull_sample(sink));
    if (sample) {
        static_cast<VideoPipeline *>(pipeline)->storePicture(sample.get());
    }
    return GST_FLOW_OK;
}

void VideoPipeline::storePicture(GstSample *sample)
{
    // Streaming thread.
    GstCaps *caps = gst_sample_get_caps(sample);
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    GstVideoInfo info;
    if (!caps || !buffer || !gst_video_info_from_caps(&info, caps)) {
        return;
    }
    GstVideoFrame mapped;
    if (!gst_video_frame_map(&mapped, &info, buffer, GST_MAP_READ)) {
        return;
    }
    const int width = GST_VIDEO_FRAME_WIDTH(&mapped);
    const int height = GST_VIDEO_FRAME_HEIGHT(&mapped);
    const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&mapped, 0);
    // Rows are copied with their padding, and the reader gets the stride to step by: 1920 by 1080
    // at a stride of 7680 takes 8294400 bytes. A picture too big for a slot is dropped.
    const std::size_t bytes = std::size_t(stride) * std::size_t(height);
    if (width > 0 && height > 0 && bytes <= DecoderProtocol::pictureBytes) {
        const int slot = m_nextSlot;
        m_nextSlot = (m_nextSlot + 1) % DecoderProtocol::pictureSlots;
        DecoderProtocol::PictureSlot *header = DecoderProtocol::pictureSlot(m_shared, m_layout, slot);
        // Odd while it is written: a reader copying it meanwhile drops its copy.
        header->sequence.fetch_add(1, std::memory_order_acq_rel);
        std::memcpy(DecoderProtocol::pictureData(m_shared, m_layout, slot), GST_VIDEO_FRAME_PLANE_DATA(&mapped, 0),
            bytes);
        // Read once, so that the header and the announcement agree even if setTicket() runs
        // meanwhile.
        const std::uint32_t ticket = m_ticket.load();
        header->ticket = ticket;
        header->width = width;
        header->height = height;
        header->stride = stride;
        const GstClockTime pts = GST_BUFFER_PTS(buffer);
        // A picture with no timestamp gets -1; one at 1040000000 ns gets 1040.
        header->ptsMs = GST_CLOCK_TIME_IS_VALID(pts) ? std::int64_t(pts / GST_MSECOND) : -1;
        // Even again, say 6, then 7 during the copy, then 8. The announcement follows only now,
        // when the slot is complete.
        header->sequence.fetch_add(1, std::memory_order_acq_rel);
        m_pictureReady(slot, ticket);
    }
    gst_video_frame_unmap(&mapped);
}

void VideoPipeline::setTicket(std::uint32_t ticket)
{
    m_ticket = ticket;
    m_sound.setTicket(ticket);
}

// Leaves the ring cancelled: whoever plays on must restart it, as open() and rewind() do. The bus
// generation changes after the state, so that messages posted while stopping still count as old.
void VideoPipeline::halt(GstState target)
{
    m_ring.cancel();
    gst_element_set_state(m_playbin.get(), target);
    if (m_bus) {
        m_bus->newGeneration();
    }
}

void VideoPipeline::handleMessage(GstMessage *message)
{
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_EOS:
        m_report(Event::Ended);
        break;
    case GST_MESSAGE_ERROR:
        // READY is not enough after an error: the next file would fail too.
        halt(GST_STATE_NULL);
        m_report(Event::Failed);
        break;
    case GST_MESSAGE_ASYNC_DONE:
        if (m_pendingSeekMs >= 0) {
            // Cleared before the call, because seek() stores the position again if it is refused.
            // A seek that succeeds prerolls anew and ends in another ASYNC_DONE, so Started can be
            // reported more than once for a file.
            const std::int64_t ms = std::exchange(m_pendingSeekMs, -1);
            seek(ms, m_ticket.load());
        }
        m_report(Event::Started);
        break;
    case GST_MESSAGE_DURATION_CHANGED:
        m_report(Event::DurationKnown);
        break;
    case GST_MESSAGE_CLOCK_LOST:
        // Going through PAUSED makes the pipeline choose a new clock. When not playing there is no
        // need, as the next start chooses one.
        if (m_playing) {
            gst_element_set_state(m_playbin.get(), GST_STATE_PAUSED);
            gst_element_set_state(m_playbin.get(), GST_STATE_PLAYING);
        }
        break;
    default:
        break;
    }
}

void VideoPipeline::open(int fd, std::uint32_t ticket, bool playing)
{
    // Stopping comes before the new ticket, so that no picture of the previous file is stored
    // under it.
    halt(GST_STATE_READY);
    m_pendingSeekMs = -1;
    setTicket(ticket);
    m_ring.restart(ticket);
    GstHandle<gchar> uri(FdSource::uriOf(fd));
    g_object_set(m_playbin.get(), "uri", uri.get(), nullptr);
    m_playing = playing;
    // PAUSED still prerolls, which gives a first picture. Only an immediate failure shows here;
    // later ones arrive as error messages.
    if (gst_element_set_state(m_playbin.get(), playing ? GST_STATE_PLAYING : GST_STATE_PAUSED)
        == GST_STATE_CHANGE_FAILURE) {
        halt(GST_STATE_NULL);
        m_report(Event::Failed);
    }
}

void VideoPipeline::setPlaying(bool playing)
{
    m_playing = playing;
    gst_element_set_state(m_playbin.get(), playing ? GST_STATE_PLAYING : GST_STATE_PAUSED);
}

// READY keeps the URI, so setPlaying(true) can start the same file from its beginning, into a ring
// already restarted under this ticket.
void VideoPipeline::rewind(std::uint32_t ticket)
{
    halt(GST_STATE_READY);
    m_pendingSeekMs = -1;
    m_playing = false;
    setTicket(ticket);
    m_ring.restart(ticket);
}

void VideoPipeline::seek(std::int64_t ms, std::uint32_t ticket)
{
    setTicket(ticket);
    ms = std::max<std::int64_t>(0, ms);
    // The target state is tested rather than the current one, so a playbin still on its way to
    // PAUSED does not count as stopped.
    if (GST_STATE_TARGET(m_playbin.get()) <= GST_STATE_READY) {
        // Stopped: preroll at the new place, so that playing goes on from there.
        m_ring.restart(ticket);
        m_pendingSeekMs = ms;
        gst_element_set_state(m_playbin.get(), GST_STATE_PAUSED);
        return;
    }
    m_ring.cancel();
    // KEY_UNIT lands on a key frame, so playback may resume somewhat away from ms.
    if (!gst_element_seek_simple(m_playbin.get(), GST_FORMAT_TIME,
            GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT), ms * GST_MSECOND)) {
        // Not prerolled yet: the seek waits for the end of the state change.
        m_ring.resume();
        // Only the latest position is kept; handleMessage seeks to it at the next ASYNC_DONE.
        m_pendingSeekMs = ms;
    }
}

void VideoPipeline::release()
{
    // NULL lets go of the file.
    halt(GST_STATE_NULL);
    m_pendingSeekMs = -1;
    m_playing = false;
}

// Gives -1 while the length is unknown. Fractions of a millisecond are cut: 2999999999 ns is 2999.
std::int64_t VideoPipeline::durationMs() const
{
    gint64 nanoseconds = -1;
    if (gst_element_query_duration(m_playbin.get(), GST_FORMAT_TIME, &nanoseconds) && nanoseconds >= 0) {
        return nanoseconds / GST_MSECOND;
    }
    return -1;
}
