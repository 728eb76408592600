// The mesh export's capture against the draw pass's own OpenGL stream: every part's triangles and lines, where they
// land, their normals and their winding, at every detail, and a pass that sends OpenGL the same calls as without it;
// the OBJ written from the capture against the same stream.
#include "render/mesh/MeshCapture.h"
#include "render/base/TaskPool.h"
#include "render/mesh/MeshExport.h"
#include "app/ModelerApplication.h"
#include "draw/DrawState.h"
#include "model/PartMarks.h"
#include "model/UnicycleControl.h"
#include "model/UnicycleModel.h"
#include "support/GlStream.h"
#include "support/GlTrace.h"
#include "support/OffscreenContext.h"
#include "support/StartUpControls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Which traced batches each marked part holds, told by the marks themselves.
struct ReferencePart {
    std::string name;
    int parent = -1;
    std::vector<std::size_t> batches;
};

struct ReferenceRecorder {
    GlTrace* trace = nullptr;
    std::vector<ReferencePart> parts;
    std::vector<int> open;
    std::size_t assigned = 0;

    // Batches traced since the last mark belong to the part that was open then.
    void assign()
    {
        for (; assigned < trace->recorded.size(); ++assigned)
            if (!open.empty())
                parts[std::size_t(open.back())].batches.push_back(assigned);
    }
};

void referenceBegins(void* user, const char* name)
{
    auto* r = static_cast<ReferenceRecorder*>(user);
    r->assign();
    ReferencePart part;
    part.name = name;
    part.parent = r->open.empty() ? -1 : r->open.back();
    r->parts.push_back(part);
    r->open.push_back(int(r->parts.size()) - 1);
}

void referenceEnds(void* user)
{
    auto* r = static_cast<ReferenceRecorder*>(user);
    r->assign();
    r->open.pop_back();
}

// OpenGL's own assembly of each mode into triangles (corners in order) and lines,
// written out from the rules GL gives for each primitive mode.
std::vector<std::vector<std::size_t>> trianglesOf(GLenum mode, std::size_t n)
{
    std::vector<std::vector<std::size_t>> out;
    switch (mode) {
    case GL_TRIANGLES:
        for (std::size_t i = 0; i + 3 <= n; i += 3)
            out.push_back({i, i + 1, i + 2});
        break;
    case GL_TRIANGLE_STRIP:
        for (std::size_t i = 0; i + 3 <= n; ++i)
            out.push_back(i % 2 ? std::vector<std::size_t>{i + 1, i, i + 2}
                                : std::vector<std::size_t>{i, i + 1, i + 2});
        break;
    case GL_TRIANGLE_FAN:
    case GL_POLYGON:
        for (std::size_t i = 1; i + 2 <= n; ++i)
            out.push_back({0, i, i + 1});
        break;
    case GL_QUADS:
        for (std::size_t i = 0; i + 4 <= n; i += 4) {
            out.push_back({i, i + 1, i + 2});
            out.push_back({i, i + 2, i + 3});
        }
        break;
    case GL_QUAD_STRIP:
        for (std::size_t i = 0; i + 4 <= n; i += 2) {
            out.push_back({i, i + 1, i + 3});
            out.push_back({i, i + 3, i + 2});
        }
        break;
    default: break;
    }
    return out;
}

std::size_t linesOf(GLenum mode, std::size_t n)
{
    switch (mode) {
    case GL_LINES: return n / 2;
    case GL_LINE_STRIP: return n > 1 ? n - 1 : 0;
    case GL_LINE_LOOP: return n > 1 ? n : 0;
    default: return 0;
    }
}

struct World {
    double x, y, z;
};

World toWorld(const Matrix16& t, const float* p)
{
    const double* m = t.m;
    return {m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12], m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13],
            m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14]};
}

// A unit normal in world coordinates: by the matrix's inverse transpose, then normalised, as OpenGL does.
World worldNormal(const double* modelview, double nx, double ny, double nz)
{
    Matrix16 m;
    for (int i = 0; i < 16; ++i)
        m.m[i] = modelview[i];
    const Matrix16 inverse = inverted(m);
    const double* v = inverse.m;
    World n = {v[0] * nx + v[1] * ny + v[2] * nz, v[4] * nx + v[5] * ny + v[6] * nz,
               v[8] * nx + v[9] * ny + v[10] * nz};
    const double length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    return {n.x / length, n.y / length, n.z / length};
}

