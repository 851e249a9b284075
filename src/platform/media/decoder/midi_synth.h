#pragma once

#include "platform/media/decoder/audio_decoder.h"
#include "platform/media/decoder/midi_file.h"
#include "platform/media/shared/output_format.h"
#include "platform/base/unique_fd.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class EventLoop;
class FrameRing;
struct FluidLibrary;
struct _fluid_hashtable_t;
struct _fluid_synth_t;

// MIDI files played by libfluidsynth, kept for the life of the process, into
// the shared ring at the output's rate. The sound font is loaded once, with
// its samples loaded only for the presets that are played ("dynamic sample
// loading"): those of each file are loaded before it starts, so that a
// program change halfway through has its samples in time, and those of the
// last files stay loaded for the next ones, held by channels that never
// play: keptPresets of them at most, and none once the process's resident
// memory has passed keepingBoundBytes when a file starts.
//
// The loop's thread, but for the synthesizer, which only its own thread uses.
class MidiSynth : public AudioDecoder
{
public:
    // Presets held for the files to come, beyond what the file played holds.
    static constexpr int keptPresets = 16;
    static constexpr std::int64_t keepingBoundBytes = std::int64_t(64) << 20;

    MidiSynth(FrameRing &ring, const OutputFormat &format, EventLoop &loop, Report report);
    ~MidiSynth() override;

    MidiSynth(const MidiSynth &) = delete;
    MidiSynth &operator=(const MidiSynth &) = delete;

    bool isValid() const override { return true; }
    bool isLoaded() const override { return m_loaded; }
    // Loads the sound font, on the synthesizer's thread.
    void load(std::function<void()> done) override;
    void take(int fd, bool boundedSeeks) override;
    bool play() override;
    void halt() override;
    bool seek(std::int64_t ms, std::uint32_t ticket) override;
    void release() override;
    std::int64_t durationMs() const override;
    bool isStarted() const override { return m_started; }
    bool isStalled() const override { return false; }

private:
    enum class Job { None, Load, Render };

    // The loop's thread.
    void startRendering(std::int64_t fromFrame, bool newFile);
    void stopRendering();
    void tellLater(Event event);

    // The synthesizer's thread.
    void wake();
    void work();
    bool loadFont();
    void render(std::int64_t fromFrame, bool newFile);
    void resetChannels();
    // Loads the presets the file plays, held for the next files too.
    void keepPresetsOf(const MidiFile &file, bool lettingGo);
    void letGoOfKept(const std::vector<int> &needed);
    std::int64_t residentBytes() const;
    void apply(const MidiFile &file, const MidiFile::Event &event);
    void write(const float *stereo, std::int64_t frames, std::int64_t firstFrame);

    FrameRing &m_ring;
    OutputFormat m_format;
    EventLoop &m_loop;
    Report m_report;

    // Only ever touched on the synthesizer's thread, once loaded.
    const FluidLibrary *m_fluid = nullptr;
    _fluid_hashtable_t *m_settings = nullptr;
    _fluid_synth_t *m_synth = nullptr;
    int m_font = -1;
    // The preset each holding channel holds (bank * 128 + program; -1: none
    // of ours), and the held ones from the most recently played on.
    std::array<int, keptPresets> m_held;
    std::vector<int> m_recent;
    // The channels that play notes before the file's first program change
    // on them: they start on the default preset; the others on none.
    std::array<bool, 16> m_playsDefault{};
    // Opened before the sandbox, which keeps /proc out.
    UniqueFd m_statm;
    std::vector<float> m_stereo;
    std::vector<float> m_out;

    // Handed to the thread.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    Job m_job = Job::None;
    bool m_rendering = false;
    bool m_quit = false;
    std::int64_t m_fromFrame = 0;
    bool m_newFile = false;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;

    // The loop's.
    std::optional<MidiFile> m_file;
    bool m_fileIsNew = false;
    bool m_loaded = false;
    bool m_loading = false;
    bool m_started = false;
    std::function<void()> m_whenLoaded;
    // Bumped with every file and stop: what was posted before is dropped.
    std::uint32_t m_generation = 0;
};
