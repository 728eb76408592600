// Interposed immediate-mode entry points that record and then forward to Mesa.
#include "support/GlTrace.h"

#include "support/GlStream.h"
#include "support/NextDefinition.h"

#include <cstdio>
#include <cstdlib>

// The gl* functions here stand in front of Mesa's and serve two independent listeners:
// recordGlCall appends the call to the active GlStreamRecorder's stream, while a live GlTrace
// gathers geometry. For the trace, glBegin opens a batch with the matrix and material of that
// moment, the normal calls update the current normal, and each vertex call adds a vertex to the
// last batch. Each function then forwards its arguments unchanged, so drawing goes on as usual
// with or without a listener. The real functions are found by name on first use and kept.
GlTrace* GlTrace::active = nullptr;

GlTrace::GlTrace() { active = this; }

GlTrace::~GlTrace() { active = nullptr; }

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
    // The normal belongs to the trace and not to a batch, as in OpenGL, where it stays current
    // across glBegin and glEnd until it is set again. A new trace starts from 0, 0, 1.
    if (GlTrace* trace = GlTrace::active) {
        trace->normal[0] = x;
        trace->normal[1] = y;
        trace->normal[2] = z;
    }
}

void recordVertex(double x, double y, double z)
{
    GlTrace* trace = GlTrace::active;
    // Without a batch there is no matrix to transform by, so the vertex is dropped. This happens
    // when a trace starts or is cleared between a glBegin and its vertices.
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
    // The matrix is column-major, so elements 12 to 14 hold the translation. Moving by 5 along x
    // makes m[12] 5, and the vertex 1, 2, 3 lands at 6, 2, 3. The bottom row is not applied, which
    // is exact for matrices built from translations, rotations and scalings.
    v.wx = m[0] * x + m[4] * y + m[8] * z + m[12];
    v.wy = m[1] * x + m[5] * y + m[9] * z + m[13];
    v.wz = m[2] * x + m[6] * y + m[10] * z + m[14];
    batch.vertices.push_back(v);
}

} // namespace

