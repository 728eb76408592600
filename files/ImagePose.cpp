// The pose text in PNG and JPEG bytes: written beside the pixels, found again without trusting the file.
#include "files/ImagePose.h"

#include "files/RegularFile.h"
#include "files/SafeSave.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <streambuf>

const char* const kPoseKeyword = "Tarvel pose";

namespace {

const unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// The signature, then IHDR's length, type, 13 bytes of data and CRC.
const std::size_t kPngHeaderEnd = 8 + 4 + 4 + 13 + 4;
const std::uint32_t kPngLargestChunk = 0x7fffffff;

const unsigned char kJpegStart = 0xd8, kJpegEnd = 0xd9, kJpegScan = 0xda, kJpegComment = 0xfe;
// A segment's length field counts itself, and holds at most 65535.
const std::size_t kJpegLargestPayload = 65535 - 2;
// A chunk larger than this is no pose of ours, and is passed over unread.
const std::uint32_t kLargestPoseText = std::uint32_t(64) << 10;

std::uint32_t bigEndian32(const unsigned char* p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

std::size_t bigEndian16(const unsigned char* p) { return std::size_t(p[0]) << 8 | p[1]; }

void appendBigEndian32(std::vector<unsigned char>& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back((value >> shift) & 0xff);
}

// The CRC that PNG keeps for a chunk: over its type and its data.
std::uint32_t chunkCrc(const unsigned char* typeAndData, std::size_t size)
{
    uLong crc = crc32(0L, Z_NULL, 0);
    while (size > 0) {
        const uInt piece = uInt(std::min<std::size_t>(size, 1u << 30));
        crc = crc32(crc, typeAndData, piece);
        typeAndData += piece;
        size -= piece;
    }
    return std::uint32_t(crc);
}

bool isPngHeader(const unsigned char* bytes, std::size_t size)
{
    return size >= kPngHeaderEnd && std::memcmp(bytes, kPngSignature, 8) == 0 && bigEndian32(bytes + 8) == 13 &&
        std::memcmp(bytes + 12, "IHDR", 4) == 0;
}

bool addPngText(std::vector<unsigned char>& image, const std::string& text)
{
    if (!isPngHeader(image.data(), image.size()))
        return false;
    const std::size_t keywordSize = std::strlen(kPoseKeyword);
    // A tEXt chunk's text has no zero byte: the first one ends the keyword.
    if (text.find('\0') != std::string::npos || text.size() > kPngLargestChunk - keywordSize - 1)
        return false;

    std::vector<unsigned char> chunk;
    chunk.reserve(12 + keywordSize + 1 + text.size());
    appendBigEndian32(chunk, std::uint32_t(keywordSize + 1 + text.size()));
    chunk.insert(chunk.end(), {'t', 'E', 'X', 't'});
    chunk.insert(chunk.end(), kPoseKeyword, kPoseKeyword + keywordSize);
    chunk.push_back(0);
    chunk.insert(chunk.end(), text.begin(), text.end());
    appendBigEndian32(chunk, chunkCrc(chunk.data() + 4, chunk.size() - 4));
    image.insert(image.begin() + kPngHeaderEnd, chunk.begin(), chunk.end());
    return true;
}

bool readExactly(std::streambuf& in, void* into, std::size_t size)
{
    return std::size_t(in.sgetn(static_cast<char*>(into), std::streamsize(size))) == size;
}

bool skipBytes(std::streambuf& in, std::size_t size)
{
    char scratch[4096];
    while (size > 0) {
        const std::size_t piece = std::min(size, sizeof scratch);
        if (!readExactly(in, scratch, piece))
            return false;
        size -= piece;
    }
    return true;
}

// The writers put the pose's text chunk right after the header, but a tool that
// rewrites the file may move it anywhere before IEND (ImageMagick puts every text
// chunk after the image data), so the search goes on to IEND, passing over the
// image data and other programs' chunks without keeping them.
bool readPngText(std::streambuf& in, std::string& text)
{
    const std::size_t keywordSize = std::strlen(kPoseKeyword);
    unsigned char head[8];
    if (!readExactly(in, head, 8) || std::memcmp(head, kPngSignature, 8) != 0)
        return false;
    for (;;) {
        if (!readExactly(in, head, 8))
            return false;
        const std::uint32_t length = bigEndian32(head);
        const unsigned char* type = head + 4;
        if (length > kPngLargestChunk || std::memcmp(type, "IEND", 4) == 0)
            return false;
        if (std::memcmp(type, "tEXt", 4) != 0 || length <= keywordSize || length > kLargestPoseText) {
            if (!skipBytes(in, std::size_t(length) + 4))
                return false;
            continue;
        }
        std::vector<unsigned char> chunk(4 + std::size_t(length) + 4);
        std::memcpy(chunk.data(), type, 4);
        if (!readExactly(in, chunk.data() + 4, chunk.size() - 4))
            return false;
        const unsigned char* data = chunk.data() + 4;
        if (std::memcmp(data, kPoseKeyword, keywordSize) != 0 || data[keywordSize] != 0)
            continue;
        if (chunkCrc(chunk.data(), 4 + std::size_t(length)) != bigEndian32(data + length))
            return false;
        text.assign(reinterpret_cast<const char*>(data) + keywordSize + 1, length - keywordSize - 1);
        return true;
    }
}

// The first position after the JPEG's start marker and its application
// segments; 0 when those do not lie whole within the bytes.
std::size_t jpegCommentPlace(const std::vector<unsigned char>& image)
{
    const std::size_t size = image.size();
    std::size_t at = 2;
    for (;;) {
        if (size - at < 2 || image[at] != 0xff)
            return 0;
        const unsigned char marker = image[at + 1];
        if (marker < 0xe0 || marker > 0xef)
            return at;
        if (size - at < 4)
            return 0;
        const std::size_t length = bigEndian16(&image[at + 2]);
        if (length < 2 || size - at - 2 < length)
            return 0;
        at += 2 + length;
    }
}

bool addJpegComments(std::vector<unsigned char>& image, const std::string& text)
{
    const std::size_t place = jpegCommentPlace(image);
    if (place == 0)
        return false;
    const std::string prefix = std::string(kPoseKeyword) + "\n";
    const std::size_t pieceSize = kJpegLargestPayload - prefix.size();

    std::vector<unsigned char> segments;
    std::size_t done = 0;
    do {
        const std::size_t piece = std::min(pieceSize, text.size() - done);
        const std::size_t length = 2 + prefix.size() + piece;
        segments.insert(segments.end(), {0xff, kJpegComment, (unsigned char)(length >> 8), (unsigned char)length});
        segments.insert(segments.end(), prefix.begin(), prefix.end());
        segments.insert(segments.end(), text.begin() + done, text.begin() + done + piece);
        done += piece;
    } while (done < text.size());
    image.insert(image.begin() + place, segments.begin(), segments.end());
    return true;
}

// The whole file, for a pose to be added to it; false when it cannot be
// opened or read, or is no regular file.
bool readFileBytes(const char* path, std::vector<unsigned char>& bytes, std::string& error)
{
    BoundedInput in(SIZE_MAX);
    std::string why;
    if (!in.open(path, why)) {
        error = std::string(path) + ": " + why;
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(&in), std::istreambuf_iterator<char>());
    if (!in.failure().empty()) {
        error = std::string(path) + ": " + in.failure();
        return false;
    }
    return true;
}

// The tagged comments, one after another, among the segments before the
// first scan. The search ends with the last of them, so a picture cut right
// after its pose (at its first scan, say) still gives it back; a cut inside a
// comment, or right after a full one that may have had a next, does not.
bool readJpegComments(std::streambuf& in, std::string& text)
{
    const std::size_t prefixSize = std::strlen(kPoseKeyword) + 1;
    unsigned char head[2];
    if (!readExactly(in, head, 2) || head[0] != 0xff || head[1] != kJpegStart)
        return false;
    std::string found;
    bool any = false, lastWasFull = false;
    for (;;) {
        const int first = in.sgetc();
        if (first != 0xff) {
            if (!any || (first == std::streambuf::traits_type::eof() && lastWasFull))
                return false;
            break;
        }
        // A marker may be preceded by any number of fill bytes.
        int marker;
        while ((marker = in.snextc()) == 0xff) {
        }
        if (marker == std::streambuf::traits_type::eof()) {
            if (!any || lastWasFull)
                return false;
            break;
        }
        in.sbumpc();
        const bool tagged = marker == kJpegComment;
        if (any && !tagged)
            break;
        if (marker == kJpegScan || marker == kJpegEnd)
            return false;
        // Markers that stand alone, with no length.
        if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7))
            continue;
        if (marker == 0x00 || marker == kJpegStart || !readExactly(in, head, 2))
            return false;
        const std::size_t length = bigEndian16(head);
        if (length < 2)
            return false;
        const std::size_t payloadSize = length - 2;
        if (!tagged) {
            if (!skipBytes(in, payloadSize))
                return false;
            continue;
        }
        std::string payload(payloadSize, '\0');
        if (!readExactly(in, payload.data(), payloadSize))
            return false;
        if (payloadSize >= prefixSize && payload.compare(0, prefixSize - 1, kPoseKeyword) == 0 &&
            payload[prefixSize - 1] == '\n') {
            found.append(payload, prefixSize, std::string::npos);
            any = true;
            lastWasFull = payloadSize == kJpegLargestPayload;
        } else if (any) {
            break;
        }
    }
    text = found;
    return true;
}

