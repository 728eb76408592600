// The assembled unicycle: where its parts land, what a scene-file export holds, and the state a pass leaves.
#include "UnicycleTestSupport.h"

#include "draw/DrawState.h"
#include "draw/SceneFile.h"

#include <GL/gl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

using UnicycleDraw = UnicycleTest;

struct Point {
    double x, y, z;
};

struct Bounds {
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    void add(const TracedVertex& v)
    {
        const double c[3] = {v.wx, v.wy, v.wz};
        for (int i = 0; i < 3; ++i) {
            lo[i] = std::min(lo[i], c[i]);
            hi[i] = std::max(hi[i], c[i]);
        }
    }
    double centre(int i) const { return (lo[i] + hi[i]) / 2; }
    double size(int i) const { return hi[i] - lo[i]; }
};

// The meshes of one pass in their drawing order, told apart from GLU's quadrics and the
// box by their modes: strips for the surfaces, loops for the crank rings.
struct PassMeshes {
    std::vector<TracedBatch> coil, seat, tyre, spokes, armRight, armLeft, track;
};

PassMeshes splitMeshes(const GlTrace& trace, std::size_t ringsPerArm = 9)
{
    std::vector<TracedBatch> meshes;
    for (const TracedBatch& b : trace.batches())
        if (isMeshMode(b.mode))
            meshes.push_back(b);
    PassMeshes parts;
    std::vector<TracedBatch>* order[] = {&parts.coil,     &parts.seat,    &parts.tyre, &parts.spokes,
                                         &parts.armRight, &parts.armLeft, &parts.track};
    const std::size_t counts[] = {104, 720, 41, 410, ringsPerArm, ringsPerArm, 167};
    std::size_t next = 0;
    for (int i = 0; i < 7; ++i)
        for (std::size_t k = 0; k < counts[i] && next < meshes.size(); ++k)
            order[i]->push_back(meshes[next++]);
    EXPECT_EQ(next, meshes.size()) << "mesh batches beyond the unicycle's";
    return parts;
}

Bounds boundsOf(const std::vector<TracedBatch>& batches)
{
    Bounds b;
    for (const TracedBatch& batch : batches)
        for (const TracedVertex& v : batch.vertices)
            b.add(v);
    return b;
}

// The centre of the ring that the even (or odd) vertices of a strip run around,
// leaving out the closing repeat.
Point ringCentre(const TracedBatch& strip, int which)
{
    Point c = {0, 0, 0};
    int n = 0;
    for (std::size_t k = which; k + 2 < strip.vertices.size(); k += 2, ++n) {
        c.x += strip.vertices[k].wx;
        c.y += strip.vertices[k].wy;
        c.z += strip.vertices[k].wz;
    }
    return {c.x / n, c.y / n, c.z / n};
}

Point ringCentre(const TracedBatch& ring)
{
    Point c = {0, 0, 0};
    for (const TracedVertex& v : ring.vertices) {
        c.x += v.wx;
        c.y += v.wy;
        c.z += v.wz;
    }
    double n = double(ring.vertices.size());
    return {c.x / n, c.y / n, c.z / n};
}

void expectAt(Point actual, Point expected, double tolerance, const std::string& what)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
    EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
    EXPECT_NEAR(actual.z, expected.z, tolerance) << what;
}

