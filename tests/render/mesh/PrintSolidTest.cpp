// The solid to print from real draw passes: every shell closed and wound outward, Z up at the asked height, the
// track only when asked; each swept or revolved part alone against the volume it encloses; and small hand-made
// shells for the winding.
#include "render/mesh/PrintSolid.h"

#include "app/ModelerApplication.h"
#include "draw/DrawState.h"
#include "model/UnicycleControl.h"
#include "model/UnicycleModel.h"
#include "support/OffscreenContext.h"
#include "support/StartUpControls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Vec {
    double x, y, z;
};

Vec minus(const Vec& a, const Vec& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double length(const Vec& a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }
Vec pointOf(const SolidMesh& solid, std::uint32_t i)
{
    return {solid.points[i][0], solid.points[i][1], solid.points[i][2]};
}

// What a slicer asks of a closed solid: every edge used by exactly two triangles, once each way.
struct EdgeUse {
    std::size_t open = 0;     // used once
    std::size_t crowded = 0;  // used more than twice
    std::size_t sameWay = 0;  // used twice in the same direction
};

EdgeUse edgeUse(const SolidMesh& solid)
{
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::pair<int, int>> uses; // forward, backward
    for (const auto& t : solid.triangles)
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t a = t[std::size_t(k)], b = t[std::size_t((k + 1) % 3)];
            auto& use = uses[{std::min(a, b), std::max(a, b)}];
            (a < b ? use.first : use.second) += 1;
        }
    EdgeUse result;
    for (const auto& [edge, use] : uses) {
        const int total = use.first + use.second;
        result.open += total == 1;
        result.crowded += total > 2;
        result.sameWay += total == 2 && use.first != 1;
    }
    return result;
}

// The volume each connected shell encloses, positive when it is wound outward.
std::vector<double> shellVolumes(const SolidMesh& solid)
{
    std::vector<std::uint32_t> parent(solid.points.size());
    std::iota(parent.begin(), parent.end(), 0u);
    const auto find = [&](std::uint32_t a) {
        while (parent[a] != a)
            a = parent[a] = parent[parent[a]];
        return a;
    };
    for (const auto& t : solid.triangles) {
        parent[find(t[1])] = find(t[0]);
        parent[find(t[2])] = find(t[0]);
    }
    std::map<std::uint32_t, double> volumes;
    for (const auto& t : solid.triangles) {
        const Vec a = pointOf(solid, t[0]), b = pointOf(solid, t[1]), c = pointOf(solid, t[2]);
        volumes[find(t[0])] +=
            (a.x * (b.y * c.z - b.z * c.y) - a.y * (b.x * c.z - b.z * c.x) + a.z * (b.x * c.y - b.y * c.x)) / 6;
    }
    std::vector<double> out;
    for (const auto& [shell, volume] : volumes)
        out.push_back(volume);
    return out;
}

struct Box {
    Vec low = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, high = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    void add(const Vec& p)
    {
        low = {std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)};
        high = {std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z)};
    }
};

Box boxOf(const SolidMesh& solid)
{
    Box box;
    for (std::uint32_t i = 0; i < solid.points.size(); ++i)
        box.add(pointOf(solid, i));
    return box;
}

Vec worldOf(const MeshPart& part, const MeshVertex& v)
{
    const double* m = part.worldFromPart.m;
    const float* p = v.position;
    return {m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12], m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13],
            m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14]};
}

// The distance from p to the solid's nearest point.
double nearestPoint(const SolidMesh& solid, const Vec& p)
{
    double best = HUGE_VAL;
    for (std::uint32_t i = 0; i < solid.points.size(); ++i)
        best = std::min(best, length(minus(pointOf(solid, i), p)));
    return best;
}

struct Pose {
    const char* name;
    Quality detail;
    std::vector<std::pair<UnicycleControl, double>> controls;
};

void PrintTo(const Pose& pose, std::ostream* os) { *os << pose.name; }

class PrintSolidTest : public ::testing::TestWithParam<Pose> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(context.ok());
        startUpControls();
        for (const auto& setting : GetParam().controls)
            ModelerApplication::Instance()->SetControlValue(setting.first, setting.second);
        selectDrawMode(Normal);
        selectQuality(GetParam().detail);
        std::unique_ptr<ModelerView> view(makeUnicycleView(0, 0, context.width(), context.height(), nullptr));
        captureDrawPass(*view, model);
        glFinish();
    }

    OffscreenContext context;
    MeshModel model;
};

