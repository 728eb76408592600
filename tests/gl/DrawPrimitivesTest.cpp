// The primitives and colour setters against a real Mesa context: GL state left behind, geometry sent, caps and
// divisions.
#include "draw/DrawState.h"
#include "draw/SceneFile.h"
#include "support/DrawStateReset.h"
#include "support/GlTrace.h"
#include "support/OffscreenContext.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

// Counts the quadrics alive, so that a primitive keeping one beyond its call shows.
namespace {
// Changed only by the two GLU functions below. It must be back at 0 after each primitive; a
// quadric deleted twice would show too, as a negative count.
int liveQuadrics = 0;
}

extern "C" {

// Defined in the test program, this is found before the GLU library's function of the same name,
// so the drawing code's calls arrive here. RTLD_NEXT then looks up the library's own; a plain call
// by name would recurse for ever.
GLUquadric* gluNewQuadric()
{
    static auto real = reinterpret_cast<GLUquadric* (*)()>(dlsym(RTLD_NEXT, "gluNewQuadric"));
    ++liveQuadrics;
    return real();
}

// The other half of the count, forwarded to the library in the same way.
void gluDeleteQuadric(GLUquadric* quadric)
{
    static auto real = reinterpret_cast<void (*)(GLUquadric*)>(dlsym(RTLD_NEXT, "gluDeleteQuadric"));
    --liveQuadrics;
    real(quadric);
}

} // extern "C"

namespace {

// GoogleTest builds a new fixture for each test, so every test gets its own context and starts
// from identity modelview and reset drawing state.
class Primitives : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes GoogleTest skip the test's body, so no test runs its GL calls
        // without a context. TearDown still runs.
        ASSERT_TRUE(context.ok());
        resetDrawState();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
    }
    // Mesa's context teardown does not survive a GL_POINT polygon mode left behind.
    void TearDown() override
    {
        resetDrawState();
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    }
    // Destroyed after TearDown has returned, so the GL calls there still have their context.
    OffscreenContext context;
};

// The name goes into the trace of a failure, to tell which turn of a loop it came from.
struct NamedPrimitive {
    const char* name;
    std::function<void()> emit;
};

// Three tests run over this table: the draw mode, the state left behind and the open scene file. A
// primitive added here is covered by all three.
const NamedPrimitive allPrimitives[] = {
    {"sphere", [] { emitSphere(1); }},
    {"box", [] { emitBox(2, 1, 0.5); }},
    {"cylinder", [] { emitCylinder(2, 1, 0.5); }},
};

std::pair<GLint, GLint> polygonModeAndShading()
{
    // GL returns two values for the polygon mode, front and back, so the array is needed. Only the
    // front one is returned, after the check that they agree.
    GLint polygon[2] = {0, 0}, shade = 0;
    glGetIntegerv(GL_POLYGON_MODE, polygon);
    glGetIntegerv(GL_SHADE_MODEL, &shade);
    EXPECT_EQ(polygon[0], polygon[1]) << "front and back polygon modes differ";
    return {polygon[0], shade};
}