TEST_F(UnicycleDraw, MeshesLandWhereTheInitialSlidersPutThem)
{
    GlTrace trace;
    model->draw();
    PassMeshes parts = splitMeshes(trace);
    ASSERT_EQ(parts.track.size(), 167u);

    // The hub at (0, 1.08, 0), the tyre standing on y = 0.
    Bounds tyre = boundsOf(parts.tyre);
    expectAt({tyre.centre(0), tyre.centre(1), tyre.centre(2)}, {0, 1.08, 0}, 0.01, "hub");
    EXPECT_NEAR(tyre.lo[1], 0, 0.005);
    EXPECT_NEAR(tyre.size(0), 0.16, 0.002); // the tube, across the wheel's plane
    for (int s = 0; s < 10; ++s)
        expectAt(ringCentre(parts.spokes[41 * s], 0), {0, 1.08, 0}, 0.002,
                 "spoke " + std::to_string(s) + " at the hub");

    // The coil starts at -z of the stem's axis at 2.735 and climbs to about 3.235.
    expectAt(ringCentre(parts.coil.front(), 0), {0, 2.735, -0.25}, 0.003, "coil start");
    EXPECT_NEAR(ringCentre(parts.coil.back(), 1).y, 3.235, 0.003);

    // The seat: a spool about (0, 3.82) along z, from its end at -0.5 to the pair past 0.5.
    Bounds seat = boundsOf(parts.seat);
    EXPECT_NEAR(seat.centre(0), 0, 1e-3);
    EXPECT_NEAR(seat.centre(1), 3.82, 1e-3);
    EXPECT_NEAR(seat.lo[2], -0.5, 1e-9);
    EXPECT_NEAR(seat.hi[2], 0.55, 1e-9);

    // Crank arms: the one at +x from the axle end along +z, the other toward -z.
    expectAt(ringCentre(parts.armRight.front()), {0.25, 1.03, 0}, 1e-3, "right arm, first ring");
    expectAt(ringCentre(parts.armRight.back()), {0.25, 1.03, 0.9}, 1e-3, "right arm, last ring");
    expectAt(ringCentre(parts.armLeft.front()), {-0.25, 1.13, 0}, 1e-3, "left arm, first ring");
    expectAt(ringCentre(parts.armLeft.back()), {-0.25, 1.13, -0.9}, 1e-3, "left arm, last ring");

    // The track starts at the origin, under the tyre, and spirals down.
    double nearest = 1e300;
    for (std::size_t k = 0; k < parts.track.front().vertices.size(); k += 2) {
        const TracedVertex& v = parts.track.front().vertices[k];
        nearest = std::min(nearest, distance(v.wx, v.wy, v.wz, 0, 0, 0));
    }
    EXPECT_LT(nearest, 0.06);
    // Its last strip ends a step past the spiral's end, at about 25.2.
    Point end = {0, -25.2 / 5, 12.6 * std::cos(12.6)};
    end.x = 12.6 * std::sin(12.6);
    nearest = 1e300;
    for (std::size_t k = 1; k < parts.track.back().vertices.size(); k += 2) {
        const TracedVertex& v = parts.track.back().vertices[k];
        nearest = std::min(nearest, distance(v.wx, v.wy, v.wz, end.x, end.y, end.z));
    }
    EXPECT_LT(nearest, 0.06);
}

TEST_F(UnicycleDraw, SlidersMoveTheirParts)
{
    set(POS_X, 1);
    set(POS_Y, 2);
    set(POS_Z, 3);
    set(WHEEL_DIAMETER, 2);
    set(ROTATION_ANGLE, 90);
    set(SHAFT_DEPTH, 2);
    set(STEM_HEIGHT, 1);
    set(COIL_STIFFNESS, 2);
    GlTrace trace;
    model->draw();
    PassMeshes parts = splitMeshes(trace, 18); // rings at 0, 0.2, ..., 1.8
    ASSERT_EQ(parts.track.size(), 167u);

    // W = 2: hub at W + 0.08, tyre bottom at 0.08 (1 - W); all shifted by the position.
    Bounds tyre = boundsOf(parts.tyre);
    expectAt({tyre.centre(0), tyre.centre(1), tyre.centre(2)}, {1, 2 + 2.08, 3}, 0.02, "hub");
    EXPECT_NEAR(tyre.lo[1], 2 - 0.08, 0.01);
    // The coil of radius H/2 = 0.5 starts at 2W + 0.235 + H and climbs H K = 2.
    expectAt(ringCentre(parts.coil.front(), 0), {1, 2 + 4.235 + 1, 3 - 0.5}, 0.005, "coil start");
    EXPECT_NEAR(ringCentre(parts.coil.back(), 1).y, 2 + 5.235 + 2, 0.01);
    // The seat rises by 2W + 2H + H K.
    EXPECT_NEAR(boundsOf(parts.seat).centre(1), 2 + 4 + 2 + 2 + 0.32, 1e-3);
    // At 90 degrees the crank at +x points down, the one at -x up; the arms are 2 long.
    Point hub = {1, 2 + 2.08, 3};
    expectAt(ringCentre(parts.armRight.front()), {hub.x + 0.25, hub.y, hub.z - 0.05}, 1e-3, "right arm, first ring");
    expectAt(ringCentre(parts.armRight.back()), {hub.x + 0.25, hub.y - 1.8, hub.z - 0.05}, 1e-3,
             "right arm, last ring");
    expectAt(ringCentre(parts.armLeft.back()), {hub.x - 0.25, hub.y + 1.8, hub.z + 0.05}, 1e-3, "left arm, last ring");
    // The spokes turn with the cranks: the first spoke now runs from the hub down to the rim.
    Bounds firstSpoke = boundsOf({parts.spokes.begin(), parts.spokes.begin() + 41});
    EXPECT_NEAR(firstSpoke.lo[1], hub.y - 2 - 0.04, 0.01);
    // The track moves with the unicycle.
    double nearest = 1e300;
    for (const TracedVertex& v : parts.track.front().vertices)
        nearest = std::min(nearest, distance(v.wx, v.wy, v.wz, 1, 2, 3));
    EXPECT_LT(nearest, 0.06);
}

