#include "platform/media/decoder/midi_synth.h"

#include "platform/media/decoder/event_loop.h"
#include "platform/media/decoder/file_reads.h"
#include "platform/media/shared/frame_ring.h"

#include "platform/media/decoder/fluid_library.h"
#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <malloc.h>
#include <string>
#include <unistd.h>
#include <utility>

namespace {

// What GStreamer's fluiddec sets, so that MIDI sounds as it did through it;
// its reverb and chorus are on, at fluidsynth's own settings.
constexpr double gain = 0.2;
constexpr int polyphony = 256;
// The sixteen channels a file plays on, then those that hold kept presets.
constexpr int fileChannels = 16;
constexpr int drumChannel = 9;
constexpr int drumBank = 128;
// Frames rendered at a time: a note starts within a block of where it falls.
constexpr int blockFrames = 512;
// Larger files are not MIDI a sampler previews.
constexpr std::size_t maxFileBytes = std::size_t(16) << 20;

int presetKey(int bank, int program)
{
    return bank * 128 + program;
}

// fluiddec's search: the system's data folders, sounds/sf3, sounds/sf2 then
// soundfonts, each file in the order the folder lists them; the first that
// loads is the one.
int loadDefaultFont(const FluidLibrary &fluid, fluid_synth_t *synth)
{
    static const char *const places[] = {"sounds/sf3", "sounds/sf2", "soundfonts"};
    for (const gchar *const *data = g_get_system_data_dirs(); *data; ++data) {
        for (const char *place : places) {
            const std::string folder = std::string(*data) + '/' + place;
            GDir *dir = g_dir_open(folder.c_str(), 0, nullptr);
            if (!dir) {
                continue;
            }
            int font = FLUID_FAILED;
            while (const gchar *name = g_dir_read_name(dir)) {
                const std::string path = folder + '/' + name;
                if (fluid.fluid_is_soundfont(path.c_str())) {
                    // No preset selected yet: none is loaded before a file plays it.
                    font = fluid.fluid_synth_sfload(synth, path.c_str(), 0);
                    if (font != FLUID_FAILED) {
                        break;
                    }
                }
            }
            g_dir_close(dir);
            if (font != FLUID_FAILED) {
                return font;
            }
        }
    }
    return FLUID_FAILED;
}

// The resets that would set every channel back, those that hold presets too.
bool isReset(const char *data, std::uint32_t size)
{
    const auto at = [&](std::uint32_t i) { return i < size ? std::uint8_t(data[i]) : 0xff; };
    const bool gm = at(0) == 0x7e && at(2) == 0x09 && (at(3) == 0x01 || at(3) == 0x03);
    const bool gs = at(0) == 0x41 && at(2) == 0x42 && at(3) == 0x12 && at(4) == 0x40 && at(5) == 0x00
        && at(6) == 0x7f;
    const bool xg = at(0) == 0x43 && (at(1) & 0xf0) == 0x10 && at(2) == 0x4c && at(3) == 0x00 && at(4) == 0x00
        && at(5) == 0x7e;
    return gm || gs || xg;
}

std::vector<unsigned char> readWhole(int fd)
{
    std::vector<unsigned char> bytes;
    std::size_t size = 0;
    for (;;) {
        bytes.resize(size + 65536);
        const FileReads::Scope reading;
        const ssize_t got = ::pread(fd, bytes.data() + size, bytes.size() - size, off_t(size));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0 || size + std::size_t(got) > maxFileBytes) {
            bytes.resize(got < 0 || size + std::size_t(got) > maxFileBytes ? 0 : size);
            return bytes;
        }
        size += std::size_t(got);
    }
}

} // namespace

MidiSynth::MidiSynth(FrameRing &ring, const OutputFormat &format, EventLoop &loop, Report report)
    : m_ring(ring)
    , m_format(format)
    , m_loop(loop)
    , m_report(std::move(report))
    , m_stereo(std::size_t(blockFrames) * 2)
    , m_out(std::size_t(blockFrames) * std::size_t(std::max(1, format.channels)))
{
    m_held.fill(-1);
    m_statm.reset(::open("/proc/self/statm", O_RDONLY | O_CLOEXEC));
}

