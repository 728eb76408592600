// Finding the pose in glTF bytes: the GLB container and the JSON text, and every way the bytes can lie.
#include "files/GltfPose.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// The vector holds exactly the text's bytes with no terminating zero, so the size given to the
// finder ends at the last character.
std::vector<unsigned char> bytesOf(const std::string& text)
{
    return std::vector<unsigned char>(text.begin(), text.end());
}

// Words go out low byte first, as GLB stores them, whatever the host's own order: 20 becomes 14 00
// 00 00 in hexadecimal.
void appendWord(std::vector<unsigned char>& out, std::uint32_t value)
{
    for (int k = 0; k < 4; ++k)
        out.push_back((unsigned char)(value >> (8 * k)));
}

// A GLB around the JSON; jsonLength as given, so that it can lie.
std::vector<unsigned char> glb(const std::string& json, std::uint32_t version = 2, std::int64_t jsonLength = -1)
{
    std::vector<unsigned char> out = bytesOf("glTF");
    appendWord(out, version);
    // The file's total length is 12 bytes of header, 8 of chunk header and the JSON. It stays true
    // even when jsonLength lies, so such a case has just one false field.
    appendWord(out, std::uint32_t(20 + json.size()));
    // A negative jsonLength means the real size. The parameter is 64 bits wide so that this mark
    // lies outside the values a 32-bit length can take.
    appendWord(out, jsonLength < 0 ? std::uint32_t(json.size()) : std::uint32_t(jsonLength));
    // Written low byte first, this gives the letters JSON, the type GLB requires of its first
    // chunk.
    appendWord(out, 0x4E4F534A);
    out.insert(out.end(), json.begin(), json.end());
    return out;
}

const std::string kPose = "0.200000 3.141593 -20.000000 0.000000 0.000000 0.000000 0.000000\n0 0.000000\n";
// The same pose as a JSON string, quotes included. In the raw literal each \n stays a backslash
// and a letter, so the finder has to unescape it to give kPose; change the two together.
const std::string kPoseJson = R"("0.200000 3.141593 -20.000000 0.000000 0.000000 0.000000 0.000000\n0 0.000000\n")";

struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
    GltfPose expected;
    // Compared only when the pose is expected to be found; the other cases leave it empty.
    std::string text;
};