TEST_F(UnicycleDraw, PassLeavesItsLightAndWheelMaterial)
{
    set(LIGHT_X, 1);
    set(LIGHT_Y, 2);
    set(LIGHT_Z, -3);
    set(POS_X, 4);
    model->draw();
    float position[4], specular[4], attenuation = 0;
    glGetLightfv(GL_LIGHT0, GL_POSITION, position);
    glGetLightfv(GL_LIGHT0, GL_SPECULAR, specular);
    glGetLightfv(GL_LIGHT0, GL_CONSTANT_ATTENUATION, &attenuation);
    // A point light at the light sliders in model coordinates, whatever the unicycle's position.
    const float expectedPosition[4] = {1, 2, -3, 1};
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(position[i], expectedPosition[i]);
        EXPECT_FLOAT_EQ(specular[i], 1);
    }
    EXPECT_FLOAT_EQ(attenuation, 1);
    EXPECT_TRUE(glIsEnabled(GL_LIGHT1));

    float ambient[4], materialSpecular[4], shininess = -1;
    glGetMaterialfv(GL_FRONT, GL_AMBIENT, ambient);
    glGetMaterialfv(GL_FRONT, GL_SPECULAR, materialSpecular);
    glGetMaterialfv(GL_FRONT, GL_SHININESS, &shininess);
    const float wheelAmbient[4] = {0.5f, 0.5f, 0.5f, 1}, wheelSpecular[4] = {0, 0, 0, 1};
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(ambient[i], wheelAmbient[i]);
        EXPECT_FLOAT_EQ(materialSpecular[i], wheelSpecular[i]);
    }
    EXPECT_FLOAT_EQ(shininess, 0);

    // The unicycle's translation stays on the matrix.
    double modelview[16];
    glGetDoublev(GL_MODELVIEW_MATRIX, modelview);
    EXPECT_DOUBLE_EQ(modelview[12], 4);
    EXPECT_DOUBLE_EQ(modelview[13], 0);
    EXPECT_DOUBLE_EQ(modelview[14], 0);
}

