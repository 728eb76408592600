// The unicycle's mesh generators, sending their geometry straight to OpenGL in immediate mode.
#include "model/MeshGenerators.h"
#include "model/UnicycleModel.h"

#include "draw/DrawState.h"

#include <GL/gl.h>

namespace {

// Draws in the current modelview coordinates; never pushes, pops or changes the matrix mode.
struct GlMeshSink {
    void beginStrip() { glBegin(GL_TRIANGLE_STRIP); }
    void beginLoop() { glBegin(GL_LINE_LOOP); }
    void end() { glEnd(); }
    void normal(const Vec3& n) { glNormal3d(n.x, n.y, n.z); }
    void vertex(double x, double y, double z) { glVertex3d(x, y, z); }
    // The crank arms are white whatever their caller chose.
    void ringColor() { useDiffuseColor(1, 1, 1); }
};

} // namespace

void UnicycleModel::revolveProfile(CurveFn profile, double t0, double t1, double ax, double ay, double az)
{
    GlMeshSink sink;
    meshes::revolveProfileInto(sink, profile, t0, t1, ax, ay, az);
}

void UnicycleModel::sweepTube(CurveFn path, CurveFn section, double t0, double t1, double s0, double s1)
{
    GlMeshSink sink;
    meshes::sweepTubeInto(sink, path, section, t0, t1, s0, s1);
}

void UnicycleModel::sweepRings(CurveFn path, CurveFn section, double t0, double t1, double s0, double s1)
{
    GlMeshSink sink;
    meshes::sweepRingsInto(sink, path, section, t0, t1, s0, s1);
}