// Closed and wound outward at two heights; Z up: the model's highest point on top of the print, its front
// toward -y, centred on the bed and standing on it.
TEST_P(PrintSolidTest, EveryShellIsClosedAndWoundOutwardStandingZUpAtTheHeight)
{
    Box world;
    Vec top = {0, -HUGE_VAL, 0}, front = {0, 0, -HUGE_VAL};
    std::size_t parts = 0;
    for (const MeshPart& part : model.parts) {
        if (part.name == "track" || part.vertices.empty())
            continue;
        ++parts;
        for (const MeshVertex& v : part.vertices) {
            const Vec p = worldOf(part, v);
            world.add(p);
            top = p.y > top.y ? p : top;
            front = p.z > front.z ? p : front;
        }
    }
    for (const double height : {100.0, 37.5}) {
        SCOPED_TRACE(height);
        const SolidMesh solid = printSolid(model, {height, false});
        const EdgeUse use = edgeUse(solid);
        EXPECT_EQ(use.open, 0u);
        EXPECT_EQ(use.crowded, 0u);
        EXPECT_EQ(use.sameWay, 0u);
        const std::vector<double> volumes = shellVolumes(solid);
        EXPECT_GE(volumes.size(), parts);
        for (const double volume : volumes)
            EXPECT_GT(volume, 0);

        const Box box = boxOf(solid);
        EXPECT_EQ(box.low.z, 0);
        EXPECT_NEAR(box.high.z, height, height * 1e-6);
        EXPECT_NEAR(box.low.x + box.high.x, 0, height * 1e-6);
        EXPECT_NEAR(box.low.y + box.high.y, 0, height * 1e-6);
        const double scale = height / (world.high.y - world.low.y);
        const double cx = (world.low.x + world.high.x) / 2, cy = -(world.low.z + world.high.z) / 2;
        EXPECT_LT(nearestPoint(solid, {(top.x - cx) * scale, (-top.z - cy) * scale, height}), height * 1e-5);
        EXPECT_LT(nearestPoint(solid, {(front.x - cx) * scale, box.low.y, (front.y - world.low.y) * scale}),
                  height * 1e-5);
    }
}

// The track comes only when asked, as the open ribbon it is, below the unicycle, which shrinks to leave it room.
TEST_P(PrintSolidTest, TheTrackOnlyWhenAskedAsTheOpenRibbonItIs)
{
    std::size_t trackTriangles = 0;
    for (const MeshPart& part : model.parts)
        if (part.name == "track")
            trackTriangles += part.triangleCount();
    ASSERT_GT(trackTriangles, 0u);
    const SolidMesh without = printSolid(model, {100, false});
    const SolidMesh with = printSolid(model, {100, true});
    EXPECT_EQ(with.triangles.size(), without.triangles.size() + trackTriangles);
    EXPECT_GT(edgeUse(with).open, 0u);
    // The track comes last and runs down below the tyre: the unicycle, the points before it, stands above the bed
    // and is scaled down to leave the track room.
    ASSERT_GT(with.points.size(), without.points.size());
    Box unicycle;
    for (std::uint32_t i = 0; i < without.points.size(); ++i)
        unicycle.add(pointOf(with, i));
    EXPECT_GT(unicycle.low.z, 1);
    EXPECT_LT(unicycle.high.z - unicycle.low.z, 99);
    EXPECT_NEAR(boxOf(with).high.z, 100, 1e-4);
}

const std::vector<std::pair<UnicycleControl, double>> kMovedPose = {
    {EYES_X, 0.7},      {EYES_Y, -0.4}, {ROTATION_ANGLE, 123}, {SEAT_SIZE, 1.6},     {SHAFT_DEPTH, 2.2},
    {STEM_HEIGHT, 0.8}, {POS_X, 1.5},   {POS_Y, -0.5},         {POS_Z, 2},           {WHEEL_DIAMETER, 1.4},
    {LIGHT_X, 3},       {LIGHT_Y, 4},   {LIGHT_Z, -2},         {COIL_STIFFNESS, 1.7}};
// The sliders' far ends: the thinnest coil (its wire as thick as its turns are wide), the largest wheel and seat.
const std::vector<std::pair<UnicycleControl, double>> kExtremePose = {
    {STEM_HEIGHT, 0.1}, {COIL_STIFFNESS, 0.5}, {WHEEL_DIAMETER, 5}, {SEAT_SIZE, 5}, {SHAFT_DEPTH, 5}};

INSTANTIATE_TEST_SUITE_P(Poses, PrintSolidTest,
                         ::testing::Values(Pose{"StartUpHigh", High, {}}, Pose{"StartUpMedium", Medium, {}},
                                           Pose{"StartUpPoor", Poor, {}}, Pose{"Moved", Medium, kMovedPose},
                                           Pose{"Extreme", Low, kExtremePose}),
                         [](const ::testing::TestParamInfo<Pose>& info) { return std::string(info.param.name); });

// A tube of radius r along a polyline, as a sweep with a section of so many sides encloses it.
double tubeVolume(double r, double pathLength, int sides)
{
    return 0.5 * sides * r * r * std::sin(2 * kPi / sides) * pathLength;
}

