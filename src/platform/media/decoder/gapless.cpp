#include "platform/media/decoder/gapless.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

// Every MP3 decoder in use (mpg123, libav's) puts this many frames before
// the first that the encoder gave it.
constexpr std::int64_t mp3DecoderDelay = 529;
// The most of an ID3v2 tag read for an iTunSMPB comment: past it (pictures),
// only the tag's size is used.
constexpr std::size_t tagReadBytes = 256 * 1024;
// How far past the tag the first MPEG frame is looked for.
constexpr std::size_t frameSearchBytes = 4096;
// Enough of an ASF header for its stream properties.
constexpr std::size_t asfReadBytes = 16 * 1024;

std::vector<unsigned char> readAt(int fd, std::int64_t offset, std::size_t bytes)
{
    std::vector<unsigned char> data(bytes);
    std::size_t done = 0;
    while (done < bytes) {
        const ssize_t got = ::pread(fd, data.data() + done, bytes - done, off_t(offset + std::int64_t(done)));
        if (got <= 0) {
            break;
        }
        done += std::size_t(got);
    }
    data.resize(done);
    return data;
}

std::uint32_t big32(const unsigned char *p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

std::uint32_t little32(const unsigned char *p)
{
    return std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
}

std::uint16_t little16(const unsigned char *p)
{
    return std::uint16_t(p[1] << 8 | p[0]);
}

std::uint64_t little64(const unsigned char *p)
{
    return std::uint64_t(little32(p + 4)) << 32 | little32(p);
}

std::uint32_t syncSafe(const unsigned char *p)
{
    return std::uint32_t(p[0] & 0x7f) << 21 | std::uint32_t(p[1] & 0x7f) << 14 | std::uint32_t(p[2] & 0x7f) << 7
        | (p[3] & 0x7f);
}

bool startsWith(const std::vector<unsigned char> &data, std::size_t at, std::string_view text)
{
    return at + text.size() <= data.size() && std::memcmp(data.data() + at, text.data(), text.size()) == 0;
}

// --- MPEG audio: the Xing/Info frame, and iTunSMPB in the ID3v2 tag. ------

struct Mp3Frame
{
    int rate = 0;
    std::int64_t samplesPerFrame = 0;
    std::size_t bytes = 0;
    std::size_t xingAt = 0; // from the frame's start
    // What each frame of the stream repeats: version, layer, rate.
    int kind = 0;
};

// A Layer III frame header at p, or rate 0.
Mp3Frame layer3Header(const unsigned char *p)
{
    Mp3Frame frame;
    if (p[0] != 0xff || (p[1] & 0xe0) != 0xe0) {
        return frame;
    }
    const int version = (p[1] >> 3) & 3; // 0: MPEG 2.5, 2: MPEG 2, 3: MPEG 1
    const int layer = (p[1] >> 1) & 3; // 1: Layer III
    const int bitrateIndex = p[2] >> 4;
    const int rateIndex = (p[2] >> 2) & 3;
    if (version == 1 || layer != 1 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) {
        return frame;
    }
    constexpr int rates[3] = {44100, 48000, 32000};
    constexpr int mpeg1Rates[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    constexpr int mpeg2Rates[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    const bool mono = (p[3] >> 6) == 3;
    const bool mpeg1 = version == 3;
    frame.rate = rates[rateIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    frame.samplesPerFrame = mpeg1 ? 1152 : 576;
    const int kilobits = (mpeg1 ? mpeg1Rates : mpeg2Rates)[bitrateIndex];
    frame.bytes = std::size_t((mpeg1 ? 144000 : 72000) * kilobits / frame.rate + ((p[2] >> 1) & 1));
    frame.xingAt = 4 + (mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17));
    frame.kind = p[1] << 8 | (p[2] & 0x0c);
    return frame;
}

// Where the MPEG stream starts in data: a Layer III frame followed by
// another like it, so that a stray sync in some other kind of file is not one.
std::size_t firstFrame(const std::vector<unsigned char> &data)
{
    for (std::size_t at = 0; at + 4 <= data.size(); ++at) {
        const Mp3Frame frame = layer3Header(data.data() + at);
        if (frame.rate == 0) {
            continue;
        }
        const std::size_t next = at + frame.bytes;
        if (next + 4 <= data.size() && layer3Header(data.data() + next).kind == frame.kind) {
            return at;
        }
    }
    return std::string::npos;
}

bool isTagName(const unsigned char *p)
{
    return std::all_of(p, p + 4, [](unsigned char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == ' ';
    }) && p[0] != ' ';
}

// The LAME-format fields of a Xing/Info frame at frame, if it has them.
bool readLameFields(const std::vector<unsigned char> &data, std::size_t frame, Gapless &gapless)
{
    const Mp3Frame header = layer3Header(data.data() + frame);
    std::size_t at = frame + header.xingAt;
    if (!startsWith(data, at, "Xing") && !startsWith(data, at, "Info")) {
        return false;
    }
    if (at + 8 > data.size()) {
        return false;
    }
    const std::uint32_t flags = big32(data.data() + at + 4);
    at += 8;
    std::int64_t frames = 0;
    if (flags & 1) {
        if (at + 4 > data.size()) {
            return false;
        }
        frames = big32(data.data() + at);
        at += 4;
    }
    at += (flags & 2 ? 4 : 0) + (flags & 4 ? 100 : 0) + (flags & 8 ? 4 : 0);
    // The encoder's name (LAME, Lavc, Lavf...), then its fields; an Info
    // frame without them has zeros or nothing here.
    if (at + 36 > data.size() || !isTagName(data.data() + at)) {
        return false;
    }
    const unsigned char *field = data.data() + at + 21;
    const std::int64_t delay = std::int64_t(field[0]) << 4 | field[1] >> 4;
    const std::int64_t padding = std::int64_t(field[1] & 0x0f) << 8 | field[2];
    const std::int64_t decoded = frames * header.samplesPerFrame;
    gapless.skip = delay + mp3DecoderDelay;
    gapless.length = frames > 0 && decoded > delay + padding ? decoded - delay - padding : -1;
    gapless.exact = gapless.length > 0;
    // mpegaudioparse (1.22) cuts by these fields itself when the name says LAME.
    gapless.parserMayTrim = gapless.length > 0;
    return true;
}

// The text of an ID3v2 text or comment field, as ASCII (UTF-16 loses its zeros).
std::string asciiOf(const unsigned char *p, std::size_t size)
{
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        if (p[i] != 0 && p[i] < 0x80) {
            text.push_back(char(p[i]));
        }
    }
    return text;
}

// The frames of an iTunSMPB text: " 00000000 DELAY PADDING LENGTH ...", in hex.
bool readSmpb(const std::string &text, Gapless &gapless)
{
    std::array<std::uint64_t, 4> words{};
    std::size_t count = 0;
    std::size_t at = 0;
    while (count < words.size()) {
        while (at < text.size() && text[at] == ' ') {
            ++at;
        }
        std::size_t digits = 0;
        std::uint64_t value = 0;
        for (; at < text.size() && digits < 16; ++at, ++digits) {
            const char c = text[at];
            const int digit = c >= '0' && c <= '9' ? c - '0'
                : c >= 'a' && c <= 'f'             ? c - 'a' + 10
                : c >= 'A' && c <= 'F'             ? c - 'A' + 10
                                                   : -1;
            if (digit < 0) {
                break;
            }
            value = value << 4 | std::uint64_t(digit);
        }
        if (digits == 0) {
            return false;
        }
        words[count++] = value;
    }
    const std::uint64_t delay = words[1];
    const std::uint64_t length = words[3];
    if (delay > 1 << 16 || length == 0 || length > std::uint64_t(1) << 40) {
        return false;
    }
    gapless.skip = std::int64_t(delay) + mp3DecoderDelay;
    gapless.length = std::int64_t(length);
    gapless.exact = true;
    return true;
}

// An iTunSMPB comment (COMM or TXXX) in an ID3v2.3 or 2.4 tag.
bool readTagSmpb(const std::vector<unsigned char> &tag, Gapless &gapless)
{
    const int major = tag[3];
    if (major != 3 && major != 4) {
        return false;
    }
    std::size_t at = 10;
    if (tag[5] & 0x40 && at + 4 <= tag.size()) {
        // An extended header, sized its own way in each version.
        const std::uint32_t size = major == 4 ? syncSafe(tag.data() + at) : big32(tag.data() + at) + 4;
        at += size;
    }
    while (at + 10 <= tag.size() && tag[at] != 0) {
        const unsigned char *frame = tag.data() + at;
        const std::uint32_t size = major == 4 ? syncSafe(frame + 4) : big32(frame + 4);
        const std::size_t body = at + 10;
        if (size > tag.size() - body) {
            return false;
        }
        const bool comment = std::memcmp(frame, "COMM", 4) == 0;
        if ((comment || std::memcmp(frame, "TXXX", 4) == 0) && size > 1) {
            // Encoding, (a comment's language), description, zero, text.
            const std::string content = asciiOf(tag.data() + body + (comment ? 4 : 1), size - (comment ? 4 : 1));
            const std::size_t mark = std::string::npos;
            const auto name = content.find("iTunSMPB");
            if (name != mark && name == 0 && readSmpb(content.substr(8), gapless)) {
                return true;
            }
        }
        at = body + size;
    }
    return false;
}

// Other kinds of file, which may hold what looks like an MPEG frame.
bool isOtherKind(const std::vector<unsigned char> &head)
{
    for (const std::string_view other : {"RIFF", "FORM", "fLaC", "OggS", "MThd", ".snd", "wvpk", "MAC "}) {
        if (startsWith(head, 0, other)) {
            return true;
        }
    }
    return startsWith(head, 4, "ftyp");
}

bool readMp3(int fd, Gapless &gapless)
{
    std::vector<unsigned char> head = readAt(fd, 0, 10);
    std::int64_t audioAt = 0;
    bool smpb = false;
    Gapless fromTag;
    if (isOtherKind(head)) {
        return false;
    }
    if (head.size() == 10 && startsWith(head, 0, "ID3") && head[3] < 5) {
        audioAt = 10 + std::int64_t(syncSafe(head.data() + 6)) + (head[5] & 0x10 ? 10 : 0);
        const std::vector<unsigned char> tag
            = readAt(fd, 0, std::size_t(std::min<std::int64_t>(audioAt, std::int64_t(tagReadBytes))));
        smpb = tag.size() >= 10 && readTagSmpb(tag, fromTag);
    }
    const std::vector<unsigned char> audio = readAt(fd, audioAt, frameSearchBytes);
    // ID3 tags stand in front of other kinds too.
    if (isOtherKind(audio)) {
        return false;
    }
    const std::size_t at = firstFrame(audio);
    if (at == std::string::npos) {
        return false;
    }
    if (!readLameFields(audio, at, gapless)) {
        // The first frame is sound: the decoder's delay, and the tag's figures, are all there is.
        gapless = smpb ? fromTag : Gapless{.skip = mp3DecoderDelay, .exact = false};
    }
    return true;
}

// --- ASF: WMA's decoder starts a frame late. -----------------------------

constexpr unsigned char asfHeader[16]
    = {0x30, 0x26, 0xb2, 0x75, 0x8e, 0x66, 0xcf, 0x11, 0xa6, 0xd9, 0x00, 0xaa, 0x00, 0x62, 0xce, 0x6c};
constexpr unsigned char asfStreamProperties[16]
    = {0x91, 0x07, 0xdc, 0xb7, 0xb7, 0xa9, 0xcf, 0x11, 0x8e, 0xe6, 0x00, 0xc0, 0x0c, 0x20, 0x53, 0x65};
constexpr unsigned char asfAudioMedia[16]
    = {0x40, 0x9e, 0x69, 0xf8, 0x4d, 0x5b, 0xcf, 0x11, 0xa8, 0xfd, 0x00, 0x80, 0x5f, 0x5c, 0x44, 0x2b};

bool readAsf(int fd, Gapless &gapless)
{
    const std::vector<unsigned char> data = readAt(fd, 0, asfReadBytes);
    if (data.size() < 30 || std::memcmp(data.data(), asfHeader, 16) != 0) {
        return false;
    }
    std::size_t at = 30;
    while (at + 24 <= data.size()) {
        const std::uint64_t size = little64(data.data() + at + 16);
        if (size < 24 || size > data.size() - at) {
            break;
        }
        // Stream type, error correction type, time offset, two lengths, flags, reserved: then WAVEFORMATEX.
        const std::size_t format = at + 24 + 16 + 16 + 8 + 4 + 4 + 2 + 4;
        if (std::memcmp(data.data() + at, asfStreamProperties, 16) == 0
            && std::memcmp(data.data() + at + 24, asfAudioMedia, 16) == 0 && format + 8 <= at + size) {
            const std::uint16_t codec = little16(data.data() + format);
            const std::uint32_t rate = little32(data.data() + format + 4);
            if (codec != 0x160 && codec != 0x161) {
                return false;
            }
            // libav's WMA 1 and 2 decoders give one frame of nothing first:
            // a frame is 2^9, 2^10 or 2^11 samples, by rate (measured: 512
            // at 8 to 16 kHz, 1024 at 22.05 kHz and WMA 1's 32 kHz, 2048 above).
            const int bits = rate <= 16000 ? 9 : rate <= 22050 || (rate <= 32000 && codec == 0x160) ? 10 : 11;
            // Its last frame never comes out: the end is lost, and a loop
            // joins across the cut. asfdemux's seeks land by the millisecond.
            gapless = Gapless{.skip = std::int64_t(1) << bits, .exact = false, .startsAgainToLoop = true};
            return true;
        }
        at += std::size_t(size);
    }
    return false;
}

// --- Ogg: the granule positions hold the length. -------------------------

bool readOgg(int fd, Gapless &gapless)
{
    const std::vector<unsigned char> data = readAt(fd, 0, 64);
    if (!startsWith(data, 0, "OggS") || data.size() < 28) {
        return false;
    }
    // The first page's first packet names the codec.
    const std::size_t packet = 27 + std::size_t(data[26]);
    if (startsWith(data, packet, "\x01vorbis") || startsWith(data, packet, "OpusHead")) {
        gapless = Gapless{.lengthFromDuration = true};
        return true;
    }
    return false;
}

} // namespace

void Gapless::settle(std::int64_t durationFrames)
{
    if (durationFrames <= 0) {
        return;
    }
    if (lengthFromDuration) {
        length = durationFrames;
        lengthFromDuration = false;
    }
    if (parserMayTrim) {
        parserMayTrim = false;
        // Within a frame of the file's own length: the parser has cut it already.
        if (std::abs(durationFrames - length) <= 1) {
            skip = 0;
        }
    }
}

Gapless readGapless(int fd)
{
    Gapless gapless;
    if (fd < 0) {
        return gapless;
    }
    if (readOgg(fd, gapless) || readAsf(fd, gapless) || readMp3(fd, gapless)) {
        return gapless;
    }
    return {};
}
