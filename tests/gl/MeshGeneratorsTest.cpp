// The swept and revolved meshes, observed from the vertices and normals really sent to OpenGL.
#include "UnicycleTestSupport.h"

#include "draw/DrawState.h"
#include "model/Curves.h"

#include <GL/gl.h>

#include <functional>
#include <limits>

namespace {

using MeshGenerators = UnicycleTest;

// The trace is created before draw runs and is still in scope when its batches are read, so the
// result holds the calls of that one lambda. The lambdas may capture locals by reference, since
// they are called before this returns.
std::vector<TracedBatch> traced(const std::function<void()>& draw)
{
    GlTrace trace;
    draw();
    return trace.batches();
}

// There is no check for length zero: a zero vector becomes NaN in every component. The ASSERT_GT
// and EXPECT_NEAR checks fed from here fail on NaN, so a missing normal makes a test fail instead
// of slipping through.
Vec3 unit(Vec3 a)
{
    double l = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
    return {a.x / l, a.y / l, a.z / l};
}

// Both vectors are normalised first, so normals of any nonzero length may be passed. The result is
// 1 for the same direction, 0 for perpendicular and -1 for opposite, which lets a lower bound
// reject inward normals as well as tilted ones.
double cosineBetween(Vec3 a, Vec3 b)
{
    Vec3 ua = unit(a), ub = unit(b);
    return ua.x * ub.x + ua.y * ub.y + ua.z * ub.z;
}

// The path parameters of strip i's two rings: the first strip reaches over two steps.
double firstRingOf(int strip) { return strip == 0 ? 0 : 0.15 * (strip + 1); }
double secondRingOf(int strip) { return 0.15 * (strip + 2); }

// The counts follow from the step widths. A tube advances by 0.15 and ends just past its range: 41
// tyre strips reach 0.15 * 42 = 6.3, and 43 pairs around the section make 86 vertices. The seat
// has 720 strips of half a degree, each with 22 pairs from z = -0.5 to 0.55 in steps of 0.05.
TEST_F(MeshGenerators, CountsOfEveryUse)
{
    struct Use {
        const char* what;
        std::function<void(UnicycleModel*)> draw;
        GLenum mode;
        std::size_t batches, verticesEach;
    } uses[] = {
        {"seat", [](UnicycleModel* m) { m->revolveProfile(seatProfile, -0.5, 0.5, 0, 0, 1); }, GL_TRIANGLE_STRIP, 720,
         44},
        {"coil", [](UnicycleModel* m) { m->sweepTube(coilPath, wireSection, 0, 15.707963, 0, 6.2831852); },
         GL_TRIANGLE_STRIP, 104, 86},
        {"tyre", [](UnicycleModel* m) { m->sweepTube(rimPath, tyreSection, 0, 6.2831852, 0, 6.2831852); },
         GL_TRIANGLE_STRIP, 41, 86},
        {"spoke", [](UnicycleModel* m) { m->sweepTube(spokePath, spokeSection, 0, 6.2831852, 0, 6.2831852); },
         GL_TRIANGLE_STRIP, 41, 86},
        {"track", [](UnicycleModel* m) { m->sweepTube(trackPath, trackSection, 0, 25.1327408, -1, 1); },
         GL_TRIANGLE_STRIP, 167, 30},
        {"crank arm", [](UnicycleModel* m) { m->sweepRings(armPath, wireSection, 0, 1, 0, 6.2831852); }, GL_LINE_LOOP,
         9, 63},
    };
    // The tube counts follow the fixed parameter ranges, not the sliders.
    for (bool changedSliders : {false, true}) {
        // The second round repeats the counts with other slider values; the first has to run
        // before these are set, because nothing in this test sets them back.
        if (changedSliders) {
            set(WHEEL_DIAMETER, 4.3);
            set(STEM_HEIGHT, 0.1);
            set(COIL_STIFFNESS, 2);
        }
        for (const Use& use : uses) {
            // The mode serves as the filter: the crank arm is the one use drawn as line loops, so
            // it is counted with the initial sliders only.
            if (changedSliders && use.mode != GL_TRIANGLE_STRIP)
                continue;
            std::vector<TracedBatch> batches = traced([&] { use.draw(model); });
            ASSERT_EQ(batches.size(), use.batches) << use.what;
            for (const TracedBatch& b : batches) {
                EXPECT_EQ(b.mode, use.mode) << use.what;
                EXPECT_EQ(b.vertices.size(), use.verticesEach) << use.what;
            }
        }
    }
}

// The first pair is one profile point at two angles. At z = -0.5 the radius is 0.125 + 0.25 =
// 0.375, so the strip starts at (0, 0.375, -0.5), and its second vertex is the same point turned
// by half a degree about +z, towards negative x.
TEST_F(MeshGenerators, SeatStartsAtTheSpoolsEndAndFacesOutward)
{
    std::vector<TracedBatch> batches = traced([&] { model->revolveProfile(seatProfile, -0.5, 0.5, 0, 0, 1); });
    ASSERT_FALSE(batches.empty());
    const std::vector<TracedVertex>& strip = batches.front().vertices;
    ASSERT_GE(strip.size(), 2u);
    const double halfDegree = 3.1415926 / 360;
    EXPECT_NEAR(strip[0].x, 0, 1e-15);
    EXPECT_NEAR(strip[0].y, 0.375, 1e-15);
    EXPECT_NEAR(strip[0].z, -0.5, 1e-15);
    EXPECT_NEAR(strip[1].x, -0.375 * std::sin(halfDegree), 1e-12);
    EXPECT_NEAR(strip[1].y, 0.375 * std::cos(halfDegree), 1e-12);
    EXPECT_NEAR(strip[1].z, -0.5, 1e-15);
    // At z = -0.5 the spool narrows toward +z, so its outward normal leans that way:
    // across the profile direction (0, -0.0475, 0.05) of the first step.
    Vec3 n = unit({strip[0].nx, strip[0].ny, strip[0].nz});
    // Perpendicular to the profile step, since 0.05 * -0.0475 + 0.0475 * 0.05 = 0, and with
    // positive y, which at this vertex means away from the axis. The tolerance of 5e-3 is just
    // above the sine of a quarter degree, about 0.0044, half the turn between the two vertices.
    Vec3 expected = unit({0, 0.05, 0.0475});
    EXPECT_NEAR(n.x, expected.x, 5e-3);
    EXPECT_NEAR(n.y, expected.y, 5e-3);
    EXPECT_NEAR(n.z, expected.z, 5e-3);

    // The last pair of every strip lies a step past the seat's end, at about 0.55.
    EXPECT_NEAR(strip.back().z, 0.55, 1e-9);
    // Every vertex lies on the spool: at S/8 + z^2 from its axis.
    for (const TracedBatch& b : batches)
        for (const TracedVertex& v : b.vertices)
            ASSERT_NEAR(std::hypot(v.x, v.y), 0.125 + v.z * v.z, 1e-12);
}

// The axis stands for a direction only. Normalising (0, 0, 2) gives exactly (0, 0, 1), with no
// rounding, so the two meshes are compared for equality and not within a tolerance.
TEST_F(MeshGenerators, RevolvedAxisLengthDoesNotMatter)
{
    std::vector<TracedBatch> unitAxis = traced([&] { model->revolveProfile(seatProfile, -0.5, 0.5, 0, 0, 1); });
    std::vector<TracedBatch> longAxis = traced([&] { model->revolveProfile(seatProfile, -0.5, 0.5, 0, 0, 2); });
    // The sizes are asserted before the loops because one index runs through both meshes.
    ASSERT_EQ(unitAxis.size(), longAxis.size());
    for (std::size_t i = 0; i < unitAxis.size(); ++i) {
        ASSERT_EQ(unitAxis[i].vertices.size(), longAxis[i].vertices.size());
        for (std::size_t j = 0; j < unitAxis[i].vertices.size(); ++j) {
            const TracedVertex& a = unitAxis[i].vertices[j];
            const TracedVertex& b = longAxis[i].vertices[j];
            ASSERT_EQ(a.x, b.x);
            ASSERT_EQ(a.y, b.y);
            ASSERT_EQ(a.z, b.z);
            ASSERT_EQ(a.nx, b.nx);
        }
    }
}

// Every ring of a circular tube sits on its path point with the section's radius, and
// its normals point away from that point: the tubes are lit as round, from outside.
TEST_F(MeshGenerators, TubeRingsSitOnTheirPathAndFaceOutward)
{
    // t1 ends the path parameter and radius is the distance expected between every vertex and its
    // path point. The section always runs from 0 to 6.2831852 in steps of 0.15, so its last point
    // is at 6.3, about 0.017 radians past the start; for radius 0.05 that leaves a gap of about
    // 0.00084, under the 0.002 allowed below.
    struct Tube {
        const char* what;
        CurveFn path;
        CurveFn section;
        double t1, radius;
    } tubes[] = {
        {"tyre", rimPath, tyreSection, 6.2831852, 0.08},
        {"coil", coilPath, wireSection, 15.707963, 0.05},
        {"spoke", spokePath, spokeSection, 6.2831852, 0.02},
    };
    for (const Tube& tube : tubes) {
        std::vector<TracedBatch> batches =
            traced([&] { model->sweepTube(tube.path, tube.section, 0, tube.t1, 0, 6.2831852); });
        ASSERT_FALSE(batches.empty());
        for (std::size_t i = 0; i < batches.size(); ++i) {
            // The ring centres come from calling the path function directly, so the mesh is held
            // against the curve itself and not against other mesh output.
            Vec3 first = tube.path(firstRingOf(int(i)));
            Vec3 second = tube.path(secondRingOf(int(i)));
            const std::vector<TracedVertex>& strip = batches[i].vertices;
            // Even indices lie on the strip's first ring and odd ones on its second, so each step
            // of two takes one pair across the strip.
            for (std::size_t k = 0; k + 1 < strip.size(); k += 2) {
                const TracedVertex& p = strip[k];
                const TracedVertex& q = strip[k + 1];
                ASSERT_NEAR(distance(p.x, p.y, p.z, first.x, first.y, first.z), tube.radius, 1e-9) << tube.what << i;
                ASSERT_NEAR(distance(q.x, q.y, q.z, second.x, second.y, second.z), tube.radius, 1e-9) << tube.what << i;
                // The normal recorded with the first vertex of a pair is checked against both
                // vertices, each seen from its own ring's centre.
                Vec3 normal = {p.nx, p.ny, p.nz};
                // 0.97 allows about 14 degrees. One section step of 0.15 radians is about 8.6
                // degrees, so a facet's normal passes at either of its edges while one pointing
                // inward gives a negative cosine.
                ASSERT_GT(cosineBetween(normal, {p.x - first.x, p.y - first.y, p.z - first.z}), 0.97)
                    << tube.what << " strip " << i << " pair " << k / 2;
                ASSERT_GT(cosineBetween(normal, {q.x - second.x, q.y - second.y, q.z - second.z}), 0.97)
                    << tube.what << " strip " << i << " pair " << k / 2;
            }
            // A closed section runs a little past its start, so the strip closes on itself.
            EXPECT_LT(distance(strip.front().x, strip.front().y, strip.front().z, strip[strip.size() - 2].x,
                               strip[strip.size() - 2].y, strip[strip.size() - 2].z),
                      0.002 * tube.radius / 0.05);
        }
    }
}

TEST_F(MeshGenerators, TyreRunsFromItsStartToAboutItsFullTurnPlusAStep)
{
    std::vector<TracedBatch> batches =
        traced([&] { model->sweepTube(rimPath, tyreSection, 0, 6.2831852, 0, 6.2831852); });
    // The end checks rely on this count: strip 40 is the last, and its second ring is at 0.15 *
    // (40 + 2) = 6.3.
    ASSERT_EQ(batches.size(), 41u);
    // The first ring lies across the first step's direction at (1, 0, 0).
    Vec3 along = unit({std::cos(0.15) - 1, std::sin(0.15), 0});
    // Even vertices form the first ring. Their offset from (1, 0, 0) has no component along the
    // chord from 0 to 0.15, so the ring is square to a single step although the strip itself
    // reaches on to 0.30.
    for (std::size_t k = 0; k < batches.front().vertices.size(); k += 2) {
        const TracedVertex& p = batches.front().vertices[k];
        EXPECT_NEAR((p.x - 1) * along.x + p.y * along.y + p.z * along.z, 0, 1e-12);
    }
    // The last strip's second ring is centred on the rim at about 6.3.
    const std::vector<TracedVertex>& last = batches.back().vertices;
    // The ring's centre is found as the mean of its points. With 86 vertices, k runs over the odd
    // indices 1 to 83, which is 42 points; index 85 nearly repeats the first and would pull the
    // mean towards it.
    double cx = 0, cy = 0, cz = 0;
    int n = 0;
    for (std::size_t k = 1; k + 2 < last.size(); k += 2, ++n) { // the closing repeat left out
        cx += last[k].x;
        cy += last[k].y;
        cz += last[k].z;
    }
    EXPECT_NEAR(cx / n, std::cos(6.3), 1e-3);
    EXPECT_NEAR(cy / n, std::sin(6.3), 1e-3);
    EXPECT_NEAR(cz / n, 0, 1e-3);
}

// The open section steps by 0.15 from -1 and goes past its end of 1: 15 points, the last at -1 +
// 0.15 * 14 = 1.1. Along the path, 167 strips reach 0.15 * 168 = 25.2.
TEST_F(MeshGenerators, TrackSectionRunsFromMinusOneToOnePointOne)
{
    std::vector<TracedBatch> batches = traced([&] { model->sweepTube(trackPath, trackSection, 0, 25.1327408, -1, 1); });
    ASSERT_EQ(batches.size(), 167u);
    // The first ring sits on the track's start, the origin: a section point (s, -s^2) lies
    // sqrt(s^2 + s^4) from it.
    const std::vector<TracedVertex>& strip = batches.front().vertices;
    ASSERT_EQ(strip.size(), 30u);
    for (int k = 0; k < 15; ++k) {
        double s = -1 + 0.15 * k;
        const TracedVertex& p = strip[2 * k];
        // Only distances from the origin are compared, so the check holds however the ring is
        // turned about its path. At k = 0, s = -1 gives the square root of 2.
        EXPECT_NEAR(std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z), std::sqrt(s * s + s * s * s * s), 1e-9) << k;
    }
    // The trough opens upward, and its normals face into it.
    const TracedVertex& bottom = strip[2 * 7]; // s about 0.05
    // The y component must exceed 0.9 of the normal's length, which keeps the normal within about
    // 26 degrees of straight up.
    EXPECT_GT(bottom.ny, 0.9 * std::sqrt(bottom.nx * bottom.nx + bottom.ny * bottom.ny + bottom.nz * bottom.nz));
    // The section's second coordinate is -s^2, yet the edge at s = -1 has to come out higher than
    // the bottom: the sweep maps negative section values upward.
    EXPECT_GT(strip[0].y, bottom.y + 0.9);
}