// Each expansion has its own static pointer, so every entry point looks up its real function once,
// under the name turned into a string. It expands to two statements and cannot be the body of an
// if without braces.
#define FORWARD(name, signature, ...)                                                                                  \
    static auto real = realEntry<void(*) signature>(#name);                                                            \
    real(__VA_ARGS__)

extern "C" {

void glBegin(GLenum mode)
{
    recordGlCall(GlOp::Begin, {mode});
    // The state has to be read before glBegin is forwarded, because OpenGL refuses queries between
    // glBegin and glEnd. It is a snapshot: a glMaterialfv sent inside the run does not change what
    // the batch holds.
    if (GlTrace* trace = GlTrace::active) {
        TracedBatch batch;
        batch.mode = mode;
        static auto getDoublev = realEntry<void (*)(GLenum, GLdouble*)>("glGetDoublev");
        getDoublev(GL_MODELVIEW_MATRIX, batch.modelview);
        static auto getMaterialfv = realEntry<void (*)(GLenum, GLenum, GLfloat*)>("glGetMaterialfv");
        getMaterialfv(GL_FRONT, GL_AMBIENT, batch.front.ambient);
        getMaterialfv(GL_FRONT, GL_DIFFUSE, batch.front.diffuse);
        getMaterialfv(GL_FRONT, GL_SPECULAR, batch.front.specular);
        getMaterialfv(GL_FRONT, GL_EMISSION, batch.front.emission);
        getMaterialfv(GL_FRONT, GL_SHININESS, &batch.front.shininess);
        // The batch goes in without vertices, and recordVertex fills it through back() until the
        // next glBegin adds another.
        trace->recorded.push_back(batch);
    }
    FORWARD(glBegin, (GLenum), mode);
}

void glEnd()
{
    recordGlCall(GlOp::End);
    FORWARD(glEnd, ());
}

void glNormal3d(GLdouble x, GLdouble y, GLdouble z)
{
    recordGlCall(GlOp::Normal3d, {}, {x, y, z});
    recordNormal(x, y, z);
    FORWARD(glNormal3d, (GLdouble, GLdouble, GLdouble), x, y, z);
}

void glNormal3f(GLfloat x, GLfloat y, GLfloat z)
{
    recordGlCall(GlOp::Normal3f, {}, {x, y, z});
    recordNormal(x, y, z);
    FORWARD(glNormal3f, (GLfloat, GLfloat, GLfloat), x, y, z);
}

void glNormal3fv(const GLfloat* v)
{
    // The values are copied out of the caller's array, which may change before a replay. The op is
    // that of the plain form, so a replay calls glNormal3f with the same three numbers. The other
    // pointer forms of normals and vertices work alike.
    recordGlCall(GlOp::Normal3f, {}, v, 3);
    recordNormal(v[0], v[1], v[2]);
    FORWARD(glNormal3fv, (const GLfloat*), v);
}

void glNormal3dv(const GLdouble* v)
{
    recordGlCall(GlOp::Normal3d, {}, v, 3);
    recordNormal(v[0], v[1], v[2]);
    FORWARD(glNormal3dv, (const GLdouble*), v);
}

void glVertex3d(GLdouble x, GLdouble y, GLdouble z)
{
    recordGlCall(GlOp::Vertex3d, {}, {x, y, z});
    recordVertex(x, y, z);
    FORWARD(glVertex3d, (GLdouble, GLdouble, GLdouble), x, y, z);
}

void glVertex3f(GLfloat x, GLfloat y, GLfloat z)
{
    recordGlCall(GlOp::Vertex3f, {}, {x, y, z});
    recordVertex(x, y, z);
    FORWARD(glVertex3f, (GLfloat, GLfloat, GLfloat), x, y, z);
}

void glVertex3fv(const GLfloat* v)
{
    recordGlCall(GlOp::Vertex3f, {}, v, 3);
    recordVertex(v[0], v[1], v[2]);
    FORWARD(glVertex3fv, (const GLfloat*), v);
}

void glVertex3dv(const GLdouble* v)
{
    recordGlCall(GlOp::Vertex3d, {}, v, 3);
    recordVertex(v[0], v[1], v[2]);
    FORWARD(glVertex3dv, (const GLdouble*), v);
}

void glVertex2f(GLfloat x, GLfloat y)
{
    recordGlCall(GlOp::Vertex2f, {}, {x, y});
    // OpenGL takes z as 0 for a two-coordinate vertex, so the trace does too, while the stream
    // keeps just the two numbers that were sent.
    recordVertex(x, y, 0);
    FORWARD(glVertex2f, (GLfloat, GLfloat), x, y);
}

// Entry points that only the call stream records; the simple ones by pattern.
#define RECORD_NONE(name, op)                                                                                          \
    void name()                                                                                                        \
    {                                                                                                                  \
        recordGlCall(op);                                                                                              \
        FORWARD(name, ());                                                                                             \
    }
// Type may be GLenum or GLbitfield: both are unsigned int, so the value fits the list of enums
// without a narrowing conversion.
#define RECORD_ENUM(name, op, Type)                                                                                    \
    void name(Type value)                                                                                              \
    {                                                                                                                  \
        recordGlCall(op, {value});                                                                                     \
        FORWARD(name, (Type), value);                                                                                  \
    }
// Type may be float or double, since a float in the braces widens to double without loss.
#define RECORD_THREE(name, op, Type)                                                                                   \
    void name(Type x, Type y, Type z)                                                                                  \
    {                                                                                                                  \
        recordGlCall(op, {}, {x, y, z});                                                                               \
        FORWARD(name, (Type, Type, Type), x, y, z);                                                                    \
    }

// Each line defines a complete function, and standing inside the extern "C" block gives it the
// unmangled name that callers link to.
RECORD_NONE(glLoadIdentity, GlOp::LoadIdentity)
RECORD_NONE(glPushMatrix, GlOp::PushMatrix)
RECORD_NONE(glPopMatrix, GlOp::PopMatrix)
RECORD_NONE(glFlush, GlOp::Flush)
RECORD_ENUM(glMatrixMode, GlOp::MatrixMode, GLenum)
RECORD_ENUM(glEnable, GlOp::Enable, GLenum)
RECORD_ENUM(glDisable, GlOp::Disable, GLenum)
RECORD_ENUM(glShadeModel, GlOp::ShadeModel, GLenum)
RECORD_ENUM(glClear, GlOp::Clear, GLbitfield)
RECORD_THREE(glColor3f, GlOp::Color3f, GLfloat)
RECORD_THREE(glTranslated, GlOp::Translated, GLdouble)
RECORD_THREE(glTranslatef, GlOp::Translatef, GLfloat)
RECORD_THREE(glScaled, GlOp::Scaled, GLdouble)
RECORD_THREE(glScalef, GlOp::Scalef, GLfloat)

void glTexCoord2f(GLfloat s, GLfloat t)
{
    recordGlCall(GlOp::TexCoord2f, {}, {s, t});
    FORWARD(glTexCoord2f, (GLfloat, GLfloat), s, t);
}

void glTexCoord2d(GLdouble s, GLdouble t)
{
    recordGlCall(GlOp::TexCoord2d, {}, {s, t});
    FORWARD(glTexCoord2d, (GLdouble, GLdouble), s, t);
}

void glLoadMatrixd(const GLdouble* m)
{
    recordGlCall(GlOp::LoadMatrixd, {}, m, 16);
    FORWARD(glLoadMatrixd, (const GLdouble*), m);
}

void glMultMatrixd(const GLdouble* m)
{
    recordGlCall(GlOp::MultMatrixd, {}, m, 16);
    FORWARD(glMultMatrixd, (const GLdouble*), m);
}

void glMultMatrixf(const GLfloat* m)
{
    // The sixteen floats are stored as doubles and narrowed again on replay, which gives back the
    // same values.
    recordGlCall(GlOp::MultMatrixf, {}, m, 16);
    FORWARD(glMultMatrixf, (const GLfloat*), m);
}

void glRotated(GLdouble angle, GLdouble x, GLdouble y, GLdouble z)
{
    recordGlCall(GlOp::Rotated, {}, {angle, x, y, z});
    FORWARD(glRotated, (GLdouble, GLdouble, GLdouble, GLdouble), angle, x, y, z);
}

void glRotatef(GLfloat angle, GLfloat x, GLfloat y, GLfloat z)
{
    recordGlCall(GlOp::Rotatef, {}, {angle, x, y, z});
    FORWARD(glRotatef, (GLfloat, GLfloat, GLfloat, GLfloat), angle, x, y, z);
}

void glMaterialfv(GLenum face, GLenum name, const GLfloat* values)
{
    // The count depends on the name because the caller's array may be that short: GL_SHININESS
    // comes with one float, and reading four would run past its end. GL_DIFFUSE has four.
    recordGlCall(GlOp::Materialfv, {face, name}, values, glParameterCount(name));
    FORWARD(glMaterialfv, (GLenum, GLenum, const GLfloat*), face, name, values);
}

void glMaterialf(GLenum face, GLenum name, GLfloat value)
{
    recordGlCall(GlOp::Materialf, {face, name}, {value});
    FORWARD(glMaterialf, (GLenum, GLenum, GLfloat), face, name, value);
}

void glLightfv(GLenum light, GLenum name, const GLfloat* values)
{
    // A light's GL_POSITION is recorded with four values and its GL_SPOT_DIRECTION with three. The
    // position is stored as sent, so a replay needs the same modelview matrix to put the light in
    // the same place.
    recordGlCall(GlOp::Lightfv, {light, name}, values, glParameterCount(name));
    FORWARD(glLightfv, (GLenum, GLenum, const GLfloat*), light, name, values);
}

void glLightf(GLenum light, GLenum name, GLfloat value)
{
    recordGlCall(GlOp::Lightf, {light, name}, {value});
    FORWARD(glLightf, (GLenum, GLenum, GLfloat), light, name, value);
}

void glPolygonMode(GLenum face, GLenum mode)
{
    recordGlCall(GlOp::PolygonMode, {face, mode});
    FORWARD(glPolygonMode, (GLenum, GLenum), face, mode);
}

void glViewport(GLint x, GLint y, GLsizei width, GLsizei height)
{
    // The casts are required, since braces do not accept an int variable where a double is wanted.
    recordGlCall(GlOp::Viewport, {}, {double(x), double(y), double(width), double(height)});
    FORWARD(glViewport, (GLint, GLint, GLsizei, GLsizei), x, y, width, height);
}

} // extern "C"
