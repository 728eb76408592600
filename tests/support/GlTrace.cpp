// Interposed immediate-mode entry points that record and then forward to Mesa.
#include "support/GlTrace.h"

#include "support/NextDefinition.h"

#include <cstdio>
#include <cstdlib>

GlTrace* GlTrace::active = nullptr;

GlTrace::GlTrace()
{
    active = this;
}

GlTrace::~GlTrace()
{
    active = nullptr;
}

std::size_t GlTrace::vertexCount() const
{
    std::size_t count = 0;
    for (const TracedBatch& batch : recorded)
        count += batch.vertices.size();
    return count;
}

namespace {

template <typename Fn>
Fn realEntry(const char* name)
{
    return nextDefinition<Fn>("GlTrace", name);
}

void recordNormal(double x, double y, double z)
{
    if (GlTrace* trace = GlTrace::active) {
        trace->normal[0] = x;
        trace->normal[1] = y;
        trace->normal[2] = z;
    }
}

void recordVertex(double x, double y, double z)
{
    GlTrace* trace = GlTrace::active;
    if (!trace || trace->recorded.empty())
        return;
    TracedBatch& batch = trace->recorded.back();
    const double* m = batch.modelview;
    TracedVertex v;
    v.x = x;
    v.y = y;
    v.z = z;
    v.nx = trace->normal[0];
    v.ny = trace->normal[1];
    v.nz = trace->normal[2];
    v.wx = m[0] * x + m[4] * y + m[8] * z + m[12];
    v.wy = m[1] * x + m[5] * y + m[9] * z + m[13];
    v.wz = m[2] * x + m[6] * y + m[10] * z + m[14];
    batch.vertices.push_back(v);
}

} // namespace

#define FORWARD(name, signature, ...)                                                                                  \
    static auto real = realEntry<void(*) signature>(#name);                                                            \
    real(__VA_ARGS__)

extern "C" {

void glBegin(GLenum mode)
{
    if (GlTrace* trace = GlTrace::active) {
        TracedBatch batch;
        batch.mode = mode;
        static auto getDoublev = realEntry<void (*)(GLenum, GLdouble*)>("glGetDoublev");
        getDoublev(GL_MODELVIEW_MATRIX, batch.modelview);
        trace->recorded.push_back(batch);
    }
    FORWARD(glBegin, (GLenum), mode);
}

void glEnd()
{
    FORWARD(glEnd, ());
}

void glNormal3d(GLdouble x, GLdouble y, GLdouble z)
{
    recordNormal(x, y, z);
    FORWARD(glNormal3d, (GLdouble, GLdouble, GLdouble), x, y, z);
}

void glNormal3f(GLfloat x, GLfloat y, GLfloat z)
{
    recordNormal(x, y, z);
    FORWARD(glNormal3f, (GLfloat, GLfloat, GLfloat), x, y, z);
}

void glNormal3fv(const GLfloat* v)
{
    recordNormal(v[0], v[1], v[2]);
    FORWARD(glNormal3fv, (const GLfloat*), v);
}

void glNormal3dv(const GLdouble* v)
{
    recordNormal(v[0], v[1], v[2]);
    FORWARD(glNormal3dv, (const GLdouble*), v);
}

void glVertex3d(GLdouble x, GLdouble y, GLdouble z)
{
    recordVertex(x, y, z);
    FORWARD(glVertex3d, (GLdouble, GLdouble, GLdouble), x, y, z);
}

void glVertex3f(GLfloat x, GLfloat y, GLfloat z)
{
    recordVertex(x, y, z);
    FORWARD(glVertex3f, (GLfloat, GLfloat, GLfloat), x, y, z);
}

void glVertex3fv(const GLfloat* v)
{
    recordVertex(v[0], v[1], v[2]);
    FORWARD(glVertex3fv, (const GLfloat*), v);
}

void glVertex3dv(const GLdouble* v)
{
    recordVertex(v[0], v[1], v[2]);
    FORWARD(glVertex3dv, (const GLdouble*), v);
}

void glVertex2f(GLfloat x, GLfloat y)
{
    recordVertex(x, y, 0);
    FORWARD(glVertex2f, (GLfloat, GLfloat), x, y);
}

} // extern "C"