// What lighting uses for each part, from the material in force at each batch of one pass:
// consecutive batches with the same material form one run, so a part whose colour
// changes, or a material set whose ambient, specular or shininess changes, shows here
// however little it moves the picture.
TEST_F(UnicycleDraw, EachPartIsLitWithItsColourAndMaterialSet)
{
    selectDrawMode(Normal);
    GlTrace trace;
    model->draw();
    std::vector<TracedMaterial> runs;
    for (const TracedBatch& b : trace.batches())
        if (runs.empty() || std::memcmp(&runs.back(), &b.front, sizeof b.front) != 0)
            runs.push_back(b.front);

    // Each part's own grey replaces the set's diffuse; the rest of the set stays.
    struct MaterialSet {
        float ambient[4], specular[4], shininess;
    };
    const MaterialSet main = {{0, 0.2f, 1, 1}, {1, 1, 1, 1}, 100};
    const MaterialSet wheel = {{0.5f, 0.5f, 0.5f, 1}, {0, 0, 0, 1}, 0};
    const struct {
        const MaterialSet& set;
        float grey;
        const char* parts;
    } expected[] = {
        {main, 1, "stem: rods, bars and coil"},
        {main, 0.5f, "seat"},
        {main, 1, "eyeball at -x"},
        {main, 0, "pupil at -x"},
        {main, 1, "eyeball at +x"},
        {main, 0, "pupil at +x"},
        {main, 1, "fork"},
        {wheel, 0.25f, "tyre"},
        {wheel, 0.75f, "spokes"},
        {wheel, 0.08f, "axle"},
        {wheel, 1, "crank arm at +x"},
        {wheel, 0.35f, "pedal at +x"},
        {wheel, 1, "crank arm at -x"},
        {wheel, 0.35f, "pedal at -x"},
        {wheel, 1, "track"},
    };
    ASSERT_EQ(runs.size(), std::size(expected)) << "a part drawn with its neighbour's material, or with two";
    for (std::size_t r = 0; r < runs.size(); ++r) {
        const TracedMaterial& m = runs[r];
        const auto& e = expected[r];
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(m.ambient[i], e.set.ambient[i]) << e.parts << ", ambient " << i;
            EXPECT_EQ(m.diffuse[i], i < 3 ? e.grey : 1) << e.parts << ", diffuse " << i;
            EXPECT_EQ(m.specular[i], e.set.specular[i]) << e.parts << ", specular " << i;
            EXPECT_EQ(m.emission[i], i < 3 ? 0 : 1) << e.parts << ", emission " << i;
        }
        EXPECT_EQ(m.shininess, e.set.shininess) << e.parts;
    }
}

TEST_F(UnicycleDraw, TwoPassesGiveTheSameFrame)
{
    const std::size_t bytes = std::size_t(context.width()) * context.height() * 4;
    model->draw();
    glFinish();
    std::vector<unsigned char> first(context.pixels(), context.pixels() + bytes);
    model->draw();
    glFinish();
    EXPECT_EQ(std::memcmp(first.data(), context.pixels(), bytes), 0);
    // The picture is not empty: the unicycle covers part of the view.
    std::size_t background = 0;
    for (std::size_t i = 0; i < bytes; i += 4)
        background += first[i] == first[0] && first[i + 1] == first[1] && first[i + 2] == first[2];
    EXPECT_LT(background, bytes / 4 * 95 / 100);
}

struct Shape {
    std::string kind;  // "cone", "sphere" or "box"
    double matrix[16]; // row-major, as the file writes it
    double size[3];    // cone: height, bottom, top; sphere: r; box: x, y, z
    double diffuse[3];
    double ambient[3];
    Point at(double x, double y, double z) const
    {
        const double* m = matrix;
        return {m[0] * x + m[1] * y + m[2] * z + m[3], m[4] * x + m[5] * y + m[6] * z + m[7],
                m[8] * x + m[9] * y + m[10] * z + m[11]};
    }
};

// One export of the current sliders, read back block by block.
std::vector<Shape> exportShapes(UnicycleModel* model)
{
    char path[] = "/tmp/unicycle-scene-XXXXXX";
    int fd = mkstemp(path);
    close(fd);
    std::vector<Shape> shapes;
    testing::internal::CaptureStderr();
    bool opened = openSceneFile(path);
    if (opened) {
        model->draw();
        closeSceneFile();
    }
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(opened);
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line != "transform(")
            continue;
        Shape s = {};
        for (int row = 0; row < 4; ++row) {
            std::getline(in, line);
            std::sscanf(line.c_str(), "\t(%lf, %lf, %lf, %lf),", &s.matrix[4 * row], &s.matrix[4 * row + 1],
                        &s.matrix[4 * row + 2], &s.matrix[4 * row + 3]);
        }
        std::getline(in, line);
        if (std::sscanf(line.c_str(), "cone { height=%lf; bottom_radius=%lf; top_radius=%lf;", &s.size[0], &s.size[1],
                        &s.size[2]) == 3)
            s.kind = "cone";
        else if (line.find("box {") != std::string::npos &&
                 std::sscanf(line.c_str(), "scale(%lf,%lf,%lf,", &s.size[0], &s.size[1], &s.size[2]) == 3)
            s.kind = "box";
        else if (std::sscanf(line.c_str(), "scale(%lf,%lf,%lf,sphere {", &s.size[0], &s.size[1], &s.size[2]) == 3)
            s.kind = "sphere";
        std::getline(in, line); // material={
        std::getline(in, line);
        std::sscanf(line.c_str(), "\tdiffuse = (%lf, %lf, %lf);", &s.diffuse[0], &s.diffuse[1], &s.diffuse[2]);
        std::getline(in, line);
        std::sscanf(line.c_str(), "\tambient = (%lf, %lf, %lf);", &s.ambient[0], &s.ambient[1], &s.ambient[2]);
        shapes.push_back(s);
    }
    std::remove(path);
    return shapes;
}