// The bytes as a stream buffer, without a copy.
class ByteStream : public std::streambuf {
public:
    ByteStream(const unsigned char* bytes, std::size_t size)
    {
        char* begin = const_cast<char*>(reinterpret_cast<const char*>(bytes));
        setg(begin, begin, begin + size);
    }
};

} // namespace

FrameFormat imageFormatOfBytes(const unsigned char* bytes, std::size_t size)
{
    if (size >= 8 && std::memcmp(bytes, kPngSignature, 8) == 0)
        return FrameFormat::Png;
    if (size >= 3 && bytes[0] == 0xff && bytes[1] == kJpegStart && bytes[2] == 0xff)
        return FrameFormat::Jpeg;
    return FrameFormat::None;
}

bool addPoseText(std::vector<unsigned char>& image, const std::string& text)
{
    switch (imageFormatOfBytes(image.data(), image.size())) {
    case FrameFormat::Png: return addPngText(image, text);
    case FrameFormat::Jpeg: return addJpegComments(image, text);
    case FrameFormat::None: break;
    }
    return false;
}

bool readPoseText(std::streambuf& in, FrameFormat format, std::string& text)
{
    switch (format) {
    case FrameFormat::Png: return readPngText(in, text);
    case FrameFormat::Jpeg: return readJpegComments(in, text);
    case FrameFormat::None: break;
    }
    return false;
}

bool findPoseText(const unsigned char* bytes, std::size_t size, std::string& text)
{
    ByteStream in(bytes, size);
    return readPoseText(in, imageFormatOfBytes(bytes, size), text);
}

ImagePose findPoseInImageFile(const char* path, std::string& text)
{
    BoundedInput in(kLargestPoseFile);
    std::string why;
    if (!in.open(path, why))
        return ImagePose::NotAnImage;
    const std::size_t size = in.lookAhead(8);
    const FrameFormat format = imageFormatOfBytes(in.next(), size);
    if (format == FrameFormat::None)
        return ImagePose::NotAnImage;
    return readPoseText(in, format, text) ? ImagePose::Found : ImagePose::NoPose;
}

std::string noPoseMessage(const char* path) { return std::string("no pose stored in ") + path; }

bool addPoseTextToImageFile(const char* path, const std::string& text, std::string& error)
{
    std::vector<unsigned char> bytes;
    if (!readFileBytes(path, bytes, error))
        return false;
    if (!addPoseText(bytes, text)) {
        error = std::string(path) + ": not a PNG or JPEG file that can hold a pose";
        return false;
    }
    return saveBytes(path, bytes.data(), bytes.size(), error);
}
