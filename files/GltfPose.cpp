// Finding the pose text in glTF: the GLB container's JSON chunk, and just enough of a JSON reader to walk to one
// string.
#include "files/GltfPose.h"

#include <algorithm>
#include <cstdint>

const char* const kGltfPoseKey = "Tarvel pose";

namespace {

// No key of interest is longer; a longer one is skipped, not kept.
const std::size_t kLongestKey = 256;
// The pose text is a few hundred bytes; anything beyond this is not ours.
const std::size_t kLongestPose = 1 << 20;

std::uint32_t littleEndian32(const unsigned char* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

void appendUtf8(std::string& out, unsigned code)
{
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xc0 | (code >> 6));
        out += char(0x80 | (code & 0x3f));
    } else {
        out += char(0xe0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3f));
        out += char(0x80 | (code & 0x3f));
    }
}

// Reads forward through a JSON text; every step checks the end first.
class JsonCursor {
public:
    JsonCursor(const unsigned char* begin, const unsigned char* end) : at(begin), end(end) {}

    void skipSpace()
    {
        while (at < end && (*at == ' ' || *at == '\t' || *at == '\n' || *at == '\r'))
            ++at;
    }
    bool take(char c)
    {
        skipSpace();
        if (at < end && *at == (unsigned char)c) {
            ++at;
            return true;
        }
        return false;
    }
    bool peek(char c)
    {
        skipSpace();
        return at < end && *at == (unsigned char)c;
    }

    // A string, kept in out (up to limit bytes, then dropped) when out is given.
    bool readString(std::string* out, std::size_t limit)
    {
        if (!take('"'))
            return false;
        bool kept = out != nullptr;
        while (at < end) {
            unsigned char c = *at++;
            if (c == '"')
                return true;
            if (c < 0x20)
                return false;
            if (c == '\\') {
                if (at >= end)
                    return false;
                c = *at++;
                unsigned code = 0;
                switch (c) {
                case 'n': code = '\n'; break;
                case 't': code = '\t'; break;
                case 'r': code = '\r'; break;
                case 'b': code = '\b'; break;
                case 'f': code = '\f'; break;
                case '"':
                case '\\':
                case '/': code = c; break;
                case 'u':
                    if (end - at < 4)
                        return false;
                    for (int k = 0; k < 4; ++k) {
                        const unsigned char h = *at++;
                        const int digit = h >= '0' && h <= '9' ? h - '0'
                            : h >= 'a' && h <= 'f'             ? h - 'a' + 10
                            : h >= 'A' && h <= 'F'             ? h - 'A' + 10
                                                               : -1;
                        if (digit < 0)
                            return false;
                        code = code * 16 + unsigned(digit);
                    }
                    break;
                default: return false;
                }
                if (kept)
                    appendUtf8(*out, code);
            } else if (kept) {
                *out += char(c);
            }
            if (kept && out->size() > limit) {
                out->clear();
                kept = false;
            }
        }
        return false;
    }

    // Any value; objects and arrays by counting brackets, so that no nesting costs a stack.
    bool skipValue()
    {
        skipSpace();
        if (at >= end)
            return false;
        if (*at == '"')
            return readString(nullptr, 0);
        if (*at != '{' && *at != '[') {
            const unsigned char* start = at;
            while (at < end && *at != ',' && *at != '}' && *at != ']' && *at != ' ' && *at != '\n' && *at != '\r' &&
                   *at != '\t')
                ++at;
            return at > start;
        }
        std::size_t depth = 0;
        while (at < end) {
            const unsigned char c = *at;
            if (c == '"') {
                if (!readString(nullptr, 0))
                    return false;
                continue;
            }
            ++at;
            if (c == '{' || c == '[')
                ++depth;
            else if ((c == '}' || c == ']') && --depth == 0)
                return true;
        }
        return false;
    }