// Rings start at 0, skip 0.1, go on from 0.2 in steps of 0.1 and stop short of the end: the last
// is at 1.3 for length 1.5 and at 0.9 for length 1. Lengths 0.2 and 0.1 give no ring at all.
TEST_F(MeshGenerators, RingsAlongAStraightPath)
{
    struct Case {
        double length;
        std::vector<double> ringAt;
    } cases[] = {
        {1.5, {0, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0, 1.1, 1.2, 1.3}},
        {1, {0, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9}},
        {0.2, {}},
        {0.1, {}},
    };
    for (const Case& c : cases) {
        // Set anew for each case, because a case that draws rings leaves the diffuse colour white
        // and the next one could not show whether it changed.
        useDiffuseColor(0.3f, 0.4f, 0.5f);
        std::vector<TracedBatch> batches =
            traced([&] { model->sweepRings(armPath, wireSection, 0, c.length, 0, 6.2831852); });
        // Fatal on a mismatch, since ringAt is indexed by batch below.
        ASSERT_EQ(batches.size(), c.ringAt.size()) << c.length;
        // The rings are white whatever the caller chose, and leave the draw state so.
        const float* diffuse = DrawState::Instance()->diffuse;
        EXPECT_FLOAT_EQ(diffuse[0], c.ringAt.empty() ? 0.3f : 1) << c.length;
        EXPECT_FLOAT_EQ(diffuse[2], c.ringAt.empty() ? 0.5f : 1) << c.length;
        for (std::size_t i = 0; i < batches.size(); ++i) {
            const std::vector<TracedVertex>& ring = batches[i].vertices;
            EXPECT_EQ(batches[i].mode, GL_LINE_LOOP);
            // The section goes from 0 to 6.2 in steps of 0.1, which is 63 points; the line loop
            // itself closes the remaining gap of about 0.083.
            ASSERT_EQ(ring.size(), 63u);
            for (const TracedVertex& v : ring) {
                ASSERT_NEAR(v.z, c.ringAt[i], 1e-9) << c.length << " ring " << i;
                ASSERT_NEAR(std::hypot(v.x, v.y), 0.05, 1e-12);
                // Outward, taken half a step ahead along the ring.
                ASSERT_GT(cosineBetween({v.nx, v.ny, v.nz}, {v.x, v.y, 0}), std::cos(0.051));
                // The path runs along z, so the ring's normals have to lie exactly in its plane.
                ASSERT_EQ(v.nz, 0);
            }
            EXPECT_NEAR(ring[0].x, -0.05, 1e-15);
            EXPECT_NEAR(ring[0].y, 0, 1e-15);
            EXPECT_LT(ring[0].nx, 0);
        }
    }
}

