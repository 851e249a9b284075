#pragma once

#include <QByteArray>
#include <QString>

// Damaged media for robustness tests, made from the bytes of a valid file of
// the format (as media_files writes it). Each returns the damaged bytes; an
// empty result means the format is not one of the thirteen.
namespace bad_media {

// The valid file cut inside its header: too short for any decoder to know the
// stream, and holding no sample data.
QByteArray cutInHeader(const QString &format, const QByteArray &valid);

// The valid file with its header lying: the sizes of the audio formats set
// absurdly high (WAV's RIFF and data sizes, AIFF's frame count and chunk
// sizes, AU's data size, the MIDI track length), a run of bogus MPEG frame
// syncs before the MP3 frames, an absurd sample rate in the Vorbis header,
// an absurd ASF header size for WMA; the video containers keep their first
// bytes and have the header after them overwritten with 0xFF.
QByteArray withAbsurdHeader(const QString &format, const QByteArray &valid);

// Standard MIDI files whose one track is broken.
enum class BrokenTrack {
    ShortLength, // MTrk's length ends inside the first note event
    RunningStatusOnly, // note data bytes with no status byte ever given
    EndlessMeta, // a text meta event whose length runs far past the file
};
QByteArray brokenMidi(BrokenTrack broken);

} // namespace bad_media
