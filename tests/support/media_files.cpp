/*
 * Makes media files in two ways. WAV, AU and MIDI are assembled byte by byte in memory and go
 * through writeBytes, while the other formats are GStreamer pipelines described as text, built by
 * parse and run by runToEnd. makeMedia picks the way from the format name, using the two recipe
 * tables for the pipelines. Both ways start from the same Tone, except MIDI, which takes just its
 * duration.
 */
#include "support/media_files.h"

#include "platform/media/shared/gst_handle.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QRandomGenerator>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <tuple>
#include <vector>

namespace media_files {
namespace {

constexpr int sampleRate = 44100;
constexpr int channels = 2;
constexpr int videoFps = 25;

// Both channels carry the same value. 1000 ms gives 44100 frames, so 88200 samples; the clamp
// keeps the peak at 32767, within qint16.
std::vector<qint16> toneSamples(const Tone &tone)
{
    // Widened first, since an int product would overflow at about 48 seconds.
    const qint64 frames = qint64(tone.durationMs) * sampleRate / 1000;
    std::vector<qint16> samples;
    samples.reserve(std::size_t(frames * channels));
    const double step = 2 * std::numbers::pi * tone.frequencyHz / sampleRate;
    const double scale = std::clamp(tone.amplitude, 0.0, 1.0) * 32767;
    for (qint64 i = 0; i < frames; ++i) {
        const auto value = qint16(std::lround(scale * std::sin(step * double(i))));
        samples.insert(samples.end(), channels, value);
    }
    return samples;
}

// T sets the width of the field, so callers writing a constant name the type: append<quint16> adds
// two bytes, append<quint32> four.
template <typename T>
void append(QByteArray &bytes, T value, bool bigEndian)
{
    T stored = bigEndian ? qToBigEndian(value) : qToLittleEndian(value);
    bytes.append(reinterpret_cast<const char *>(&stored), sizeof stored);
}

} // namespace

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // A short write counts as a failure too, not just a failed open.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        qWarning("media_files: cannot write %s: %s", qPrintable(path), qPrintable(file.errorString()));
        return false;
    }
    return true;
}

QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