TEST_F(Primitives, EveryPrimitiveLeavesItsDrawModeInForce)
{
    struct {
        DrawMode mode;
        GLint polygon, shade;
    } table[] = {{Normal, GL_FILL, GL_SMOOTH}, {Wireframe, GL_LINE, GL_FLAT}, {FlatShaded, GL_FILL, GL_FLAT}};
    for (const auto& row : table)
        for (const NamedPrimitive& primitive : allPrimitives) {
            SCOPED_TRACE(std::string(primitive.name) + " in mode " + std::to_string(row.mode));
            // No row expects GL_POINT, and the shading is set to the opposite of the row's, so a
            // primitive that applied nothing could not pass by luck.
            glPolygonMode(GL_FRONT_AND_BACK, GL_POINT);
            glShadeModel(row.shade == GL_FLAT ? GL_SMOOTH : GL_FLAT);
            auto before = polygonModeAndShading();
            selectDrawMode(row.mode);
            EXPECT_EQ(polygonModeAndShading(), before) << "choosing a mode must wait for the next primitive";
            primitive.emit();
            EXPECT_EQ(polygonModeAndShading(), std::make_pair(row.polygon, row.shade));
        }

    // No draw mode 0: a primitive then leaves the state alone.
    glPolygonMode(GL_FRONT_AND_BACK, GL_POINT);
    // The loop ended in FlatShaded, which would give GL_FILL and GL_FLAT; point and smooth differ
    // from both, so a mode still in force would show.
    glShadeModel(GL_SMOOTH);
    selectDrawMode(DrawMode(0));
    emitSphere(1);
    EXPECT_EQ(polygonModeAndShading(), std::make_pair(GLint(GL_POINT), GLint(GL_SMOOTH)));
}

void expectColor(GLenum query, const float expected[4], const char* what)
{
    float front[4], back[4];
    // The current colour has no front and back; copying it lets the one loop below check both
    // kinds of query.
    if (query == GL_CURRENT_COLOR) {
        glGetFloatv(GL_CURRENT_COLOR, front);
        std::copy(front, front + 4, back);
    } else {
        // glGetMaterialfv accepts one face at a time, unlike glMaterialfv, which sets both.
        glGetMaterialfv(GL_FRONT, query, front);
        glGetMaterialfv(GL_BACK, query, back);
    }
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(front[i], expected[i]) << what << " component " << i;
        EXPECT_FLOAT_EQ(back[i], expected[i]) << what << " (back) component " << i;
    }
}

// Each mode starts from a colour that neither setter uses, so the test sees both where a colour
// went and where it did not go.
TEST_F(Primitives, ColourSettersReachMaterialInNormalAndVertexColourOtherwise)
{
    const float untouched[4] = {0.9f, 0.8f, 0.7f, 0.6f};
    const float ambient[4] = {0.1f, 0.2f, 0.3f, 1};
    const float diffuse[4] = {0.4f, 0.5f, 0.6f, 1};
    for (DrawMode mode : {Normal, Wireframe, FlatShaded}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, untouched);
        glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, untouched);
        glColor4fv(untouched);
        DrawState* state = DrawState::Instance();
        // The setters take three components; a wrong fourth one beforehand shows that they store 1
        // there themselves.
        state->ambient[3] = state->diffuse[3] = 0.25f;

        selectDrawMode(mode);
        useAmbientColor(ambient[0], ambient[1], ambient[2]);
        useDiffuseColor(diffuse[0], diffuse[1], diffuse[2]);

        for (int i = 0; i < 4; ++i) {
            EXPECT_FLOAT_EQ(state->ambient[i], ambient[i]) << "stored ambient " << i;
            EXPECT_FLOAT_EQ(state->diffuse[i], diffuse[i]) << "stored diffuse " << i;
        }
        // In Normal both colours go to the material and the vertex colour keeps its old value. In
        // the other modes the material is left alone and the vertex colour ends as the diffuse
        // one.
        if (mode == Normal) {
            expectColor(GL_AMBIENT, ambient, "material ambient");
            expectColor(GL_DIFFUSE, diffuse, "material diffuse");
            expectColor(GL_CURRENT_COLOR, untouched, "current colour");
        } else {
            expectColor(GL_AMBIENT, untouched, "material ambient");
            expectColor(GL_DIFFUSE, untouched, "material diffuse");
            expectColor(GL_CURRENT_COLOR, diffuse, "current colour");
        }
    }
}

