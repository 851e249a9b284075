#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// Real media files for tests, written where the test says (a QTemporaryDir).
// Every function returns false, with a warning, when the file could not be made.
namespace media_files {

// A tone: a sine of the given frequency and amplitude (0 to 1 of full scale).
struct Tone
{
    int durationMs = 1000;
    double frequencyHz = 440;
    double amplitude = 0.5;
};

// PCM 16-bit little-endian WAV, 44100 Hz stereo, written directly.
bool writeWav(const QString &path, Tone tone = {});
// A 16-bit PCM WAV around data (interleaved little-endian samples), whose
// header says rate and channelCount, whatever they are.
bool writeWavAround(const QString &path, const QByteArray &data, quint32 rate, quint16 channelCount);
// The same WAV cut after its first keepBytes bytes (44 or fewer: a broken header).
bool writeTruncatedWav(const QString &path, int keepBytes, Tone tone = {});
// Sun AU, 16-bit big-endian PCM, 44100 Hz stereo, written directly.
bool writeAu(const QString &path, Tone tone = {});
// Sun AU of 44100 Hz stereo around data already in the given AU encoding
// (1 mu-law, 3 16-bit PCM, 6 float, 27 A-law...).
bool writeAuAround(const QString &path, const QByteArray &data, quint32 encoding);
// A one-note standard MIDI file (format 0) lasting about durationMs.
bool writeMidi(const QString &path, int durationMs = 1000);
// A note of a MIDI file, its program changed to program just before it.
struct MidiNote
{
    int startMs;
    int durationMs;
    int program;
    int channel = 0;
    int key = 60;
};
// A standard MIDI file (format 0) of these notes, at a tempo of
// usPerQuarter, set by a tempo event; it ends with the last note.
bool writeMidiNotes(const QString &path, const QList<MidiNote> &notes, int usPerQuarter = 500000);
// size bytes of noise from a fixed seed: no known format.
bool writeRandomBytes(const QString &path, int size = 4096, quint32 seed = 1);
// bytes as the whole of the file at path.
bool writeBytes(const QString &path, const QByteArray &bytes);
// The whole of a file; empty when it cannot be read.
QByteArray readBytes(const QString &path);
// A file of zero bytes.
bool writeEmpty(const QString &path);

// Runs a gst-launch-1.0 style description, e.g. "audiotestsrc num-buffers=10 !
// wavenc ! filesink location=/tmp/a.wav", to its end. Quote paths with quoted().
bool encodeWithGst(const QString &launchDescription, int timeoutMs = 60000);
// The tone, as 16-bit stereo, through a launch description's encoder chain
// (e.g. "alawenc ! wavenc") into path.
bool encodeTone(const QString &encoder, const QString &path, Tone tone = {});
// A path as one quoted token of a launch description.
QString quoted(const QString &path);
// Runs an encoder of its own (lame, oggenc, ffmpeg: scripts/deps.sh installs
// them) to its end; false, with a warning, when it is missing or fails.
bool encodeWith(const QString &program, const QStringList &arguments, int timeoutMs = 60000);

// A file of the given format, named by its extension without the dot: "wav",
// "au", "mid", and through GStreamer "mp3", "ogg", "aiff" or "aif", "wma", and
// the video formats "avi", "divx", "mpg" or "mpeg", "wmv". Audio is the tone;
// video is 320x240 at 25 fps of moving test bars with the tone as its sound.
bool makeMedia(const QString &format, const QString &path, Tone tone = {});

} // namespace media_files