// Runs along y, the direction the tests call the reference: a cross product of the two vanishes,
// so a frame cannot be built from it alone.
Vec3 upward(double t) { return {0, t, 0}; }
// Moves up to z = 1, stays there for t from 1 to 2, then goes on to z = 2 at t = 3. Steps inside
// the pause have length zero, with drawable stretches on both sides.
Vec3 pausing(double t) { return {0, 0, t < 1 ? t : t < 2 ? 1 : t - 1}; }
// Every step has length zero, so the path never has a direction.
Vec3 standing(double) { return {0.5, 0.5, 0.5}; }
// x turns NaN once t passes 1 while z stays finite, so the beginning can be drawn and the rest
// cannot.
Vec3 nowhere(double t) { return {t > 1 ? std::numeric_limits<double>::quiet_NaN() : 0, 0, t}; }

// What a position file can bring about, and inputs no part of the unicycle uses: nothing
// that cannot be built is drawn, nothing NaN or infinite reaches OpenGL, the rest is drawn.
TEST_F(MeshGenerators, DegenerateInputNeverReachesOpenGL)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // drawsSomething states whether any vertex may arrive. It is true where only part of the input
    // is bad, and also for the infinite shaft, which has to stop by itself after drawing finite
    // rings.
    struct Case {
        const char* what;
        std::function<void(UnicycleModel*)> draw;
        bool drawsSomething;
    } cases[] = {
        {"zero axis", [](UnicycleModel* m) { m->revolveProfile(seatProfile, -0.5, 0.5, 0, 0, 0); }, false},
        {"NaN axis", [=](UnicycleModel* m) { m->revolveProfile(seatProfile, -0.5, 0.5, nan, 0, 1); }, false},
        {"wheel 0: tyre",
         [](UnicycleModel* m) {
             set(WHEEL_DIAMETER, 0);
             m->sweepTube(rimPath, tyreSection, 0, 6.2831852, 0, 6.2831852);
         },
         false},
        {"wheel 0: spoke",
         [](UnicycleModel* m) {
             set(WHEEL_DIAMETER, 0);
             m->sweepTube(spokePath, spokeSection, 0, 6.2831852, 0, 6.2831852);
         },
         false},
        {"wheel NaN: tyre",
         [=](UnicycleModel* m) {
             set(WHEEL_DIAMETER, nan);
             m->sweepTube(rimPath, tyreSection, 0, 6.2831852, 0, 6.2831852);
         },
         false},
        {"wheel infinite: spoke",
         [=](UnicycleModel* m) {
             set(WHEEL_DIAMETER, inf);
             m->sweepTube(spokePath, spokeSection, 0, 6.2831852, 0, 6.2831852);
         },
         false},
        {"stem 0: coil",
         [](UnicycleModel* m) {
             set(STEM_HEIGHT, 0);
             m->sweepTube(coilPath, wireSection, 0, 15.707963, 0, 6.2831852);
         },
         false},
        {"tube up the reference direction",
         [](UnicycleModel* m) { m->sweepTube(upward, wireSection, 0, 1, 0, 6.2831852); }, true},
        {"rings up the reference direction",
         [](UnicycleModel* m) { m->sweepRings(upward, wireSection, 0, 1, 0, 6.2831852); }, true},
        {"tube pausing", [](UnicycleModel* m) { m->sweepTube(pausing, wireSection, 0, 3, 0, 6.2831852); }, true},
        {"rings pausing", [](UnicycleModel* m) { m->sweepRings(pausing, wireSection, 0, 3, 0, 6.2831852); }, true},
        {"tube standing", [](UnicycleModel* m) { m->sweepTube(standing, wireSection, 0, 3, 0, 6.2831852); }, false},
        {"rings standing", [](UnicycleModel* m) { m->sweepRings(standing, wireSection, 0, 3, 0, 6.2831852); }, false},
        {"tube into NaN", [](UnicycleModel* m) { m->sweepTube(nowhere, wireSection, 0, 3, 0, 6.2831852); }, true},
        {"rings into NaN", [](UnicycleModel* m) { m->sweepRings(nowhere, wireSection, 0, 3, 0, 6.2831852); }, true},
        {"seat of size 1e300",
         [](UnicycleModel* m) {
             set(SEAT_SIZE, 1e300);
             // Squaring 0.5e300 gives 2.5e599, far above the largest double of about 1.8e308, so
             // finite arguments can still lead to infinite radii.
             m->revolveProfile(seatProfile, -0.5e300, 0.5e300, 0, 0, 1);
         },
         false},
        {"infinite shaft", [=](UnicycleModel* m) { m->sweepRings(armPath, wireSection, 0, inf, 0, 6.2831852); }, true},
    };
    for (const Case& c : cases) {
        // Puts every slider back to its initial value before each case. Without this, the wheel
        // diameter of 0 set by one case would still be in force for the following ones.
        fillUnicycleControls(rows);
        for (int i = 0; i < UNICYCLE_CONTROL_COUNT; ++i)
            set(UnicycleControl(i), rows[i].value);
        GlTrace trace;
        c.draw(model);
        EXPECT_TRUE(allFinite(trace)) << c.what;
        // Compares two booleans, so a case fails both when it draws something unexpected and when
        // it wrongly draws nothing.
        EXPECT_EQ(trace.vertexCount() > 0, c.drawsSomething) << c.what;
    }
}

// The degenerate cases ask only for finite output; this one also checks the shape. The path lies
// on the y axis, so the radius is measured in x and z, and both rings of each strip are covered. A
// cosine of 0.99 allows about 8 degrees.
TEST_F(MeshGenerators, TubeUpTheReferenceDirectionIsStillRound)
{
    std::vector<TracedBatch> batches = traced([&] { model->sweepTube(upward, wireSection, 0, 1, 0, 6.2831852); });
    ASSERT_FALSE(batches.empty());
    for (const TracedBatch& b : batches)
        for (const TracedVertex& v : b.vertices) {
            ASSERT_NEAR(std::hypot(v.x, v.z), 0.05, 1e-12);
            ASSERT_GT(cosineBetween({v.nx, v.ny, v.nz}, {v.x, 0, v.z}), 0.99);
        }
}

} // namespace