// Values closer than float rounding count once; angles are counted around the circle.
std::size_t countDistinct(std::vector<double> values, double period = 0)
{
    // The wrap-around test below reads front and back, which an empty vector does not have.
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const double tolerance = 1e-5;
    std::size_t count = 1;
    for (std::size_t i = 1; i < values.size(); ++i)
        if (values[i] - values[i - 1] > tolerance)
            ++count;
    // The smallest and largest angle may be one direction on either side of zero: 0, 3.14 and a
    // value just under two pi count as 3 above and 2 after this.
    if (period > 0 && count > 1 && values.front() + period - values.back() <= tolerance)
        --count;
    return count;
}

// What countDivisions finds, each a number of distinct values rather than of vertices.
struct Divisions {
    std::size_t heights = 0, directions = 0, radii = 0;
};

// Heights (polar angles for a sphere), directions about the z axis and
// distances from it among the vertices sent.
template <typename Keep>
Divisions countDivisions(const GlTrace& trace, Keep keep, bool sphere)
{
    const double twoPi = 2 * std::acos(-1.0);
    std::vector<double> heights, directions, radii;
    for (const TracedBatch& batch : trace.batches())
        for (const TracedVertex& v : batch.vertices) {
            if (!keep(v))
                continue;
            // Uses the coordinates as sent, not the transformed ones, so the modelview matrix does
            // not affect the counts.
            double fromAxis = std::hypot(v.x, v.y);
            double length = std::sqrt(fromAxis * fromAxis + v.z * v.z);
            // Rounding can push the quotient just past 1, where acos gives NaN and would upset the
            // sorting; hence the clamp.
            heights.push_back(sphere ? std::acos(std::max(-1.0, std::min(1.0, v.z / length))) : v.z);
            // A point on the axis, such as a pole or a disk's centre, has no direction and would
            // add a false one at angle 0. It is left out of the radii too, so a disk's centre is
            // not counted as a loop.
            if (fromAxis > 1e-6) {
                double angle = std::atan2(v.y, v.x);
                // atan2 gives angles from minus pi to pi; moving the negative ones up puts them
                // all on the one turn that countDistinct closes.
                directions.push_back(angle < 0 ? angle + twoPi : angle);
                radii.push_back(fromAxis);
            }
        }
    return {countDistinct(heights), countDistinct(directions, twoPi), countDistinct(radii)};
}

// Holds for a straight cylinder, whose side normals are level. The side of a cone has tilted
// normals and passes neither this test nor onCap.
bool onSide(const TracedVertex& v) { return std::fabs(v.nz) < 1e-6; }
bool onCap(const TracedVertex& v) { return std::fabs(std::fabs(v.nz) - 1) < 1e-6; }

TEST_F(Primitives, QualitySetsTheDivisionsOfEveryQuadric)
{
    struct {
        Quality quality;
        std::size_t n;
    } table[] = {{High, 32}, {Medium, 20}, {Low, 12}, {Poor, 8}};
    for (const auto& row : table) {
        SCOPED_TRACE("quality " + std::to_string(row.quality));
        selectQuality(row.quality);
        {
            // Each trace has a block of its own, so that it is gone before the next begins and
            // holds one primitive only.
            GlTrace trace;
            emitSphere(1);
            Divisions sphere = countDivisions(
                trace, [](const TracedVertex&) { return true; }, true);
            // Stacks are bounded by one ring more than their number: 32 stacks give 33 heights,
            // the two poles among them. Slices close on themselves, so 32 slices give 32
            // directions.
            EXPECT_EQ(sphere.heights, row.n + 1) << "sphere stacks, poles included";
            EXPECT_EQ(sphere.directions, row.n) << "sphere slices";
        }
        {
            GlTrace trace;
            emitCylinder(1, 1, 1);
            Divisions side = countDivisions(trace, onSide, false);
            EXPECT_EQ(side.heights, row.n + 1) << "cylinder stacks";
            EXPECT_EQ(side.directions, row.n) << "cylinder slices";
            Divisions caps = countDivisions(trace, onCap, false);
            // Both caps are counted together, but with equal radii their loops coincide and count
            // once.
            EXPECT_EQ(caps.radii, row.n) << "disk loops";
            EXPECT_EQ(caps.directions, row.n) << "disk slices";
        }
    }
}