double distance(const World& a, double x, double y, double z)
{
    return std::sqrt((a.x - x) * (a.x - x) + (a.y - y) * (a.y - y) + (a.z - z) * (a.z - z));
}

struct Case {
    const char* name;
    Quality detail;
    std::vector<std::pair<UnicycleControl, double>> controls;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class MeshCaptureTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(context.ok());
        startUpControls();
        for (const auto& setting : GetParam().controls)
            ModelerApplication::Instance()->SetControlValue(setting.first, setting.second);
        selectDrawMode(Normal);
        selectQuality(GetParam().detail);
        view.reset(makeUnicycleView(0, 0, context.width(), context.height(), nullptr));
    }
    void TearDown() override
    {
        glFinish();
        view.reset();
    }

    OffscreenContext context;
    std::unique_ptr<ModelerView> view;
};

using Triple = std::vector<std::uint32_t>;

// A part's triangles (and lines) as index lists into its vertices, in no particular order.
std::vector<Triple> capturedShapes(const MeshPart& part, bool lines)
{
    std::vector<Triple> out;
    for (const MeshPrimitive& primitive : part.primitives) {
        if (primitive.lines != lines)
            continue;
        const std::size_t corners = lines ? 2 : 3;
        for (std::size_t i = 0; i + corners <= primitive.indices.size(); i += corners)
            out.emplace_back(primitive.indices.begin() + long(i), primitive.indices.begin() + long(i + corners));
    }
    std::sort(out.begin(), out.end());
    return out;
}