namespace {

// The 44-byte header of a 16-bit PCM WAV.
QByteArray wavHeader(quint32 dataSize, quint32 rate, quint16 channelCount)
{
    QByteArray bytes;
    bytes.append("RIFF");
    // The size leaves out the first 8 bytes of the 44-byte header: 176400 bytes of data give
    // 176436.
    append<quint32>(bytes, 36 + dataSize, false);
    bytes.append("WAVEfmt ");
    append<quint32>(bytes, 16, false);
    append<quint16>(bytes, 1, false); // PCM
    append<quint16>(bytes, channelCount, false);
    append<quint32>(bytes, rate, false);
    // Bytes per second: 44100 frames of 2 channels of 2 bytes give 176400. The next field is the
    // bytes of one frame, 4 for stereo.
    append<quint32>(bytes, rate * channelCount * 2, false);
    append<quint16>(bytes, quint16(channelCount * 2), false);
    append<quint16>(bytes, 16, false);
    bytes.append("data");
    append<quint32>(bytes, dataSize, false);
    return bytes;
}

QByteArray wavBytes(const Tone &tone)
{
    const std::vector<qint16> samples = toneSamples(tone);
    QByteArray bytes = wavHeader(quint32(samples.size() * sizeof(qint16)), sampleRate, channels);
    for (qint16 sample : samples) {
        append(bytes, sample, false);
    }
    return bytes;
}

// MIDI's variable-length quantity: seven bits a byte, high bit on all but the last.
void appendVariableLength(QByteArray &bytes, quint32 value)
{
    // Built from the low end and then reversed. 200 gives 0x48, then 0x81, and is stored as 81 48;
    // zero still gives one byte.
    QByteArray reversed;
    reversed.append(char(value & 0x7f));
    while (value >>= 7) {
        reversed.append(char((value & 0x7f) | 0x80));
    }
    std::reverse(reversed.begin(), reversed.end());
    bytes.append(reversed);
}

// Part-buffers round up, so 991 ms asks for 100 buffers, and a duration of zero or less still
// gives one. The closing audioconvert lets the encoder that follows choose its sample format.
QString audioSource(const Tone &tone)
{
    // 441 samples a buffer: the length comes out to the nearest 10 ms.
    const int buffers = std::max(1, (tone.durationMs + 9) / 10);
    return QStringLiteral("audiotestsrc wave=sine freq=%1 volume=%2 samplesperbuffer=441 num-buffers=%3 "
                          "! audio/x-raw,format=S16LE,rate=%4,channels=%5 ! audioconvert")
        .arg(tone.frequencyHz)
        .arg(std::clamp(tone.amplitude, 0.0, 1.0))
        .arg(buffers)
        .arg(sampleRate)
        .arg(channels);
}

QString videoSource(const Tone &tone)
{
    // Rounded up to whole frames, at least one: 1000 ms gives 25 and 1010 ms gives 26.
    const int frames = std::max(1, (tone.durationMs * videoFps + 999) / 1000);
    return QStringLiteral("videotestsrc pattern=smpte horizontal-speed=4 num-buffers=%1 "
                          "! video/x-raw,width=320,height=240,framerate=%2/1 ! videoconvert")
        .arg(frames)
        .arg(videoFps);
}

// The encoder text is placed between the tone source and the filesink by encodeTone, so it
// includes the muxer where one is needed.
struct AudioRecipe
{
    const char *format;
    const char *encoder;
};

// Encoders and muxers for audio-only files.
constexpr AudioRecipe audioRecipes[] = {
    {"mp3", "lamemp3enc target=bitrate bitrate=128 cbr=true ! xingmux"},
    {"ogg", "vorbisenc ! oggmux"},
    {"aiff", "aiffmux"},
    {"aif", "aiffmux"},
    {"wma", "avenc_wmav2 ! asfmux"},
};

// The muxer is kept apart from the encoders because both branches have to meet in it. An audio
// encoder of identity passes the PCM through unchanged.
struct VideoRecipe
{
    const char *format;
    const char *videoEncoder;
    const char *audioEncoder;
    const char *muxer;
};

// The libav video encoders are named "venc": see rebaseTimestamps.
constexpr VideoRecipe videoRecipes[] = {
    {"avi", "jpegenc", "identity", "avimux"},
    {"divx", "avenc_mpeg4 name=venc", "identity", "avimux"},
    {"mpg", "mpeg2enc format=0 ! mpegvideoparse", "avenc_mp2 ! mpegaudioparse", "mpegpsmux"},
    {"mpeg", "mpeg2enc format=0 ! mpegvideoparse", "avenc_mp2 ! mpegaudioparse", "mpegpsmux"},
    {"wmv", "avenc_wmv2 name=venc", "avenc_wmav2", "asfmux"},
};

// The libav video encoders start their timestamps at 1000 hours, to leave room
// for negative decoding times; asfmux writes them as they are, and the demuxer
// then drops every frame as lying past the end. Bring them back to zero.
constexpr GstClockTime libavOffset = GST_SECOND * 60 * 60 * 1000;

// An invalid time is the largest 64-bit value and would pass the comparison, so it is tested
// first. Times below the offset are left alone; 1000 hours and 40 ms becomes 40 ms.
GstClockTime rebased(GstClockTime time)
{
    return GST_CLOCK_TIME_IS_VALID(time) && time >= libavOffset ? time - libavOffset : time;
}

// Buffers and the segment event are shifted alike. Moving one without the other would put the
// frames outside their segment. Other events pass untouched.
GstPadProbeReturn rebaseTimestamps(GstPad *, GstPadProbeInfo *info, gpointer)
{
    if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
        // This may give back a different buffer and takes over the reference to the old one, so
        // the result has to be stored in the probe info again.
        GstBuffer *buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
        GST_BUFFER_PTS(buffer) = rebased(GST_BUFFER_PTS(buffer));
        GST_BUFFER_DTS(buffer) = rebased(GST_BUFFER_DTS(buffer));
        GST_PAD_PROBE_INFO_DATA(info) = buffer;
    } else if (GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info); event && GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT) {
        const GstSegment *original = nullptr;
        gst_event_parse_segment(event, &original);
        // The parsed segment belongs to the event, so it is copied before the event is released
        // below. The new event takes the old one's place in the probe info, which owns it from
        // then on.
        GstSegment segment = *original;
        segment.start = rebased(segment.start);
        segment.stop = rebased(segment.stop);
        segment.position = rebased(segment.position);
        gst_event_unref(event);
        GST_PAD_PROBE_INFO_DATA(info) = gst_event_new_segment(&segment);
    }
    return GST_PAD_PROBE_OK;
}