// Each capped part alone, at the start-up sliders, against what it should enclose in world units: a seam closed
// wrongly, a cap on the wrong loop or a missing one shows as a volume off by far more than the polygons' few per
// mille. The paths' lengths are the polylines the sweeps follow, to the last ring past the end.
TEST(PrintSolidParts, EachCappedPartEnclosesItsShape)
{
    OffscreenContext context;
    ASSERT_TRUE(context.ok());
    startUpControls();
    selectDrawMode(Normal);
    selectQuality(Medium);
    std::unique_ptr<ModelerView> view(makeUnicycleView(0, 0, 340, 296, nullptr));
    MeshModel model;
    captureDrawPass(*view, model);

    const auto polyline = [](auto path, double t1) {
        double total = 0;
        Vec at = path(0.0);
        for (double t = 0.3; t < t1 + 0.15 + 1e-9; t += 0.15) { // the first strip spans two steps
            const Vec next = path(t);
            total += length(minus(next, at));
            at = next;
        }
        return total;
    };
    const double spokeLength =
        polyline([](double t) { return Vec{0, std::sin(t) * 0.5, t / 6.2831852}; }, 6.2831852);
    const double coilLength = polyline(
        [](double t) { return Vec{std::sin(t) * 0.25, std::cos(t) * 0.25, 0.5 * t / 15.707963}; }, 15.707963);
    const double tyreLength = 2 * kPi * 0.99996; // 42 chords round a circle of radius 1
    // The seat's spool: frustums between its profile's points, every 0.05 from -0.5 to 0.55.
    double seat = 0;
    for (int k = 0; k < 21; ++k) {
        const double z0 = -0.5 + 0.05 * k, z1 = z0 + 0.05;
        const double r0 = 0.125 + z0 * z0, r1 = 0.125 + z1 * z1;
        seat += kPi * 0.05 * (r0 * r0 + r0 * r1 + r1 * r1) / 3;
    }
    const struct {
        const char* part;
        double volume;
        std::size_t capTriangles; // a fan on each open end's ring
    } cases[] = {
        {"tyre", tubeVolume(0.08, tyreLength, 42), 0}, // closed on itself where its last ring overshoots its first
        {"spoke 4", tubeVolume(0.02, spokeLength, 42), 2 * 42},
        {"coil", tubeVolume(0.05, coilLength, 42), 2 * 42},
        {"left crank", tubeVolume(0.05, 0.9, 63), 2 * 63 + 8 * 2 * 63}, // 9 rings from 0 to 0.9, and their walls
        {"seat", seat, 2 * 720},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.part);
        MeshModel alone;
        for (const MeshPart& part : model.parts)
            if (part.name == c.part)
                alone.parts.push_back(part);
        ASSERT_EQ(alone.parts.size(), 1u);
        Box world;
        for (const MeshVertex& v : alone.parts[0].vertices)
            world.add(worldOf(alone.parts[0], v));
        const double height = world.high.y - world.low.y;
        const SolidMesh solid = printSolid(alone, {height, false}); // at world scale
        const EdgeUse use = edgeUse(solid);
        EXPECT_EQ(use.open + use.crowded + use.sameWay, 0u);
        const std::vector<double> volumes = shellVolumes(solid);
        ASSERT_EQ(volumes.size(), 1u);
        EXPECT_NEAR(volumes[0], c.volume, c.volume * 0.02);
        EXPECT_EQ(solid.triangles.size(), alone.parts[0].triangleCount() + c.capTriangles);
    }
}

// Hand-made parts whose winding the draw pass never gives: a box wound inward throughout, and one with a single
// face turned. Each comes out wound outward; nothing at all gives nothing.
TEST(PrintSolidShells, AShellWoundInwardOrMixedIsTurnedOutward)
{
    const float corners[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    // Outward, counter-clockwise seen from outside.
    const std::uint32_t faces[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                                        {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
    for (const int turned : {-1, 5}) { // every face turned, or only face 5
        SCOPED_TRACE(turned);
        MeshModel model;
        MeshPart part;
        part.name = "box";
        for (const auto& c : corners)
            part.vertices.push_back(MeshVertex{{c[0], c[1], c[2]}, {0, 0, 1}});
        MeshPrimitive primitive;
        for (int f = 0; f < 12; ++f) {
            const bool flip = turned < 0 || turned == f;
            primitive.indices.insert(primitive.indices.end(),
                                     {faces[f][0], flip ? faces[f][2] : faces[f][1], flip ? faces[f][1] : faces[f][2]});
        }
        part.primitives.push_back(primitive);
        model.parts.push_back(part);
        const SolidMesh solid = printSolid(model, {10, false});
        const EdgeUse use = edgeUse(solid);
        EXPECT_EQ(use.open + use.crowded + use.sameWay, 0u);
        const std::vector<double> volumes = shellVolumes(solid);
        ASSERT_EQ(volumes.size(), 1u);
        EXPECT_NEAR(volumes[0], 1000, 1e-3);
    }
    const SolidMesh empty = printSolid(MeshModel(), {});
    EXPECT_TRUE(empty.points.empty());
    EXPECT_TRUE(empty.triangles.empty());
}

} // namespace