    // Moves to the value of the object's member named key; false when there is none.
    bool findMember(const char* key)
    {
        if (!take('{'))
            return false;
        if (take('}'))
            return false;
        while (true) {
            std::string name;
            if (!readString(&name, kLongestKey) || !take(':'))
                return false;
            if (name == key)
                return true;
            if (!skipValue())
                return false;
            if (take(','))
                continue;
            return false;
        }
    }

private:
    const unsigned char* at;
    const unsigned char* end;
};

// The pose text in the extras of the object at the cursor, if they hold one.
bool poseInExtras(JsonCursor object, std::string& text)
{
    if (!object.peek('{') || !object.findMember("extras") || !object.peek('{'))
        return false;
    std::string found;
    if (!object.findMember(kGltfPoseKey) || !object.readString(&found, kLongestPose) || found.empty())
        return false;
    text = found;
    return true;
}

// The pose in the extras of the first object of the array at the cursor that holds one.
bool poseInArray(JsonCursor array, std::string& text)
{
    if (!array.take('[') || array.take(']'))
        return false;
    while (true) {
        if (poseInExtras(array, text))
            return true;
        if (!array.skipValue() || !array.take(','))
            return false;
    }
}

// The pose is looked for where each writer kept it: a scene's extras (tarvel-render's place, which
// Blender keeps through import and export), a node's (the root part's, which goes with the object
// in Blender), and the asset's (where older files have it). A document cut short is read as far as
// it goes.
GltfPose poseInJson(const unsigned char* begin, const unsigned char* end, std::string& text)
{
    // A byte order mark is allowed before a glTF's JSON.
    if (end - begin >= 3 && begin[0] == 0xef && begin[1] == 0xbb && begin[2] == 0xbf)
        begin += 3;
    JsonCursor document(begin, end);
    if (!document.take('{') || document.take('}'))
        return GltfPose::NotGltf;
    bool isGltf = false, inScene = false, inNode = false, inAsset = false;
    std::string fromScene, fromNode, fromAsset;
    while (!(isGltf && inScene)) {
        std::string name;
        if (!document.readString(&name, kLongestKey) || !document.take(':'))
            break;
        if (name == "asset" && document.peek('{')) {
            isGltf = true;
            inAsset = inAsset || poseInExtras(document, fromAsset);
        } else if (name == "scenes" && !inScene) {
            inScene = poseInArray(document, fromScene);
        } else if (name == "nodes" && !inNode) {
            inNode = poseInArray(document, fromNode);
        }
        if (!document.skipValue() || !document.take(','))
            break;
    }
    if (!isGltf)
        return GltfPose::NotGltf;
    if (!inScene && !inNode && !inAsset)
        return GltfPose::NoPose;
    text = inScene ? fromScene : inNode ? fromNode : fromAsset;
    return GltfPose::Found;
}

} // namespace

bool looksLikeGltf(const unsigned char* first, std::size_t size)
{
    if (size >= 4 && first[0] == 'g' && first[1] == 'l' && first[2] == 'T' && first[3] == 'F')
        return true;
    std::size_t at = size >= 3 && first[0] == 0xef && first[1] == 0xbb && first[2] == 0xbf ? 3 : 0;
    while (at < size && (first[at] == ' ' || first[at] == '\n' || first[at] == '\r' || first[at] == '\t'))
        ++at;
    return at < size && first[at] == '{';
}

GltfPose findPoseInGltf(const unsigned char* bytes, std::size_t size, std::string& text)
{
    if (size >= 4 && bytes[0] == 'g' && bytes[1] == 'l' && bytes[2] == 'T' && bytes[3] == 'F') {
        // The header (magic, version, length), then the JSON chunk's length and type.
        if (size < 20 || littleEndian32(bytes + 4) != 2 || littleEndian32(bytes + 16) != 0x4E4F534A)
            return GltfPose::NotGltf;
        const std::size_t jsonLength = std::min<std::size_t>(littleEndian32(bytes + 12), size - 20);
        const GltfPose found = poseInJson(bytes + 20, bytes + 20 + jsonLength, text);
        return found == GltfPose::NotGltf ? GltfPose::NoPose : found;
    }
    return poseInJson(bytes, bytes + size, text);
}