World minus(const World& a, const World& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double dot(const World& a, const World& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
World cross(const World& a, const World& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

World sum(const World (&n)[3]) { return {n[0].x + n[1].x + n[2].x, n[0].y + n[1].y + n[2].y, n[0].z + n[1].z + n[2].z}; }

// The triangle's corners in the order that runs counter-clockwise seen from where their normals point.
Triple facingItsNormals(Triple t, const std::vector<World>& positions, const std::vector<World>& normals)
{
    const World face = cross(minus(positions[t[1]], positions[t[0]]), minus(positions[t[2]], positions[t[0]]));
    const World n[3] = {normals[t[0]], normals[t[1]], normals[t[2]]};
    if (dot(face, sum(n)) < 0)
        std::swap(t[1], t[2]);
    return t;
}

// The reference: the pass's batches as OpenGL received them, split by the part marks.
struct ReferencePass {
    GlStream stream;
    std::vector<ReferencePart> parts;
    std::vector<TracedBatch> batches;
};

ReferencePass tracePass(ModelerView& view)
{
    ReferencePass pass;
    ReferenceRecorder reference;
    {
        GlTrace trace;
        GlStreamRecorder recording(pass.stream);
        reference.trace = &trace;
        PartListener listener = {referenceBegins, referenceEnds, &reference, nullptr};
        partListener = &listener;
        view.draw();
        partListener = nullptr;
        reference.assign();
        pass.batches = trace.batches();
    }
    pass.parts = std::move(reference.parts);
    return pass;
}

// A part's vertices as the pass sent them, in batch order: where they land, and their normals as OpenGL
// lights them.
struct ReferenceVertices {
    std::vector<World> positions, normals;
};

ReferenceVertices verticesOf(const ReferencePart& part, const std::vector<TracedBatch>& batches)
{
    ReferenceVertices out;
    for (std::size_t b : part.batches)
        for (const TracedVertex& v : batches[b].vertices) {
            out.positions.push_back({v.wx, v.wy, v.wz});
            out.normals.push_back(worldNormal(batches[b].modelview, v.nx, v.ny, v.nz));
        }
    return out;
}

TEST_P(MeshCaptureTest, HoldsEveryPartOfThePassAsTheStreamDrawsIt)
{
    const ReferencePass pass = tracePass(*view);
    const GlStream& plain = pass.stream;
    const std::vector<TracedBatch>& batches = pass.batches;

    // The capture of the same pass, whose calls must reach OpenGL as they were.
    GlStream captured;
    MeshModel model;
    {
        GlStreamRecorder recording(captured);
        captureDrawPass(*view, model);
    }
    ASSERT_GE(captured.ops.size(), 2u);
    EXPECT_EQ(captured.ops.front(), GlOp::Enable) << "the capture turns rasterising off around the pass";
    EXPECT_EQ(captured.ops.back(), GlOp::Disable);
    EXPECT_TRUE(std::vector<GlOp>(captured.ops.begin() + 1, captured.ops.end() - 1) == plain.ops);
    ASSERT_GE(captured.enums.size(), 2u);
    EXPECT_TRUE(std::vector<GLenum>(captured.enums.begin() + 1, captured.enums.end() - 1) == plain.enums);
    EXPECT_TRUE(captured.numbers == plain.numbers);

    ASSERT_EQ(model.parts.size(), pass.parts.size()) << "a part for every mark, and no other";
    std::size_t triangles = 0, tracedTriangles = 0;
    for (std::size_t p = 0; p < model.parts.size(); ++p) {
        const MeshPart& part = model.parts[p];
        const ReferencePart& expected = pass.parts[p];
        SCOPED_TRACE(expected.name);
        EXPECT_EQ(part.name, expected.name);
        EXPECT_EQ(part.parent, expected.parent);

        // The reference's vertices in batch order, and its shapes by OpenGL's assembly rules.
        std::vector<World> positions, normals;
        std::vector<Triple> expectedTriangles, expectedLines;
        for (std::size_t b : expected.batches) {
            const TracedBatch& batch = batches[b];
            const std::uint32_t first = std::uint32_t(positions.size());
            for (const TracedVertex& v : batch.vertices) {
                positions.push_back({v.wx, v.wy, v.wz});
                normals.push_back(worldNormal(batch.modelview, v.nx, v.ny, v.nz));
            }
            for (const std::vector<std::size_t>& t : trianglesOf(batch.mode, batch.vertices.size()))
                expectedTriangles.push_back(facingItsNormals(
                    {first + std::uint32_t(t[0]), first + std::uint32_t(t[1]), first + std::uint32_t(t[2])},
                    positions, normals));
            const std::size_t n = batch.vertices.size();
            for (std::size_t i = 0; i < linesOf(batch.mode, n); ++i) {
                const std::size_t a = batch.mode == GL_LINES ? 2 * i : i;
                const std::size_t b2 = batch.mode == GL_LINES ? 2 * i + 1 : (i + 1) % n;
                expectedLines.push_back({first + std::uint32_t(a), first + std::uint32_t(b2)});
            }
        }
        std::sort(expectedTriangles.begin(), expectedTriangles.end());
        std::sort(expectedLines.begin(), expectedLines.end());

        EXPECT_EQ(part.triangleCount(), expectedTriangles.size());
        EXPECT_EQ(part.lineCount(), expectedLines.size());
        EXPECT_TRUE(capturedShapes(part, false) == expectedTriangles)
            << "the same corners, each counter-clockwise around its normals";
        EXPECT_TRUE(capturedShapes(part, true) == expectedLines);

        ASSERT_EQ(part.vertices.size(), positions.size());
        double worstPosition = 0, worstNormal = 0, worstLength = 0;
        for (std::size_t i = 0; i < positions.size(); ++i) {
            const MeshVertex& v = part.vertices[i];
            worstPosition = std::max(
                worstPosition,
                distance(toWorld(part.worldFromPart, v.position), positions[i].x, positions[i].y, positions[i].z));
            const World n = worldNormal(part.worldFromPart.m, v.normal[0], v.normal[1], v.normal[2]);
            worstNormal = std::max(worstNormal, distance(n, normals[i].x, normals[i].y, normals[i].z));
            const double length = std::sqrt(double(v.normal[0]) * v.normal[0] + double(v.normal[1]) * v.normal[1] +
                                            double(v.normal[2]) * v.normal[2]);
            worstLength = std::max(worstLength, std::fabs(length - 1));
        }
        // Single-precision positions of a model a few units across, and unit normals.
        EXPECT_LT(worstPosition, 1e-5);
        EXPECT_LT(worstNormal, 1e-6);
        EXPECT_LT(worstLength, 1e-6);
        triangles += part.triangleCount();
        tracedTriangles += expectedTriangles.size();
    }

    // Nothing drawn outside the marked parts: every traced batch belongs to one.
    std::size_t marked = 0;
    for (const ReferencePart& part : pass.parts)
        marked += part.batches.size();
    EXPECT_EQ(marked, batches.size());
    EXPECT_EQ(triangles, tracedTriangles);
    EXPECT_EQ(model.triangleCount(), triangles);
}

// An OBJ's text read back: positions, normals, and each group's faces as (position, normal) numbers from 1.
struct ObjFace {
    std::size_t position[3], normal[3];
};

struct ObjGroup {
    std::string name;
    std::vector<ObjFace> faces;
};

struct ObjFile {
    std::vector<World> positions, normals;
    std::vector<ObjGroup> groups;
};

ObjFile readObj(const ByteBuffer& bytes)
{
    ObjFile obj;
    std::istringstream text(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    for (std::string line; std::getline(text, line);) {
        std::istringstream fields(line);
        std::string tag;
        fields >> tag;
        World w{};
        if (tag == "v" && fields >> w.x >> w.y >> w.z)
            obj.positions.push_back(w);
        else if (tag == "vn" && fields >> w.x >> w.y >> w.z)
            obj.normals.push_back(w);
        else if (tag == "g")
            obj.groups.push_back({line.substr(2), {}});
        else if (tag == "f" && !obj.groups.empty()) {
            ObjFace face{};
            char slash;
            for (int k = 0; k < 3; ++k)
                fields >> face.position[k] >> slash >> slash >> face.normal[k];
            obj.groups.back().faces.push_back(face);
        }
    }
    return obj;
}

double distance(const World& a, const World& b) { return distance(a, b.x, b.y, b.z); }

// How a face's corners turn against the normals the pass gave them: counter-clockwise seen from where
// the normals point is positive. Zero for a face too thin to tell.
double windingAgainstNormals(const World (&corner)[3], const World (&normal)[3])
{
    const World face = cross(minus(corner[1], corner[0]), minus(corner[2], corner[0]));
    const double area = std::sqrt(dot(face, face));
    if (area < 1e-6)
        return 0;
    const World all = sum(normal);
    return dot(face, all) / area / std::sqrt(dot(all, all));
}

// The files against the pass itself: every OBJ corner where the pass put it with the normal the pass
// lit it with (a rotated part shows a normal turned the wrong way), every face wound counter-clockwise
// around its normals. The capture's triangles, in the order the writer takes them, say which traced vertex each
// corner is.
TEST_P(MeshCaptureTest, ObjCarriesThePassNormalsAndWinding)
{
    const ReferencePass pass = tracePass(*view);
    MeshModel model;
    captureDrawPass(*view, model);
    ASSERT_EQ(model.parts.size(), pass.parts.size());
    TaskPool pool(2);
    const ObjFile obj = readObj(objText(model, "x.mtl", pool));

    std::size_t group = 0, facet = 0, faces = 0, unwound = 0;
    double worstPosition = 0, worstNormal = 0;
    for (std::size_t p = 0; p < model.parts.size(); ++p) {
        const MeshPart& part = model.parts[p];
        if (part.vertices.empty())
            continue;
        SCOPED_TRACE(part.name);
        const ReferenceVertices sent = verticesOf(pass.parts[p], pass.batches);
        ASSERT_EQ(sent.positions.size(), part.vertices.size());
        ASSERT_LT(group, obj.groups.size());
        const std::vector<ObjFace>& objFaces = obj.groups[group++].faces;
        std::size_t face = 0;
        for (const MeshPrimitive& primitive : part.primitives) {
            if (primitive.lines)
                continue;
            for (std::size_t i = 0; i + 2 < primitive.indices.size(); i += 3, ++face, ++facet) {
                ASSERT_LT(face, objFaces.size());
                const ObjFace& written = objFaces[face];
                World corner[3], normal[3], objCorner[3], objNormal[3];
                for (int k = 0; k < 3; ++k) {
                    const std::uint32_t vertex = primitive.indices[i + std::size_t(k)];
                    corner[k] = sent.positions[vertex];
                    normal[k] = sent.normals[vertex];
                    ASSERT_LE(written.position[k], obj.positions.size());
                    ASSERT_LE(written.normal[k], obj.normals.size());
                    objCorner[k] = obj.positions[written.position[k] - 1];
                    objNormal[k] = obj.normals[written.normal[k] - 1];
                    worstPosition = std::max(worstPosition, distance(objCorner[k], corner[k]));
                    worstNormal = std::max(worstNormal, distance(objNormal[k], normal[k]));
                }
                const double winding = windingAgainstNormals(objCorner, objNormal);
                faces += winding != 0;
                unwound += winding < 0;
            }
        }
        EXPECT_EQ(face, objFaces.size()) << "a face for every triangle of the part, and no other";
    }
    EXPECT_EQ(group, obj.groups.size());
    EXPECT_EQ(facet, model.triangleCount());
    // Single-precision positions, normals to six digits.
    EXPECT_LT(worstPosition, 1e-5);
    EXPECT_LT(worstNormal, 5e-6);
    EXPECT_GT(faces, model.triangleCount() / 2) << "too few faces large enough to show their winding";
    EXPECT_EQ(unwound, 0u) << "OBJ faces wound clockwise around their normals";
}

// The volume a part's triangles enclose, with each hole in it (the open ends of a swept tube or of
// the seat) capped by a fan from the middle of its rim: positive when the part is wound outward.
// Corners are the same where their positions agree to 1e-5 of a unit; a rim is a run of edges
// that one triangle alone has, joined where they share corners.
double cappedVolume(const MeshPart& part)
{
    std::map<std::array<long long, 3>, std::size_t> cornerOf;
    std::vector<World> corners;
    auto corner = [&](std::uint32_t vertex) {
        const float* p = part.vertices[vertex].position;
        const std::array<long long, 3> key = {std::llround(double(p[0]) * 1e5), std::llround(double(p[1]) * 1e5),
                                              std::llround(double(p[2]) * 1e5)};
        const auto found = cornerOf.emplace(key, corners.size());
        if (found.second)
            corners.push_back({p[0], p[1], p[2]});
        return found.first->second;
    };
    auto tetrahedron = [](const World& a, const World& b, const World& c) { return dot(a, cross(b, c)) / 6; };
    double volume = 0;
    std::map<std::pair<std::size_t, std::size_t>, int> edges; // directed, as its triangle runs
    for (const MeshPrimitive& primitive : part.primitives) {
        if (primitive.lines)
            continue;
        for (std::size_t i = 0; i + 2 < primitive.indices.size(); i += 3) {
            const std::size_t c[3] = {corner(primitive.indices[i]), corner(primitive.indices[i + 1]),
                                      corner(primitive.indices[i + 2])};
            if (c[0] == c[1] || c[1] == c[2] || c[2] == c[0])
                continue;
            volume += tetrahedron(corners[c[0]], corners[c[1]], corners[c[2]]);
            for (int k = 0; k < 3; ++k)
                ++edges[{c[k], c[(k + 1) % 3]}];
        }
    }
    // Rim edges, grouped into rims by the corners they share.
    std::vector<std::size_t> rimOf(corners.size());
    for (std::size_t i = 0; i < rimOf.size(); ++i)
        rimOf[i] = i;
    std::function<std::size_t(std::size_t)> rim = [&](std::size_t c) {
        return rimOf[c] == c ? c : rimOf[c] = rim(rimOf[c]);
    };
    std::vector<std::pair<std::size_t, std::size_t>> rimEdges;
    for (const auto& edge : edges)
        if (edges.find({edge.first.second, edge.first.first}) == edges.end()) {
            rimEdges.push_back(edge.first);
            rimOf[rim(edge.first.first)] = rim(edge.first.second);
        }
    std::map<std::size_t, std::pair<World, double>> middles; // the sum of a rim's corners, and their count
    for (const auto& edge : rimEdges) {
        std::pair<World, double>& middle = middles[rim(edge.first)];
        const World& p = corners[edge.first];
        middle.first = {middle.first.x + p.x, middle.first.y + p.y, middle.first.z + p.z};
        middle.second += 1;
    }
    for (const auto& edge : rimEdges) {
        const std::pair<World, double>& sum = middles[rim(edge.first)];
        const World middle = {sum.first.x / sum.second, sum.first.y / sum.second, sum.first.z / sum.second};
        // The cap runs the rim the other way round from the triangles beside it.
        volume += tetrahedron(corners[edge.second], corners[edge.first], middle);
    }
    return volume;
}

// Every part is a shell wound outward, counter-clockwise seen from outside, as a viewer that culls
// back faces takes it, but for the track, an open ribbon with no inside. The track and the seat,
// open at its ends where its inside shows, are the surfaces seen from both sides.
TEST_P(MeshCaptureTest, EveryPartIsWoundOutward)
{
    MeshModel model;
    captureDrawPass(*view, model);
    std::vector<std::string> seenFromBothSides;
    for (const MeshPart& part : model.parts) {
        if (part.seenFromBothSides)
            seenFromBothSides.push_back(part.name);
        if (part.triangleCount() > 0 && part.name != "track") {
            EXPECT_GT(cappedVolume(part), 0) << part.name << " is wound inward";
        }
    }
    EXPECT_EQ(seenFromBothSides, (std::vector<std::string>{"seat", "track"}));
}

// The model's tree, as the draw pass nests its parts.
TEST(MeshCaptureParts, FollowTheModelsTree)
{
    OffscreenContext context;
    ASSERT_TRUE(context.ok());
    startUpControls();
    selectDrawMode(Normal);
    selectQuality(Medium);
    std::unique_ptr<ModelerView> view(makeUnicycleView(0, 0, 340, 296, nullptr));
    MeshModel model;
    captureDrawPass(*view, model);
    std::string tree;
    for (const MeshPart& part : model.parts)
        tree +=
            (part.parent < 0 ? std::string("") : model.parts[std::size_t(part.parent)].name + " > ") + part.name + "\n";
    EXPECT_EQ(tree,
              "unicycle\n"
              "unicycle > stem\n"
              "stem > lower bar\n"
              "stem > upper bar\n"
              "stem > lower rod\n"
              "stem > coil\n"
              "stem > upper rod\n"
              "unicycle > seat\n"
              "seat > right eye\n"
              "right eye > right pupil\n"
              "seat > left eye\n"
              "left eye > left pupil\n"
              "unicycle > fork\n"
              "unicycle > wheel\n"
              "wheel > tyre\n"
              "wheel > spokes\n"
              "spokes > spoke 1\nspokes > spoke 2\nspokes > spoke 3\nspokes > spoke 4\nspokes > spoke 5\n"
              "spokes > spoke 6\nspokes > spoke 7\nspokes > spoke 8\nspokes > spoke 9\nspokes > spoke 10\n"
              "unicycle > cranks\n"
              "cranks > axle\n"
              "cranks > left crank\n"
              "left crank > left pedal\n"
              "cranks > right crank\n"
              "right crank > right pedal\n"
              "unicycle > track\n");

    // Where the start-up pose puts the parts' own origins (OpenGL keeps its matrices in single precision).
    auto origin = [&](const char* name) {
        for (const MeshPart& part : model.parts)
            if (part.name == name)
                return World{part.worldFromPart.m[12], part.worldFromPart.m[13], part.worldFromPart.m[14]};
        ADD_FAILURE() << "no part " << name;
        return World{0, 0, 0};
    };
    EXPECT_LT(distance(origin("left eye"), 0.25, 4.57, 0), 1e-6);
    EXPECT_LT(distance(origin("right pupil"), -0.25, 4.57, 0.3), 1e-6);
    EXPECT_LT(distance(origin("wheel"), 0, 1.08, 0), 1e-6);
    EXPECT_LT(distance(origin("seat"), 0, 3.82, 0), 1e-6);

    // Light 0 is the point light at the light sliders, light 1 the view's directional one.
    ASSERT_EQ(model.lights.size(), 2u);
    EXPECT_FALSE(model.lights[0].directional);
    EXPECT_LT(
        distance(World{model.lights[0].position[0], model.lights[0].position[1], model.lights[0].position[2]}, 0, 0, 0),
        1e-9);
    EXPECT_TRUE(model.lights[1].directional);
    EXPECT_LT(distance(World{model.lights[1].position[0], model.lights[1].position[1], model.lights[1].position[2]}, -2,
                       1, 5),
              1e-6);
    // The camera where the start-up view puts the eye.
    EXPECT_LT(distance(World{model.camera.worldFromCamera.m[12], model.camera.worldFromCamera.m[13],
                             model.camera.worldFromCamera.m[14]},
                       0.0000017, 3.973387, 19.601332),
              1e-5);
    EXPECT_NEAR(model.camera.aspectRatio, 340.0 / 296.0, 1e-12);
    glFinish();
    view.reset();
}

// The start-up pose and a moved one (every control off its start, the seat and the
// stem and the wheel resized), at every detail of the primitives.
const std::vector<std::pair<UnicycleControl, double>> kMovedPose = {
    {EYES_X, 0.7},      {EYES_Y, -0.4}, {ROTATION_ANGLE, 123}, {SEAT_SIZE, 1.6},     {SHAFT_DEPTH, 2.2},
    {STEM_HEIGHT, 0.8}, {POS_X, 1.5},   {POS_Y, -0.5},         {POS_Z, 2},           {WHEEL_DIAMETER, 1.4},
    {LIGHT_X, 3},       {LIGHT_Y, 4},   {LIGHT_Z, -2},         {COIL_STIFFNESS, 1.7}};

INSTANTIATE_TEST_SUITE_P(Poses, MeshCaptureTest,
                         ::testing::Values(Case{"StartUpHigh", High, {}}, Case{"StartUpMedium", Medium, {}},
                                           Case{"StartUpLow", Low, {}}, Case{"StartUpPoor", Poor, {}},
                                           Case{"MovedHigh", High, kMovedPose}, Case{"MovedPoor", Poor, kMovedPose}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