TEST_F(Primitives, BoxSendsTheSixFacesOfItsCornerBoxInOrder)
{
    struct Face {
        double normal[3];
        double corners[4][3];
    };
    // Corners of a unit cube, in the order in which the box must send them; the size comes in only
    // through the matrix.
    const Face faces[6] = {
        {{0, 0, -1}, {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}},
        {{0, -1, 0}, {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}},
        {{-1, 0, 0}, {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}}},
        {{0, 0, 1}, {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}},
        {{0, 1, 0}, {{0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 1, 0}}},
        {{1, 0, 0}, {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}}},
    };
    // Moves the box away from the origin, so that a scale applied before the translation, or a
    // matrix replaced instead of multiplied, would show.
    glTranslated(5, 6, 7);
    GlTrace trace;
    emitBox(2, 1, 0.5);

    // These two checks are fatal because the code after them indexes the first batch and its
    // vertices up to 4 * 5 + 3 = 23.
    ASSERT_EQ(trace.batches().size(), 1u);
    const TracedBatch& batch = trace.batches()[0];
    EXPECT_EQ(batch.mode, GLenum(GL_QUADS));
    ASSERT_EQ(batch.vertices.size(), 24u);
    const double size[3] = {2, 1, 0.5}, origin[3] = {5, 6, 7};
    for (int f = 0; f < 6; ++f)
        for (int c = 0; c < 4; ++c) {
            const TracedVertex& v = batch.vertices[4 * f + c];
            SCOPED_TRACE("face " + std::to_string(f + 1) + " corner " + std::to_string(c + 1));
            const double* corner = faces[f].corners[c];
            EXPECT_DOUBLE_EQ(v.x, corner[0]);
            EXPECT_DOUBLE_EQ(v.y, corner[1]);
            EXPECT_DOUBLE_EQ(v.z, corner[2]);
            EXPECT_DOUBLE_EQ(v.nx, faces[f].normal[0]);
            EXPECT_DOUBLE_EQ(v.ny, faces[f].normal[1]);
            EXPECT_DOUBLE_EQ(v.nz, faces[f].normal[2]);
            // The transformed position is origin plus corner times size: corner 1, 1, 1 must land
            // at 7, 7, 7.5.
            EXPECT_NEAR(v.wx, origin[0] + corner[0] * size[0], 1e-12);
            EXPECT_NEAR(v.wy, origin[1] + corner[1] * size[1], 1e-12);
            EXPECT_NEAR(v.wz, origin[2] + corner[2] * size[2], 1e-12);
        }
    double after[16];
    glGetDoublev(GL_MODELVIEW_MATRIX, after);
    // GL matrices are stored by columns: entry 0 is the x scale, which would be 2 if the box's
    // scale remained, and entry 12 is the x translation made above.
    EXPECT_DOUBLE_EQ(after[0], 1) << "the box's scale must not outlive it";
    EXPECT_DOUBLE_EQ(after[12], 5);
}

