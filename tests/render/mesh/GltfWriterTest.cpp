// The glTF writer on small models of its own: corners written once, indices as short as they can be, parts of the
// same bytes sharing a mesh, and the open surfaces' materials doubleSided.
#include "render/mesh/GltfWriter.h"
#include "render/mesh/MeshAnimation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

MeshMaterial material(float grey)
{
    return MeshMaterial{{0.1f, 0.1f, 0.1f, 1}, {grey, grey, grey, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}, 0};
}

MeshVertex corner(float x, float y, float z) { return MeshVertex{{x, y, z}, {0, 0, 1}}; }

MeshPart part(const std::string& name, int parent)
{
    MeshPart p;
    p.name = name;
    p.parent = parent;
    return p;
}

MeshPrimitive triangles(int materialIndex, std::vector<std::uint32_t> indices)
{
    MeshPrimitive primitive;
    primitive.material = materialIndex;
    primitive.indices = std::move(indices);
    return primitive;
}

// The JSON text of the document's named top-level array, without its brackets: the last array of that name, as a
// scene's "nodes" come before the document's.
std::string arrayOf(const std::string& json, const std::string& name)
{
    const std::string start = "\"" + name + "\":[";
    const std::size_t at = json.rfind(start);
    if (at == std::string::npos)
        return "";
    std::size_t depth = 1, end = at + start.size();
    for (; end < json.size() && depth > 0; ++end)
        depth += json[end] == '[' ? 1 : json[end] == ']' ? std::size_t(-1) : 0;
    return json.substr(at + start.size(), end - 1 - at - start.size());
}

// The number after "key": in the text, from the first place it occurs at or after from.
long numberAfter(const std::string& text, const std::string& key, std::size_t from = 0)
{
    const std::size_t at = text.find("\"" + key + "\":", from);
    return at == std::string::npos ? -1 : std::stol(text.substr(at + key.size() + 3));
}

// Where the first index accessor (the first of type SCALAR) begins in the accessors' text.
std::size_t firstIndexAccessor(const std::string& accessors)
{
    const std::size_t scalar = accessors.find("\"type\":\"SCALAR\"");
    return scalar == std::string::npos ? std::string::npos : accessors.rfind("{\"bufferView\"", scalar);
}

std::size_t countOf(const std::string& text, const std::string& what)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// A mesh's index accessor (the one of type SCALAR) holds 16-bit numbers up to the mesh of 65,535 corners, whose
// largest index is 65,534: 65,535 is the 16-bit restart value, no index.
TEST(GltfWriter, IndicesAreSixteenBitsUpTo65535Corners)
{
    const struct {
        std::uint32_t corners;
        long componentType;
    } cases[] = {{3, 5123}, {65535, 5123}, {65536, 5125}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.corners);
        MeshModel model;
        model.materials.push_back(material(0.5f));
        MeshPart strip = part("strip", -1);
        MeshPrimitive shapes = triangles(0, {});
        for (std::uint32_t i = 0; i < c.corners; ++i) {
            strip.vertices.push_back(corner(float(i), float(i % 2), 0));
            if (i + 2 < c.corners)
                shapes.indices.insert(shapes.indices.end(), {i, i + 1, i + 2});
        }
        strip.primitives.push_back(shapes);
        model.parts.push_back(strip);
        const std::string accessors = arrayOf(gltfText(model), "accessors");
        const std::size_t indexAccessor = firstIndexAccessor(accessors);
        ASSERT_NE(indexAccessor, std::string::npos);
        EXPECT_EQ(numberAfter(accessors, "componentType", indexAccessor), c.componentType);
        EXPECT_EQ(numberAfter(accessors, "count"), long(c.corners)) << "the positions";
    }
}

// A corner the pass sent twice (with the same normal) is written once; a triangle two of whose corners are then
// one draws nothing and is left out, and a primitive of nothing else with it.
TEST(GltfWriter, WritesEachCornerOnceAndLeavesOutTrianglesThatCollapse)
{
    MeshModel model;
    model.materials.push_back(material(0.5f));
    model.materials.push_back(material(0.25f));
    MeshPart quad = part("quad", -1);
    // Two triangles of a square, as a strip sends them: six corners, four of them distinct, and a triangle
    // with a corner sent twice.
    quad.vertices = {corner(0, 0, 0), corner(1, 0, 0), corner(1, 1, 0),
                     corner(0, 0, 0), corner(1, 1, 0), corner(0, 1, 0),
                     corner(0, 1, 0), corner(0, 1, 0), corner(1, 0, 0)};
    quad.primitives = {triangles(0, {0, 1, 2, 3, 4, 5, 6, 7, 8}), triangles(1, {6, 7, 8})};
    model.parts.push_back(quad);
    const std::string json = gltfText(model);
    const std::string accessors = arrayOf(json, "accessors");
    EXPECT_EQ(numberAfter(accessors, "count"), 4) << "the positions";
    ASSERT_NE(firstIndexAccessor(accessors), std::string::npos);
    EXPECT_EQ(numberAfter(accessors, "count", firstIndexAccessor(accessors)), 6) << "the indices";
    EXPECT_EQ(countOf(arrayOf(json, "meshes"), "\"indices\""), 1u) << "the primitive of the collapsed triangle";
}