MidiSynth::~MidiSynth()
{
    stopRendering();
    {
        const std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
    if (m_synth) {
        m_fluid->delete_fluid_synth(m_synth);
    }
    if (m_settings) {
        m_fluid->delete_fluid_settings(m_settings);
    }
}

void MidiSynth::load(std::function<void()> done)
{
    if (m_loaded) {
        done();
        return;
    }
    m_whenLoaded = std::move(done);
    if (m_loading) {
        return;
    }
    m_loading = true;
    {
        const std::lock_guard lock(m_mutex);
        m_job = Job::Load;
    }
    wake();
}

void MidiSynth::take(int fd, bool)
{
    halt();
    ++m_generation;
    const std::vector<unsigned char> bytes = readWhole(fd);
    m_file = MidiFile::read(bytes.data(), bytes.size(), m_format.rate);
    m_fileIsNew = true;
}

bool MidiSynth::play()
{
    if (!m_file) {
        tellLater(Event::Failed);
        return false;
    }
    m_started = true;
    startRendering(0, std::exchange(m_fileIsNew, false));
    tellLater(Event::Started);
    return true;
}

void MidiSynth::halt()
{
    stopRendering();
    m_started = false;
}

bool MidiSynth::seek(std::int64_t ms, std::uint32_t ticket)
{
    if (!m_started) {
        return false;
    }
    stopRendering();
    m_ring.restart(ticket);
    startRendering(m_file->frameAt(ms, m_format.rate), false);
    return true;
}

void MidiSynth::release()
{
    halt();
    ++m_generation;
    m_file.reset();
}

std::int64_t MidiSynth::durationMs() const
{
    return m_file ? m_file->durationMs : -1;
}

void MidiSynth::tellLater(Event event)
{
    m_loop.post([this, event, generation = m_generation] {
        if (generation == m_generation) {
            m_report(*this, event);
        }
    });
}

void MidiSynth::startRendering(std::int64_t fromFrame, bool newFile)
{
    {
        const std::lock_guard lock(m_mutex);
        m_job = Job::Render;
        m_fromFrame = fromFrame;
        // Until the thread has scanned it: a seek may come first.
        m_newFile = m_newFile || newFile;
        m_stop = false;
    }
    wake();
}

void MidiSynth::wake()
{
    // Started at the first MIDI file, not with the process: threads there
    // before the sandbox would be out of its reach on older kernels.
    if (!m_thread.joinable()) {
        m_thread = std::thread([this] { work(); });
    }
    m_wake.notify_all();
}

void MidiSynth::stopRendering()
{
    std::unique_lock lock(m_mutex);
    if (m_job == Job::Render) {
        m_job = Job::None;
    }
    if (!m_rendering) {
        return;
    }
    m_stop = true;
    // A writer waiting for room would never see the flag.
    m_ring.cancel();
    m_idle.wait(lock, [this] { return !m_rendering; });
}

void MidiSynth::work()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_quit || m_job != Job::None; });
        if (m_quit) {
            return;
        }
        const Job job = std::exchange(m_job, Job::None);
        if (job == Job::Load) {
            lock.unlock();
            const bool ok = loadFont();
            m_loop.post([this, ok] {
                m_loading = false;
                m_loaded = ok;
                if (auto whenLoaded = std::exchange(m_whenLoaded, {})) {
                    whenLoaded();
                }
            });
            lock.lock();
            continue;
        }
        m_rendering = true;
        const std::int64_t from = m_fromFrame;
        const bool newFile = std::exchange(m_newFile, false);
        lock.unlock();
        // The file stays as it is while this renders: the loop waits for it
        // to stop before it takes another.
        render(from, newFile);
        lock.lock();
        m_rendering = false;
        m_idle.notify_all();
    }
}

bool MidiSynth::loadFont()
{
    if (!m_fluid) {
        m_fluid = FluidLibrary::get();
        if (!m_fluid) {
            return false;
        }
    }
    if (!m_synth) {
        m_settings = m_fluid->new_fluid_settings();
        m_fluid->fluid_settings_setnum(m_settings, "synth.sample-rate", m_format.rate);
        m_fluid->fluid_settings_setint(m_settings, "synth.dynamic-sample-loading", 1);
        m_fluid->fluid_settings_setint(m_settings, "synth.midi-channels", fileChannels + keptPresets);
        m_fluid->fluid_settings_setint(m_settings, "synth.polyphony", polyphony);
        m_fluid->fluid_settings_setnum(m_settings, "synth.gain", gain);
        m_fluid->fluid_settings_setint(m_settings, "synth.reverb.active", 1);
        m_fluid->fluid_settings_setint(m_settings, "synth.chorus.active", 1);
        // Only this thread uses it; and loaded samples need not be pinned in memory.
        m_fluid->fluid_settings_setint(m_settings, "synth.threadsafe-api", 0);
        m_fluid->fluid_settings_setint(m_settings, "synth.lock-memory", 0);
        m_synth = m_fluid->new_fluid_synth(m_settings);
    }
    if (m_synth && m_font == FLUID_FAILED) {
        m_font = loadDefaultFont(*m_fluid, m_synth);
        if (m_font == FLUID_FAILED) {
            std::fprintf(stderr, "quivane-decoder: no sound font for MIDI\n");
        }
        // What reading the font's headers took and left.
        ::malloc_trim(0);
    }
    return m_synth && m_font != FLUID_FAILED;
}