// NotGltf is for bytes not recognised as glTF: text with no asset object, or a GLB with a wrong
// version or a cut header. Once the bytes are recognised, a missing, empty, cut or badly escaped
// pose gives NoPose, and a version 2 GLB counts as recognised even when its JSON is only an array.
TEST(GltfPose, FoundOnlyWhereTheAssetsExtrasHoldIt)
{
    const std::string withPose = R"({"asset":{"version":"2.0","extras":{"Tarvel pose":)" + kPoseJson + "}}}";
    // Nesting this deep could exhaust the stack of a parser that calls itself for each level. The
    // asset is never reached, so the answer is NotGltf.
    const std::string deep(100000, '[');
    std::vector<unsigned char> cut = glb(withPose);
    // Fourteen bytes keep the 12-byte header and half of the JSON chunk's 4-byte length.
    cut.resize(14);
    const std::vector<Case> cases = {
        {"glb", glb(withPose), GltfPose::Found, kPose},
        {"gltf text", bytesOf(withPose), GltfPose::Found, kPose},
        {"byte order mark and spaces", bytesOf("\xef\xbb\xbf \n\t" + withPose), GltfPose::Found, kPose},
        {"asset after other members, extras after others",
         bytesOf(R"({"buffers":[{"uri":"data:,{\"asset\":1}"}],"nodes":[[[{}]]],"asset":{"generator":"x",)"
                 R"("extras":{"other":[1,{"Tarvel pose":"no"}],"Tarvel pose":"1 2\u0033\n"}}})"),
         GltfPose::Found, "1 23\n"},
        {"no extras", bytesOf(R"({"asset":{"version":"2.0"}})"), GltfPose::NoPose, ""},
        {"extras without the key", bytesOf(R"({"asset":{"extras":{"pose":"1"}}})"), GltfPose::NoPose, ""},
        {"the key's value not a string", bytesOf(R"({"asset":{"extras":{"Tarvel pose":12}}})"), GltfPose::NoPose, ""},
        {"an empty pose", bytesOf(R"({"asset":{"extras":{"Tarvel pose":""}}})"), GltfPose::NoPose, ""},
        {"cut inside the pose", bytesOf(R"({"asset":{"extras":{"Tarvel pose":"0.2 3.1)"), GltfPose::NoPose, ""},
        {"a bad escape", bytesOf(R"({"asset":{"extras":{"Tarvel pose":"0\q"}}})"), GltfPose::NoPose, ""},
        {"a glb without the pose", glb(R"({"asset":{"version":"2.0"}})"), GltfPose::NoPose, ""},
        {"a glb whose JSON is not glTF", glb("[1,2]"), GltfPose::NoPose, ""},
        {"JSON without an asset", bytesOf(R"({"version":"2.0"})"), GltfPose::NotGltf, ""},
        {"an asset that is no object", bytesOf(R"({"asset":"2.0"})"), GltfPose::NotGltf, ""},
        {"a position file", bytesOf(kPose), GltfPose::NotGltf, ""},
        {"empty", {}, GltfPose::NotGltf, ""},
        {"deep nesting before the asset", bytesOf(R"({"a":)" + deep), GltfPose::NotGltf, ""},
        {"glb of another version", glb(withPose, 1), GltfPose::NotGltf, ""},
        // As far as the bytes go: a file's first part may be all that was read.
        {"glb whose JSON runs on past the bytes", glb(withPose, 2, 1 << 30), GltfPose::Found, kPose},
        {"glb cut in its header", cut, GltfPose::NotGltf, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = "untouched";
        // An empty vector's data() may be null, so the finder must cope with a null pointer when
        // the size is 0.
        EXPECT_EQ(findPoseInGltf(c.bytes.data(), c.bytes.size(), text), c.expected);
        // The output string may be written only on success; otherwise the caller's text must
        // survive.
        EXPECT_EQ(text, c.expected == GltfPose::Found ? c.text : "untouched");
    }
}

// Where each writer keeps the pose: tarvel-render in the scene's extras (and the top node's), Blender's
// export in the scene's and the node's custom properties, older files in the asset's. The scene's wins.
TEST(GltfPose, FoundInTheScenesTheNodesOrTheAssetsExtras)
{
    // Builds a whole extras object. The text goes in unescaped, so it must hold no quote,
    // backslash or line break.
    auto withPose = [](const char* text) { return std::string(R"({"Tarvel pose":")") + text + R"("})"; };
    // Each place holds a different word, so the text found tells which one won. One case puts the
    // nodes and the asset before the scenes, so taking the first pose met would fail there.
    const std::vector<Case> cases = {
        {"the scene's", bytesOf(R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0],"extras":)" +
                                withPose("scene") + "}]}"),
         GltfPose::Found, "scene"},
        {"the second scene's",
         bytesOf(R"({"asset":{},"scenes":[{"name":"a"},{"extras":{"other":1}},{"extras":)" + withPose("third") +
                 "}]}"),
         GltfPose::Found, "third"},
        {"a node's", bytesOf(R"({"asset":{},"nodes":[{"name":"camera"},{"name":"unicycle","extras":)" +
                             withPose("node") + "}]}"),
         GltfPose::Found, "node"},
        {"the scene's before the node's and the asset's, in any order",
         bytesOf(R"({"nodes":[{"extras":)" + withPose("node") + R"(}],"asset":{"extras":)" + withPose("asset") +
                 R"(},"scenes":[{"extras":)" + withPose("scene") + "}]}"),
         GltfPose::Found, "scene"},
        {"the node's before the asset's",
         bytesOf(R"({"asset":{"extras":)" + withPose("asset") + R"(},"nodes":[{"extras":)" + withPose("node") +
                 "}]}"),
         GltfPose::Found, "node"},
        {"the asset's, in an older file", bytesOf(R"({"asset":{"extras":)" + withPose("asset") + "}}"),
         GltfPose::Found, "asset"},
        {"a scene's before a cut in the nodes",
         bytesOf(R"({"asset":{},"scenes":[{"extras":)" + withPose("scene") + R"(}],"nodes":[{"name":"unic)"),
         GltfPose::Found, "scene"},
        {"a mesh's extras are not a place", bytesOf(R"({"asset":{},"meshes":[{"extras":)" + withPose("x") + "}]}"),
         GltfPose::NoPose, ""},
        {"a scene's extras without the key", bytesOf(R"({"asset":{},"scenes":[{"extras":{"pose":"1"}}]})"),
         GltfPose::NoPose, ""},
        {"scenes that are no array", bytesOf(R"({"asset":{},"scenes":{"extras":)" + withPose("x") + "}}"),
         GltfPose::NoPose, ""},
        {"a scene's pose but no asset", bytesOf(R"({"scenes":[{"extras":)" + withPose("x") + "}]}"),
         GltfPose::NotGltf, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = "untouched";
        EXPECT_EQ(findPoseInGltf(c.bytes.data(), c.bytes.size(), text), c.expected);
        EXPECT_EQ(text, c.expected == GltfPose::Found ? c.text : "untouched");
    }
}

} // namespace

namespace {

// What the first bytes say: a GLB's signature or a JSON object, never a position file's numbers.
TEST(GltfPose, IsToldByItsFirstBytes)
{
    const struct {
        const char* bytes;
        bool gltf;
    } cases[] = {
        {"glTF\x02", true}, {"{\"asset\"", true}, {"\xef\xbb\xbf {", true}, {" \n\t{", true}, {"0.2 3.14", false},
        {"glT", false},     {"", false},          {"[{}]", false},
    };
    for (const auto& c : cases) {
        // The length leaves out the terminating zero, so "glT" is tested as three bytes, one short
        // of the signature.
        const std::string text = c.bytes;
        EXPECT_EQ(looksLikeGltf(reinterpret_cast<const unsigned char*>(text.data()), text.size()), c.gltf) << text;
    }
}

} // namespace