TEST_F(UnicycleDraw, SceneFileHoldsTheFourteenPrimitivesWhereTheyBelong)
{
    std::vector<Shape> shapes = exportShapes(model);
    struct Expected {
        const char* what;
        const char* kind;
        double size[3];
        Point base, tip; // cone: the centres of its ends; sphere and box: centre (tip unused)
        double grey;     // the diffuse colour, the same in r, g and b
    } expected[] = {
        {"lower bar", "cone", {0.25, 0.05, 0.05}, {0, 2.735, 0}, {0, 2.735, -0.25}, 1},
        {"upper bar", "cone", {0.25, 0.05, 0.05}, {0, 3.235, 0}, {0, 3.235, 0.25}, 1},
        {"lower rod", "cone", {0.5, 0.05, 0.05}, {0, 2.235, 0}, {0, 2.735, 0}, 1},
        {"upper rod", "cone", {0.5, 0.05, 0.05}, {0, 3.235, 0}, {0, 3.735, 0}, 1},
        {"eyeball at -x", "sphere", {0.5, 0.5, 0.5}, {-0.25, 4.57, 0}, {}, 1},
        {"pupil at -x", "sphere", {0.25, 0.25, 0.25}, {-0.25, 4.57, 0.3}, {}, 0},
        {"eyeball at +x", "sphere", {0.5, 0.5, 0.5}, {0.25, 4.57, 0}, {}, 1},
        {"pupil at +x", "sphere", {0.25, 0.25, 0.25}, {0.25, 4.57, 0.3}, {}, 0},
        {"crown", "cone", {0.25, 0.075, 0.075}, {-0.125, 2.2, 0}, {0.125, 2.2, 0}, 1},
        {"leg at -x", "cone", {1.2, 0.08, 0.05}, {-0.125, 2.2, 0}, {-0.125, 1, 0}, 1},
        {"leg at +x", "cone", {1.2, 0.08, 0.05}, {0.125, 2.2, 0}, {0.125, 1, 0}, 1},
        {"axle", "cone", {0.5, 0.03, 0.03}, {-0.25, 1.08, 0}, {0.25, 1.08, 0}, 0.08},
        {"pedal at +x", "box", {0.25, 0.25, 0.3}, {0.375, 1.03, 1}, {}, 0.35},
        {"pedal at -x", "box", {0.25, 0.25, 0.3}, {-0.375, 1.13, -1}, {}, 0.35},
    };
    ASSERT_EQ(shapes.size(), 14u);
    for (int i = 0; i < 14; ++i) {
        const Shape& s = shapes[i];
        const Expected& e = expected[i];
        EXPECT_EQ(s.kind, e.kind) << e.what;
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(s.size[k], e.size[k], 1e-6) << e.what;
            EXPECT_NEAR(s.diffuse[k], e.grey, 1e-6) << e.what;
            EXPECT_NEAR(s.ambient[k], 0.1, 1e-6) << e.what;
        }
        if (s.kind == "cone") {
            expectAt(s.at(0, 0, 0), e.base, 1e-5, std::string(e.what) + " base");
            expectAt(s.at(0, 0, s.size[0]), e.tip, 1e-5, std::string(e.what) + " tip");
        } else if (s.kind == "box") {
            expectAt(s.at(s.size[0] / 2, s.size[1] / 2, s.size[2] / 2), e.base, 1e-5, e.what);
        } else {
            expectAt(s.at(0, 0, 0), e.base, 1e-5, e.what);
        }
    }
}