void MidiSynth::resetChannels()
{
    // By hand rather than fluid_synth_system_reset(), which would let go of
    // the presets the holding channels keep.
    m_fluid->fluid_synth_all_sounds_off(m_synth, -1);
    for (int channel = 0; channel < fileChannels; ++channel) {
        m_fluid->fluid_synth_set_channel_type(m_synth, channel,
            channel == drumChannel ? CHANNEL_TYPE_DRUM : CHANNEL_TYPE_MELODIC);
        m_fluid->fluid_synth_cc(m_synth, channel, 121, 0); // reset all controllers
        for (const auto &[control, value] : {std::pair{0, 0}, {32, 0}, {7, 100}, {39, 0}, {10, 64}, {42, 0},
                 {8, 64}, {40, 0}, {91, 0}, {93, 0}}) {
            m_fluid->fluid_synth_cc(m_synth, channel, control, value);
        }
        m_fluid->fluid_synth_pitch_bend(m_synth, channel, 8192);
        m_fluid->fluid_synth_pitch_wheel_sens(m_synth, channel, 2);
        m_fluid->fluid_synth_deactivate_tuning(m_synth, channel, 0);
        if (m_playsDefault[std::size_t(channel)]) {
            m_fluid->fluid_synth_program_change(m_synth, channel, 0);
        } else {
            // The file chooses its preset before its first note, or plays
            // none on it: the default one, a drum kit above all, need not be loaded.
            m_fluid->fluid_synth_unset_program(m_synth, channel);
        }
    }
}

void MidiSynth::keepPresetsOf(const MidiFile &file, bool lettingGo)
{
    // The presets its notes are played with, as its bank selects and program
    // changes go, and the channels that play one before any program change.
    std::array<int, fileChannels> bank{};
    std::array<int, fileChannels> preset{};
    std::array<bool, fileChannels> changed{};
    const auto reset = [&] {
        preset.fill(presetKey(0, 0));
        preset[drumChannel] = presetKey(drumBank, 0);
        changed.fill(false);
    };
    reset();
    std::vector<int> used;
    m_playsDefault.fill(false);
    for (const MidiFile::Event &event : file.events) {
        const auto channel = std::size_t(event.status & 0x0f);
        switch (event.status & 0xf0) {
        case 0xb0:
            if (event.data1 == 0) {
                bank[channel] = event.data2;
            }
            break;
        case 0xc0:
            preset[channel] = presetKey(channel == drumChannel ? drumBank : bank[channel], event.data1);
            changed[channel] = true;
            break;
        case 0x90:
            if (event.data2 > 0) {
                m_playsDefault[channel] = m_playsDefault[channel] || !changed[channel];
                if (std::find(used.begin(), used.end(), preset[channel]) == used.end()) {
                    used.push_back(preset[channel]);
                }
            }
            break;
        case 0xf0:
            if (isReset(file.sysex.data() + event.sysexAt, event.sysexSize)) {
                reset();
            }
            break;
        default:
            break;
        }
    }
    if (lettingGo) {
        letGoOfKept(used);
    }
    // This file's first, then those of the last files, as many as there are channels to hold them.
    std::vector<int> kept = used;
    for (const int key : m_recent) {
        if (std::find(kept.begin(), kept.end(), key) == kept.end()) {
            kept.push_back(key);
        }
    }
    kept.resize(std::min<std::size_t>(kept.size(), keptPresets));
    m_recent = kept;
    // A preset held already stays on its channel: moved, it would be let go of and loaded again.
    std::vector<int> toLoad;
    for (const int key : kept) {
        if (std::find(m_held.begin(), m_held.end(), key) == m_held.end()) {
            toLoad.push_back(key);
        }
    }
    for (std::size_t slot = 0; slot < m_held.size() && !toLoad.empty(); ++slot) {
        if (std::find(kept.begin(), kept.end(), m_held[slot]) != kept.end()) {
            continue;
        }
        const int key = toLoad.back();
        toLoad.pop_back();
        const int channel = fileChannels + int(slot);
        // Loads the samples now, on this thread, before the first note.
        if (m_fluid->fluid_synth_program_select(m_synth, channel, m_font, key / 128, key % 128) != FLUID_OK) {
            // A preset the font lacks: fluidsynth plays the bank's first one instead.
            m_fluid->fluid_synth_program_select(m_synth, channel, m_font, key / 128 == drumBank ? drumBank : 0,
                key / 128 == drumBank ? 0 : key % 128);
        }
        m_held[slot] = key;
    }
}

