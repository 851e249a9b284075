#pragma once

// The decoder room: the sandboxed decoder process, with no Qt: this service,
// the pipelines and the synthesizer it drives, the descriptor source, the
// sandbox.

#include "platform/media/decoder/audio_pipeline.h"
#include "platform/media/shared/output_format.h"
#include "platform/media/decoder/overview_writer.h"
#include "platform/media/decoder/video_pipeline.h"
#include "platform/media/shared/decoder_protocol.h"
#include "platform/media/shared/frame_ring.h"
#include "platform/base/unique_fd.h"

#include <array>
#include <memory>
#include <mutex>

class EventLoop;

// What the decoder process does for the window: one file at a time, decoded
// by the pipeline its kind calls for, into the one shared ring (and, for a
// picture, the shared picture slots); every pipeline built once and kept
// warm from file to file. It answers each request, and tells what comes of
// the decoding, over the socket. The loop's thread only, but for send().
class DecoderService
{
public:
    DecoderService(int socket, void *shared, const DecoderProtocol::Layout &layout, const OutputFormat &format,
        EventLoop &loop);
    ~DecoderService();

    DecoderService(const DecoderService &) = delete;
    DecoderService &operator=(const DecoderService &) = delete;

    // Reads what came on the socket and acts on it; false once the window has gone.
    bool readRequests();
    // Any thread.
    void send(const DecoderProtocol::Message &message);
    // Builds the picture pipeline next in the loop, ahead of the first video.
    void buildVideoSoon();

private:
    using Message = DecoderProtocol::Message;

    void open(const Message &request, UniqueFd file);
    void seek(const Message &request);
    void rewind(const Message &request);
    void release();
    void setLoop(const Message &request);
    // A process that makes overviews decodes for nothing else: its ring is
    // drained by the overview being made.
    void overview(const Message &request, UniqueFd file);
    void stopActive();
    // What the request says of "Volume égalisé".
    void takeLevel(const Message &request);
    void startAudio();
    void checkStarted();
    void audioEvent(AudioDecoder &decoder, AudioDecoder::Event event);
    void videoEvent(VideoPipeline::Event event);
    void tell(DecoderProtocol::Type type, std::int64_t value = 0);

    int m_socket;
    EventLoop &m_loop;
    std::mutex m_sendMutex;
    FrameRing m_ring;
    // One for each kind; the MIDI one is the synthesizer.
    std::array<std::unique_ptr<AudioDecoder>, AudioPipeline::kindCount> m_audio;
    std::unique_ptr<VideoPipeline> m_video;
    void *m_shared;
    DecoderProtocol::Layout m_layout;
    OutputFormat m_format;
    // Built once the process is ready, or for the first file with a picture.
    VideoPipeline &video();

    // The file being decoded, and by what.
    UniqueFd m_file;
    std::uint32_t m_ticket = 0;
    AudioDecoder *m_active = nullptr;
    bool m_videoActive = false;
    bool m_boundedSeeks = false;
    bool m_levelOn = false;
    double m_levelLoudness = NAN;
    std::int64_t m_pendingSeekMs = -1;
    std::uint32_t m_pendingSeekTicket = 0;
    int m_startRetries = 0;

    std::unique_ptr<OverviewWriter> m_overview;
};