// Sphere centres from the vertex stream: the batches whose modelview carries a sphere's
// centre, all of whose vertices lie at its radius from there (to OpenGL's single precision).
bool sphereDrawnAt(const GlTrace& trace, Point centre, double radius)
{
    std::size_t onSphere = 0;
    for (const TracedBatch& b : trace.batches()) {
        if (isMeshMode(b.mode) ||
            distance(b.modelview[12], b.modelview[13], b.modelview[14], centre.x, centre.y, centre.z) > 1e-5)
            continue;
        for (const TracedVertex& v : b.vertices) {
            if (std::fabs(distance(v.wx, v.wy, v.wz, centre.x, centre.y, centre.z) - radius) > 1e-5)
                return false;
            ++onSphere;
        }
    }
    return onSphere > 100;
}

TEST_F(UnicycleDraw, EyesAndPupilsFromTheVertexStreamFollowTheEyeSliders)
{
    struct Case {
        double eyesX, eyesY, pupilX, pupilY;
    } cases[] = {
        {0, 0, 0.25, 4.57},
        {1, 0, 0.4, 4.57},      // each pupil 0.15 outward
        {-0.1, 0, 0.235, 4.57}, // 0.015 toward each other
        {0, 1, 0.25, 4.72},
    };
    for (const Case& c : cases) {
        set(EYES_X, c.eyesX);
        set(EYES_Y, c.eyesY);
        GlTrace trace;
        model->draw();
        std::string what = "eyes at " + std::to_string(c.eyesX) + ", " + std::to_string(c.eyesY);
        EXPECT_TRUE(sphereDrawnAt(trace, {-0.25, 4.57, 0}, 0.5)) << what;
        EXPECT_TRUE(sphereDrawnAt(trace, {0.25, 4.57, 0}, 0.5)) << what;
        EXPECT_TRUE(sphereDrawnAt(trace, {-c.pupilX, c.pupilY, 0.3}, 0.25)) << what;
        EXPECT_TRUE(sphereDrawnAt(trace, {c.pupilX, c.pupilY, 0.3}, 0.25)) << what;
    }
}

// The pedal boxes from the vertex stream: their extent in world coordinates is the block's
// own only while their edges stay parallel to the axes.
TEST_F(UnicycleDraw, PedalsStayLevelAsTheCranksTurn)
{
    const double a = 33.3 * 3.141592653589793 / 180;
    struct Case {
        double degrees;
        Point right, left;
    } cases[] = {
        {0, {0.375, 1.03, 1}, {-0.375, 1.13, -1}},
        {90, {0.375, 0.08, -0.05}, {-0.375, 2.08, 0.05}},
        // At angle a the arm at +x ends at the hub + (0.25, -0.05 cos a - sin a, -0.05 sin a + cos a).
        {33.3,
         {0.375, 1.08 - 0.05 * std::cos(a) - std::sin(a), -0.05 * std::sin(a) + std::cos(a)},
         {-0.375, 1.08 + 0.05 * std::cos(a) + std::sin(a), 0.05 * std::sin(a) - std::cos(a)}},
    };
    for (const Case& c : cases) {
        set(ROTATION_ANGLE, c.degrees);
        GlTrace trace;
        model->draw();
        std::vector<Bounds> boxes;
        for (const TracedBatch& b : trace.batches())
            if (b.mode == GL_QUADS) {
                Bounds box;
                for (const TracedVertex& v : b.vertices)
                    box.add(v);
                boxes.push_back(box);
            }
        ASSERT_EQ(boxes.size(), 2u) << c.degrees;
        const Point centres[2] = {c.right, c.left};
        for (int i = 0; i < 2; ++i) {
            std::string what = (i == 0 ? "right pedal at " : "left pedal at ") + std::to_string(c.degrees);
            expectAt({boxes[i].centre(0), boxes[i].centre(1), boxes[i].centre(2)}, centres[i], 1e-5, what);
            // OpenGL keeps its matrices in single precision.
            EXPECT_NEAR(boxes[i].size(0), 0.25, 1e-6) << what;
            EXPECT_NEAR(boxes[i].size(1), 0.25, 1e-6) << what;
            EXPECT_NEAR(boxes[i].size(2), 0.3, 1e-6) << what;
        }
    }
}

} // namespace