void MidiSynth::letGoOfKept(const std::vector<int> &needed)
{
    for (std::size_t slot = 0; slot < m_held.size(); ++slot) {
        if (m_held[slot] >= 0 && std::find(needed.begin(), needed.end(), m_held[slot]) == needed.end()) {
            m_fluid->fluid_synth_unset_program(m_synth, fileChannels + int(slot));
            m_held[slot] = -1;
        }
    }
    m_recent.clear();
}

std::int64_t MidiSynth::residentBytes() const
{
    // statm: sizes in pages; the second is what is resident.
    char text[128] = {};
    const ssize_t got = m_statm ? ::pread(m_statm.get(), text, sizeof text - 1, 0) : -1;
    if (got <= 0) {
        return 0;
    }
    char *end = nullptr;
    std::strtoll(text, &end, 10);
    return std::strtoll(end, nullptr, 10) * ::sysconf(_SC_PAGESIZE);
}

void MidiSynth::apply(const MidiFile &file, const MidiFile::Event &event)
{
    const int channel = event.status & 0x0f;
    switch (event.status & 0xf0) {
    case 0x80:
        m_fluid->fluid_synth_noteoff(m_synth, channel, event.data1);
        break;
    case 0x90:
        m_fluid->fluid_synth_noteon(m_synth, channel, event.data1, event.data2);
        break;
    case 0xa0:
        m_fluid->fluid_synth_key_pressure(m_synth, channel, event.data1, event.data2);
        break;
    case 0xb0:
        m_fluid->fluid_synth_cc(m_synth, channel, event.data1, event.data2);
        break;
    case 0xc0:
        m_fluid->fluid_synth_program_change(m_synth, channel, event.data1);
        break;
    case 0xd0:
        m_fluid->fluid_synth_channel_pressure(m_synth, channel, event.data1);
        break;
    case 0xe0:
        m_fluid->fluid_synth_pitch_bend(m_synth, channel, event.data2 << 7 | event.data1);
        break;
    case 0xf0: {
        const char *data = file.sysex.data() + event.sysexAt;
        if (isReset(data, event.sysexSize)) {
            resetChannels();
        } else {
            m_fluid->fluid_synth_sysex(m_synth, data, int(event.sysexSize), nullptr, nullptr, nullptr, 0);
        }
        break;
    }
    default:
        break;
    }
}

void MidiSynth::render(std::int64_t fromFrame, bool newFile)
{
    // No file is played before the font is loaded.
    const MidiFile &file = *m_file;
    const bool lettingGo = newFile && residentBytes() > keepingBoundBytes;
    if (newFile) {
        keepPresetsOf(file, lettingGo);
    }
    resetChannels();
    if (lettingGo) {
        // The samples let go of were freed in many small blocks: given back to the system at once.
        ::malloc_trim(0);
    }
    // What the channels are set to at fromFrame; the notes before it are not played.
    std::size_t next = 0;
    for (; next < file.events.size() && file.events[next].frame < fromFrame; ++next) {
        const std::uint8_t kind = file.events[next].status & 0xf0;
        if (kind != 0x80 && kind != 0x90 && kind != 0xa0) {
            apply(file, file.events[next]);
        }
    }
    std::int64_t at = fromFrame;
    while (!m_stop && at < file.endFrame) {
        const std::int64_t blockEnd = std::min(at + blockFrames, file.endFrame);
        // Each event where it falls in the block.
        std::int64_t done = at;
        while (done < blockEnd) {
            while (next < file.events.size() && file.events[next].frame <= done) {
                apply(file, file.events[next++]);
            }
            const std::int64_t until
                = next < file.events.size() ? std::min(file.events[next].frame, blockEnd) : blockEnd;
            const int offset = int(done - at) * 2;
            m_fluid->fluid_synth_write_float(m_synth, int(until - done), m_stereo.data(), offset, 2, m_stereo.data(),
                offset + 1, 2);
            done = until;
        }
        write(m_stereo.data(), blockEnd - at, at);
        at = blockEnd;
    }
    if (!m_stop) {
        m_ring.finish();
    }
}

void MidiSynth::write(const float *stereo, std::int64_t frames, std::int64_t firstFrame)
{
    const int channels = m_format.channels;
    const float *out = stereo;
    if (channels != 2) {
        // Mono takes both sides; more channels have the pair in front.
        for (std::int64_t frame = 0; frame < frames; ++frame) {
            const float left = stereo[frame * 2];
            const float right = stereo[frame * 2 + 1];
            for (int channel = 0; channel < channels; ++channel) {
                m_out[std::size_t(frame * channels + channel)]
                    = channels == 1 ? (left + right) / 2 : channel == 0 ? left : channel == 1 ? right : 0;
            }
        }
        out = m_out.data();
    }
    if (!m_ring.write(out, frames, firstFrame)) {
        m_stop = true; // cancelled: the loop is stopping this
    }
}