// Parts that draw the same bytes (corners, indices, materials) use one mesh; any difference makes another.
TEST(GltfWriter, PartsOfTheSameBytesShareOneMesh)
{
    MeshModel model;
    model.materials.push_back(material(0.5f));
    model.materials.push_back(material(0.25f));
    model.parts.push_back(part("top", -1));
    const std::vector<MeshVertex> corners = {corner(0, 0, 0), corner(1, 0, 0), corner(0, 1, 0)};
    const struct {
        const char* name;
        int material;
        float x;
    } parts[] = {{"left eye", 0, 1}, {"right eye", 0, 1}, {"grey eye", 1, 1}, {"wider eye", 0, 2}};
    for (const auto& p : parts) {
        MeshPart eye = part(p.name, 0);
        eye.vertices = corners;
        eye.vertices[1].position[0] = p.x;
        eye.primitives.push_back(triangles(p.material, {0, 1, 2}));
        model.parts.push_back(eye);
    }
    const std::string nodes = arrayOf(gltfText(model), "nodes");
    EXPECT_NE(nodes.find("{\"name\":\"left eye\",\"mesh\":0}"), std::string::npos) << nodes;
    EXPECT_NE(nodes.find("{\"name\":\"right eye\",\"mesh\":0}"), std::string::npos) << nodes;
    EXPECT_NE(nodes.find("{\"name\":\"grey eye\",\"mesh\":1}"), std::string::npos) << nodes;
    EXPECT_NE(nodes.find("{\"name\":\"wider eye\",\"mesh\":2}"), std::string::npos) << nodes;
}

// A surface seen from both sides has doubleSided materials: its own where no closed part uses it, a copy named
// "... two-sided" where one does, so that the closed part is still culled as a shell.
TEST(GltfWriter, OpenSurfacesHaveDoubleSidedMaterials)
{
    MeshModel model;
    model.materials.push_back(material(0.5f));
    model.materials.push_back(material(0.25f));
    const std::vector<MeshVertex> corners = {corner(0, 0, 0), corner(1, 0, 0), corner(0, 1, 0)};
    MeshPart shell = part("shell", -1);
    shell.vertices = corners;
    shell.primitives.push_back(triangles(0, {0, 1, 2}));
    MeshPart ribbon = part("ribbon", -1);
    ribbon.seenFromBothSides = true;
    ribbon.vertices = corners;
    ribbon.primitives = {triangles(0, {0, 1, 2}), triangles(1, {0, 2, 1})};
    model.parts = {shell, ribbon};
    const std::string json = gltfText(model);
    const std::string materials = arrayOf(json, "materials");
    EXPECT_EQ(countOf(materials, "\"name\":"), 3u);
    EXPECT_NE(materials.find("{\"name\":\"grey 50% matte\",\"pbrMetallicRoughness\""), std::string::npos);
    EXPECT_NE(materials.find("{\"name\":\"grey 25% matte\",\"doubleSided\":true,"), std::string::npos);
    EXPECT_NE(materials.find("{\"name\":\"grey 50% matte two-sided\",\"doubleSided\":true,"), std::string::npos);
    // The ribbon's primitives: the copy of the shell's material, then its own.
    const std::string meshes = arrayOf(json, "meshes");
    const std::size_t ribbonMesh = meshes.find("\"name\":\"ribbon\"");
    ASSERT_NE(ribbonMesh, std::string::npos);
    EXPECT_EQ(numberAfter(meshes, "material"), 0);
    EXPECT_EQ(numberAfter(meshes, "material", ribbonMesh), 2);
    EXPECT_EQ(numberAfter(meshes, "material", meshes.find("\"material\"", ribbonMesh) + 1), 1);
}

// In an animation, corners alike in a mesh but apart in one of its morph targets stay two, and a triangle that
// collapses only where the mesh has them alike is kept: another frame shows it.
TEST(GltfWriter, CornersThatATargetTakesApartStayTwo)
{
    MeshAnimationRecorder recorder(24, {"key"});
    for (const float y : {0.0f, 1.0f}) {
        MeshModel frame;
        frame.materials.push_back(material(0.5f));
        MeshPart square = part("square", -1);
        square.vertices = {corner(0, 0, 0), corner(1, 0, 0), corner(1, y, 0), corner(0, 1, 0)};
        square.primitives = {triangles(0, {0, 1, 3, 1, 2, 3})};
        frame.parts.push_back(square);
        std::string error;
        ASSERT_TRUE(recorder.add(frame, error)) << error;
    }
    recorder.finish();
    const std::string json = gltfText(recorder.model(), &recorder.animation());
    const std::string accessors = arrayOf(json, "accessors");
    EXPECT_EQ(numberAfter(accessors, "count"), 4) << "the positions";
    ASSERT_NE(firstIndexAccessor(accessors), std::string::npos);
    EXPECT_EQ(numberAfter(accessors, "count", firstIndexAccessor(accessors)), 6) << "the indices";
    EXPECT_EQ(countOf(arrayOf(json, "meshes"), "\"POSITION\""), 2u) << "the mesh's and its one target's";
}

} // namespace