GstHandle<GstElement> parse(const QString &description)
{
    // Calling this again once GStreamer is initialised does nothing, so each parse can do it.
    gst_init(nullptr, nullptr);
    GError *rawError = nullptr;
    GstHandle<GstElement> pipeline = adoptElement(gst_parse_launch(description.toUtf8().constData(), &rawError));
    GstHandle<GError> error(rawError);
    // gst_parse_launch can return a partly built pipeline together with an error; that counts as a
    // failure here.
    if (!pipeline || error) {
        qWarning("media_files: bad pipeline '%s': %s", qPrintable(description), error ? error->message : "");
        return {};
    }
    return pipeline;
}

// Blocks on the bus, so no main loop is needed. End of stream is awaited because muxers complete
// their files when it reaches them.
bool runToEnd(GstElement *pipeline, const QString &description, int timeoutMs)
{
    GstHandle<GstBus> bus(gst_element_get_bus(pipeline));
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstHandle<GstMessage> end(gst_bus_timed_pop_filtered(bus.get(), GstClockTime(timeoutMs) * GST_MSECOND,
        GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
    // Done before the outcome is looked at, so that every return leaves the pipeline in the NULL
    // state, which GStreamer requires before the last reference goes.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    // No message means that the timeout ran out.
    if (!end) {
        qWarning("media_files: '%s' did not finish", qPrintable(description));
        return false;
    }
    if (GST_MESSAGE_TYPE(end.get()) == GST_MESSAGE_ERROR) {
        GError *rawFailure = nullptr;
        // The error handed out is a copy owned by the caller, hence the handle.
        gst_message_parse_error(end.get(), &rawFailure, nullptr);
        GstHandle<GError> failure(rawFailure);
        qWarning("media_files: '%s' failed: %s", qPrintable(description), failure->message);
        return false;
    }
    return true;
}

} // namespace

bool writeWav(const QString &path, Tone tone)
{
    return writeBytes(path, wavBytes(tone));
}

bool writeWavAround(const QString &path, const QByteArray &data, quint32 rate, quint16 channelCount)
{
    return writeBytes(path, wavHeader(quint32(data.size()), rate, channelCount) + data);
}

bool writeTruncatedWav(const QString &path, int keepBytes, Tone tone)
{
    // The header is made for the whole tone, so it still announces the full data size. Keeping 100
    // bytes leaves 56 bytes of data; a negative count gives an empty file, and one past the end
    // keeps everything.
    return writeBytes(path, wavBytes(tone).left(std::max(0, keepBytes)));
}

bool writeAuAround(const QString &path, const QByteArray &data, quint32 encoding)
{
    QByteArray bytes(".snd");
    // The header is six 4-byte fields, the magic included, so the data starts at 24.
    append<quint32>(bytes, 24, true); // data offset
    append<quint32>(bytes, quint32(data.size()), true);
    append<quint32>(bytes, encoding, true);
    append<quint32>(bytes, sampleRate, true);
    append<quint32>(bytes, channels, true);
    return writeBytes(path, bytes + data);
}

bool writeAu(const QString &path, Tone tone)
{
    QByteArray data;
    for (qint16 sample : toneSamples(tone)) {
        append(data, sample, true);
    }
    return writeAuAround(path, data, 3); // 16-bit linear PCM
}

// A format 0 file of one track.
QByteArray midiFile(const QByteArray &track, int ticksPerQuarter)
{
    QByteArray bytes("MThd");
    // The header's body is three 16-bit values: format, track count and ticks per quarter.
    append<quint32>(bytes, 6, true);
    append<quint16>(bytes, 0, true);
    append<quint16>(bytes, 1, true);
    append<quint16>(bytes, quint16(ticksPerQuarter), true);
    bytes.append("MTrk");
    // The 4 extra bytes are the end-of-track event appended below.
    append<quint32>(bytes, quint32(track.size() + 4), true);
    bytes.append(track);
    // The length is given because the literal starts with a zero byte, where a plain C string
    // would end.
    bytes.append("\0\xff\x2f\x00", 4); // end of track
    return bytes;
}

bool writeMidi(const QString &path, int durationMs)
{
    // 96 ticks a quarter note at the default 120 beats a minute: 500 ms a quarter.
    constexpr int ticksPerQuarter = 96;
    QByteArray track;
    // Every event is preceded by its delta time; zero puts it at the same moment as the one
    // before.
    track.append('\0');
    track.append("\xc0\x00", 2); // piano
    track.append('\0');
    track.append("\x90\x3c\x64", 3); // middle C on
    // 1000 ms gives 192 ticks, stored as 81 40. The minimum of 1 keeps the note from ending on the
    // tick where it starts.
    appendVariableLength(track, quint32(std::max(1, durationMs * ticksPerQuarter / 500)));
    track.append("\x80\x3c\x00", 3); // off
    return writeBytes(path, midiFile(track, ticksPerQuarter));
}

bool writeMidiNotes(const QString &path, const QList<MidiNote> &notes, int usPerQuarter)
{
    constexpr int ticksPerQuarter = 480;
    // At 500000 microseconds a quarter, 1000 ms is tick 960. usPerQuarter must not be zero, as it
    // is the divisor.
    const auto tickAt = [&](int ms) { return qint64(ms) * 1000 * ticksPerQuarter / usPerQuarter; };
    // tick, then offs before program changes before ons; the event's bytes.
    std::vector<std::tuple<qint64, int, QByteArray>> events;
    const auto message = [](std::initializer_list<int> bytes) {
        QByteArray made;
        for (int byte : bytes) {
            made.append(char(byte));
        }
        return made;
    };
    for (const MidiNote &note : notes) {
        // The channel shares a byte with the event type, so just its low four bits may be used.
        const int channel = note.channel & 0x0f;
        events.emplace_back(tickAt(note.startMs), 1, message({0xc0 | channel, note.program}));
        events.emplace_back(tickAt(note.startMs), 2, message({0x90 | channel, note.key, 100}));
        events.emplace_back(tickAt(note.startMs + note.durationMs), 0, message({0x80 | channel, note.key, 0}));
    }
    // Note-offs come first on a shared tick: if a key is struck again just as its previous note
    // ends, the late off would silence the new note. Complete ties keep the caller's order.
    std::stable_sort(events.begin(), events.end(), [](const auto &a, const auto &b) {
        return std::get<0>(a) != std::get<0>(b) ? std::get<0>(a) < std::get<0>(b) : std::get<1>(a) < std::get<1>(b);
    });
    // The tempo event carries three bytes, highest first: 500000 is 07 a1 20. Larger values than
    // 24 bits do not fit.
    QByteArray track("\0\xff\x51\x03", 4);
    track.append(char(usPerQuarter >> 16)).append(char(usPerQuarter >> 8)).append(char(usPerQuarter));
    qint64 tick = 0;
    for (const auto &[at, order, bytes] : events) {
        // The file stores the distance from the previous event, which the sort keeps from going
        // negative: ticks 0, 0 and 960 become 0, 0 and 960 again, but 960 and 1440 become 960 and
        // 480.
        appendVariableLength(track, quint32(at - tick));
        track.append(bytes);
        tick = at;
    }
    return writeBytes(path, midiFile(track, ticksPerQuarter));
}

// The same seed and size give the same file, and a shorter file is the beginning of a longer one
// with that seed. A negative size gives an empty file.
bool writeRandomBytes(const QString &path, int size, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray bytes(std::max(0, size), Qt::Uninitialized);
    for (char &byte : bytes) {
        byte = char(random.bounded(256));
    }
    return writeBytes(path, bytes);
}

bool writeEmpty(const QString &path)
{
    return writeBytes(path, {});
}

QString quoted(const QString &path)
{
    QString escaped = path;
    // Backslashes go first; otherwise those added in front of the quotes would be doubled as well.
    escaped.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
    return u'"' + escaped + u'"';
}

bool encodeWith(const QString &program, const QStringList &arguments, int timeoutMs)
{
    const QString found = QStandardPaths::findExecutable(program);
    if (found.isEmpty()) {
        qWarning("media_files: %s is missing: scripts/deps.sh installs it", qPrintable(program));
        return false;
    }
    QProcess process;
    process.start(found, arguments);
    // This covers a program that does not start, one that runs too long, a crash and a non-zero
    // exit code. One still running is killed when process is destroyed.
    if (!process.waitForFinished(timeoutMs) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning("media_files: %s failed: %s", qPrintable(program), process.readAllStandardError().constData());
        return false;
    }
    return true;
}

bool encodeWithGst(const QString &launchDescription, int timeoutMs)
{
    GstHandle<GstElement> pipeline = parse(launchDescription);
    // parse has already warned when there is no pipeline.
    return pipeline && runToEnd(pipeline.get(), launchDescription, timeoutMs);
}

bool encodeTone(const QString &encoder, const QString &path, Tone tone)
{
    return encodeWithGst(
        QStringLiteral("%1 ! %2 ! filesink location=%3").arg(audioSource(tone), encoder, quoted(path)));
}

bool makeMedia(const QString &format, const QString &path, Tone tone)
{
    // Format names match in any case.
    const QString name = format.toLower();
    if (name == u"wav") {
        return writeWav(path, tone);
    }
    if (name == u"au") {
        return writeAu(path, tone);
    }
    if (name == u"mid") {
        return writeMidi(path, tone.durationMs);
    }
    const QString sink = QStringLiteral("filesink location=%1").arg(quoted(path));
    for (const AudioRecipe &recipe : audioRecipes) {
        if (name == QLatin1String(recipe.format)) {
            return encodeTone(QLatin1String(recipe.encoder), path, tone);
        }
    }
    for (const VideoRecipe &recipe : videoRecipes) {
        if (name != QLatin1String(recipe.format)) {
            continue;
        }
        // The muxer is named so that both branches can link to it with "mux.". All values go into
        // one arg call, which replaces them in a single pass, so a percent sign in the path is not
        // taken for a placeholder.
        const QString description = QStringLiteral("%1 name=mux ! %2  %3 ! %4 ! mux.  %5 ! %6 ! mux.")
                                        .arg(recipe.muxer, sink, videoSource(tone), recipe.videoEncoder,
                                            audioSource(tone), recipe.audioEncoder);
        GstHandle<GstElement> pipeline = parse(description);
        if (!pipeline) {
            return false;
        }
        // Recipes without an element named venc give null here and run without the probe.
        if (GstHandle<GstElement> encoder{gst_bin_get_by_name(GST_BIN(pipeline.get()), "venc")}) {
            GstHandle<GstPad> pad(gst_element_get_static_pad(encoder.get(), "src"));
            // The probe has to be in place before runToEnd starts the pipeline, or the first
            // segment would go by unshifted. That is why encodeWithGst is not used here.
            gst_pad_add_probe(pad.get(),
                GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                &rebaseTimestamps, nullptr, nullptr);
        }
        return runToEnd(pipeline.get(), description, 60000);
    }
    qWarning("media_files: unknown format %s", qPrintable(format));
    return false;
}

} // namespace media_files