TEST_F(Primitives, CylinderCapsOnlyStrictlyPositiveRadii)
{
    struct {
        double r1, r2;
        bool base, top;
    } table[] = {{1, 0.5, true, true}, {1, 0, true, false}, {0, 0, false, false}, {0, 0.5, false, true}};
    const double h = 2;
    for (const auto& row : table) {
        SCOPED_TRACE("radii " + std::to_string(row.r1) + ", " + std::to_string(row.r2));
        GlTrace trace;
        emitCylinder(h, row.r1, row.r2);
        // A distance is never negative, so -1 means that no cap vertex was seen, and even a cap
        // shrunk to a point would differ from it.
        double baseExtent = -1, topExtent = -1;
        for (const TracedBatch& batch : trace.batches())
            for (const TracedVertex& v : batch.vertices) {
                if (!onCap(v))
                    continue;
                // Measured after the transformation, where radii and heights have their final size
                // however the primitive scales its quadrics.
                double fromAxis = std::hypot(v.wx, v.wy);
                // The base cap faces down and the top cap up, so the sign of the normal tells them
                // apart.
                if (v.nz < 0) {
                    EXPECT_NEAR(v.wz, 0, 1e-6) << "the base cap lies at z = 0";
                    baseExtent = std::max(baseExtent, fromAxis);
                } else {
                    EXPECT_NEAR(v.wz, h, 1e-6) << "the top cap lies at z = h";
                    topExtent = std::max(topExtent, fromAxis);
                }
            }
        if (row.base)
            EXPECT_NEAR(baseExtent, row.r1, 1e-6);
        else
            EXPECT_EQ(baseExtent, -1) << "no base cap expected";
        if (row.top)
            EXPECT_NEAR(topExtent, row.r2, 1e-6);
        else
            EXPECT_EQ(topExtent, -1) << "no top cap expected";
        EXPECT_GT(trace.vertexCount(), 0u) << "the side is drawn whatever the radii";
    }
}

TEST_F(Primitives, LeaveMatrixModeMatricesAndNoQuadricBehind)
{
    // Not the identity, so a primitive that reset the projection matrix instead of leaving it
    // alone would be caught.
    const double projection[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 1, 1, 1, 1};
    for (const NamedPrimitive& primitive : allPrimitives) {
        SCOPED_TRACE(primitive.name);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        // Leaves the projection matrix current on purpose: a primitive has to switch to the
        // modelview matrix for its own work and then switch back.
        glMatrixMode(GL_PROJECTION);
        glLoadMatrixd(projection);

        GlTrace trace;
        primitive.emit();

        GLint mode = 0;
        glGetIntegerv(GL_MATRIX_MODE, &mode);
        EXPECT_EQ(mode, GL_PROJECTION);
        double afterProjection[16], afterModelview[16];
        glGetDoublev(GL_PROJECTION_MATRIX, afterProjection);
        glGetDoublev(GL_MODELVIEW_MATRIX, afterModelview);
        for (int i = 0; i < 16; ++i) {
            EXPECT_DOUBLE_EQ(afterProjection[i], projection[i]) << "projection entry " << i;
            // Every fifth entry, 0, 5, 10 and 15, lies on the diagonal, so this expects the
            // identity.
            EXPECT_DOUBLE_EQ(afterModelview[i], i % 5 == 0 ? 1 : 0) << "modelview entry " << i;
        }
        EXPECT_GT(trace.vertexCount(), 0u);
        EXPECT_EQ(liveQuadrics, 0) << "a quadric outlived its call";
    }
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
}

TEST_F(Primitives, DrawNothingWhileASceneFileIsOpenButStillApplyTheMode)
{
    // mkdtemp writes the folder's name over the X characters, so this must be an array and not a
    // pointer to a literal.
    char folder[] = "/tmp/draw-primitives-XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    std::string path = std::string(folder) + "/scene.ray";
    // Fatal, since without an open scene file the primitives would draw and the checks below would
    // test something else.
    ASSERT_TRUE(openSceneFile(path.c_str()));

    // Starts from filled polygons, so that the lines found at the end can only come from the
    // primitives applying Wireframe.
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    selectDrawMode(Wireframe);
    GlTrace trace;
    for (const NamedPrimitive& primitive : allPrimitives)
        primitive.emit();
    EXPECT_EQ(trace.batches().size(), 0u);
    EXPECT_EQ(polygonModeAndShading(), std::make_pair(GLint(GL_LINE), GLint(GL_FLAT)));

    // Closed before the file is removed; the folder goes last, as rmdir takes only an empty one.
    EXPECT_TRUE(closeSceneFile());
    unlink(path.c_str());
    rmdir(folder);
}

} // namespace
