// Recording, replaying and buffering the OpenGL call stream; the entry points that record are in GlTrace.cpp.
#define GL_GLEXT_PROTOTYPES
#include "support/GlStream.h"

#include <GL/glext.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

// A recorder points active at a stream, and the entry points then append each call's op, enums and
// numbers to three separate lists. A Cursor later walks the lists together, and replayOne turns
// each op back into its GL call. VertexBufferStream makes one pass over a recording, gathers the
// vertices of its runs into a buffer and keeps the other calls in a stream of its own, which
// draw() hands to replay() with the arrays set up. Nothing in the lists marks where a call's
// arguments begin, so recording, replayOne and argumentsOf must agree on the counts for each op.
GlStream* GlStreamRecorder::active = nullptr;

GlStreamRecorder::GlStreamRecorder(GlStream& stream) { active = &stream; }

GlStreamRecorder::~GlStreamRecorder() { active = nullptr; }

std::size_t GlStream::count(GlOp op) const { return std::size_t(std::count(ops.begin(), ops.end(), op)); }

// Recording and reading back both take their count from here, so they stay in step. A name that is
// not listed, such as GL_SHININESS, counts as one value.
std::size_t glParameterCount(GLenum name)
{
    switch (name) {
    case GL_AMBIENT:
    case GL_DIFFUSE:
    case GL_SPECULAR:
    case GL_EMISSION:
    case GL_AMBIENT_AND_DIFFUSE:
    case GL_POSITION: return 4;
    case GL_SPOT_DIRECTION:
    case GL_COLOR_INDEXES: return 3;
    default: return 1;
    }
}

namespace {

// Reads a stream's calls back in order.
struct Cursor {
    // The three positions move independently and are not checked against the ends of the lists.
    // Reading one argument too many or too few shifts the arguments of every later call that uses
    // the same list.
    const GlStream& stream;
    std::size_t op = 0, enumAt = 0, numberAt = 0;

    bool done() const { return op == stream.ops.size(); }
    GlOp next() { return stream.ops[op++]; }
    GLenum e() { return stream.enums[enumAt++]; }
    double d() { return stream.numbers[numberAt++]; }
    float f() { return float(stream.numbers[numberAt++]); }
    // The next n numbers, as the pointer an fv or dv entry point takes.
    const double* numbers(std::size_t n)
    {
        // This points into the stream's own list, so it holds only while nothing is appended to
        // the stream.
        const double* first = &stream.numbers[numberAt];
        numberAt += n;
        return first;
    }
};

// Copies no more than the array holds and leaves the elements past n as they were.
template <std::size_t N>
void narrow(const double* numbers, std::size_t n, float (&out)[N])
{
    for (std::size_t i = 0; i < n && i < N; ++i)
        out[i] = float(numbers[i]);
}

// One call of the cursor's stream. DrawArrays draws from whatever arrays are set up.
void replayOne(Cursor& c)
{
    // Sixteen floats hold a whole matrix, the longest argument list of the ops; glParameterCount
    // gives at most four.
    float values[16];
    switch (c.next()) {
    case GlOp::Begin: glBegin(c.e()); break;
    case GlOp::End: glEnd(); break;
    case GlOp::Vertex3d: {
        // The arguments are read in declarations of their own because each initializer finishes
        // before the next starts. Written inside the call itself, c.d(), c.d(), c.d() could be
        // evaluated in any order and swap the coordinates. The other cases with several arguments
        // from one list do the same.
        const double x = c.d(), y = c.d(), z = c.d();
        glVertex3d(x, y, z);
        break;
    }
    case GlOp::Vertex3f: {
        const float x = c.f(), y = c.f(), z = c.f();
        glVertex3f(x, y, z);
        break;
    }
    case GlOp::Vertex2f: {
        const float x = c.f(), y = c.f();
        glVertex2f(x, y);
        break;
    }
    case GlOp::Normal3d: {
        const double x = c.d(), y = c.d(), z = c.d();
        glNormal3d(x, y, z);
        break;
    }
    case GlOp::Normal3f: {
        const float x = c.f(), y = c.f(), z = c.f();
        glNormal3f(x, y, z);
        break;
    }
    case GlOp::TexCoord2f: {
        const float s = c.f(), t = c.f();
        glTexCoord2f(s, t);
        break;
    }
    case GlOp::TexCoord2d: {
        const double s = c.d(), t = c.d();
        glTexCoord2d(s, t);
        break;
    }
    case GlOp::Color3f: {
        const float r = c.f(), g = c.f(), b = c.f();
        glColor3f(r, g, b);
        break;
    }
    case GlOp::MatrixMode: glMatrixMode(c.e()); break;
    case GlOp::LoadIdentity: glLoadIdentity(); break;
    case GlOp::PushMatrix: glPushMatrix(); break;
    case GlOp::PopMatrix: glPopMatrix(); break;
    case GlOp::LoadMatrixd: glLoadMatrixd(c.numbers(16)); break;
    case GlOp::MultMatrixd: glMultMatrixd(c.numbers(16)); break;
    case GlOp::MultMatrixf:
        narrow(c.numbers(16), 16, values);
        glMultMatrixf(values);
        break;
    case GlOp::Translated: {
        const double x = c.d(), y = c.d(), z = c.d();
        glTranslated(x, y, z);
        break;
    }
    case GlOp::Translatef: {
        const float x = c.f(), y = c.f(), z = c.f();
        glTranslatef(x, y, z);
        break;
    }
    case GlOp::Rotated: {
        const double a = c.d(), x = c.d(), y = c.d(), z = c.d();
        glRotated(a, x, y, z);
        break;
    }
    case GlOp::Rotatef: {
        const float a = c.f(), x = c.f(), y = c.f(), z = c.f();
        glRotatef(a, x, y, z);
        break;
    }
    case GlOp::Scaled: {
        const double x = c.d(), y = c.d(), z = c.d();
        glScaled(x, y, z);
        break;
    }
    case GlOp::Scalef: {
        const float x = c.f(), y = c.f(), z = c.f();
        glScalef(x, y, z);
        break;
    }
    case GlOp::Materialfv: {
        const GLenum face = c.e(), name = c.e();
        const std::size_t n = glParameterCount(name);
        narrow(c.numbers(n), n, values);
        glMaterialfv(face, name, values);
        break;
    }
    case GlOp::Materialf: {
        const GLenum face = c.e(), name = c.e();
        // The value may be read inside the call, since it is the only one taken from the numbers
        // and both enums are already out.
        glMaterialf(face, name, c.f());
        break;
    }
    case GlOp::Lightfv: {
        const GLenum light = c.e(), name = c.e();
        const std::size_t n = glParameterCount(name);
        narrow(c.numbers(n), n, values);
        glLightfv(light, name, values);
        break;
    }
    case GlOp::Lightf: {
        const GLenum light = c.e(), name = c.e();
        glLightf(light, name, c.f());
        break;
    }
    case GlOp::Enable: glEnable(c.e()); break;
    case GlOp::Disable: glDisable(c.e()); break;
    case GlOp::ShadeModel: glShadeModel(c.e()); break;
    case GlOp::PolygonMode: {
        const GLenum face = c.e(), mode = c.e();
        glPolygonMode(face, mode);
        break;
    }
    case GlOp::Viewport: {
        // Window coordinates are stored as doubles, which hold every 32-bit integer exactly, so
        // the casts give back the recorded values.
        const GLint x = GLint(c.d()), y = GLint(c.d());
        const GLsizei w = GLsizei(c.d()), h = GLsizei(c.d());
        glViewport(x, y, w, h);
        break;
    }
    case GlOp::Clear: glClear(c.e()); break;
    case GlOp::Flush: glFlush(); break;
    case GlOp::DrawArrays: {
        const GLenum mode = c.e();
        const GLint first = GLint(c.d());
        glDrawArrays(mode, first, GLsizei(c.d()));
        break;
    }
    }
}

// How many enums and numbers the call at the cursor takes.
void argumentsOf(GlOp op, const Cursor& c, std::size_t& enums, std::size_t& numbers)
{
    enums = numbers = 0;
    switch (op) {
    case GlOp::Begin:
    case GlOp::MatrixMode:
    case GlOp::Enable:
    case GlOp::Disable:
    case GlOp::ShadeModel:
    case GlOp::Clear: enums = 1; break;
    case GlOp::PolygonMode: enums = 2; break;
    case GlOp::Vertex2f:
    case GlOp::TexCoord2f:
    case GlOp::TexCoord2d: numbers = 2; break;
    case GlOp::Vertex3d:
    case GlOp::Vertex3f:
    case GlOp::Normal3d:
    case GlOp::Normal3f:
    case GlOp::Color3f:
    case GlOp::Translated:
    case GlOp::Translatef:
    case GlOp::Scaled:
    case GlOp::Scalef: numbers = 3; break;
    case GlOp::Rotated:
    case GlOp::Rotatef:
    case GlOp::Viewport: numbers = 4; break;
    case GlOp::LoadMatrixd:
    case GlOp::MultMatrixd:
    case GlOp::MultMatrixf: numbers = 16; break;
    case GlOp::Materialf:
    case GlOp::Lightf:
        enums = 2;
        numbers = 1;
        break;
    case GlOp::Materialfv:
    case GlOp::Lightfv:
        enums = 2;
        // Must run after the op is taken but before its enums are, because the parameter name is
        // the second enum counted from the cursor. For GL_DIFFUSE this gives 2 enums and 4
        // numbers.
        numbers = glParameterCount(c.stream.enums[c.enumAt + 1]);
        break;
    case GlOp::DrawArrays:
        enums = 1;
        numbers = 2;
        break;
    case GlOp::End:
    case GlOp::LoadIdentity:
    case GlOp::PushMatrix:
    case GlOp::PopMatrix:
    case GlOp::Flush: break;
    }
}

// Position, normal and texture coordinate of one buffered vertex.
struct BufferedVertex {
    float position[3], normal[3], texCoord[2];
};

} // namespace

void replay(const GlStream& stream)
{
    // The calls pass through the recording entry points again. The stream must therefore not be
    // the one a live recorder is filling, or it would grow with each call and never be done.
    Cursor cursor{stream};
    while (!cursor.done())
        replayOne(cursor);
}

VertexBufferStream::VertexBufferStream(const GlStream& recorded)
{
    std::vector<BufferedVertex> vertices;
    // OpenGL's own initial normal and texture coordinate, used for vertices that come before the
    // recording sets any.
    BufferedVertex current = {{0, 0, 0}, {0, 0, 1}, {0, 0}};
    bool inRun = false;
    std::size_t runFirst = 0;

    Cursor c{recorded};
    while (!c.done()) {
        const GlOp op = c.next();
        switch (op) {
        case GlOp::Begin:
            inRun = true;
            runFirst = vertices.size();
            // The mode is stored now and the two numbers at glEnd, when the count is known. They
            // still line up, because no other op of a run adds to calls.
            calls.ops.push_back(GlOp::DrawArrays);
            calls.enums.push_back(c.e());
            continue;
        case GlOp::End:
            inRun = false;
            // If the first run has 3 vertices and the second has 4, the second draws with first 3
            // and count 4.
            calls.numbers.push_back(double(runFirst));
            calls.numbers.push_back(double(vertices.size() - runFirst));
            continue;
        case GlOp::Vertex3d:
        case GlOp::Vertex3f:
        case GlOp::Vertex2f:
            // The buffer holds floats, so coordinates recorded as doubles are rounded here. A
            // Vertex2f has only two numbers in the list, so its z is set to 0 without moving the
            // cursor.
            current.position[0] = c.f();
            current.position[1] = c.f();
            current.position[2] = op == GlOp::Vertex2f ? 0 : c.f();
            // The copy takes along whatever normal and texture coordinate are current, which is
            // how one normal serves several vertices.
            vertices.push_back(current);
            continue;
        case GlOp::Normal3d:
        case GlOp::Normal3f:
            for (float& n : current.normal)
                n = c.f();
            continue;
        case GlOp::TexCoord2f:
        case GlOp::TexCoord2d:
            for (float& t : current.texCoord)
                t = c.f();
            continue;
        default: break;
        }
        // Any other call inside a run would have to split it, which a strip cannot take.
        if (inRun) {
            std::fprintf(stderr, "VertexBufferStream: op %d between glBegin and glEnd\n", int(op));
            return;
        }
        std::size_t enums, numbers;
        // The arguments are copied without being interpreted, and the cursor then has to be moved
        // past them by hand.
        argumentsOf(op, c, enums, numbers);
        calls.ops.push_back(op);
        calls.enums.insert(calls.enums.end(), recorded.enums.begin() + c.enumAt,
                           recorded.enums.begin() + c.enumAt + enums);
        calls.numbers.insert(calls.numbers.end(), recorded.numbers.begin() + c.numberAt,
                             recorded.numbers.begin() + c.numberAt + numbers);
        c.enumAt += enums;
        c.numberAt += numbers;
    }

    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(BufferedVertex)), vertices.data(),
                 GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

VertexBufferStream::~VertexBufferStream()
{
    if (buffer)
        glDeleteBuffers(1, &buffer);
}

void VertexBufferStream::draw() const
{
    const GLsizei stride = sizeof(BufferedVertex);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    // With a buffer bound, the pointers are byte offsets into it: position at 0, normal at 12 and
    // texCoord at 24, with 32 bytes from one vertex to the next. The binding is taken when each
    // pointer is set, so the bind has to come first.
    glVertexPointer(3, GL_FLOAT, stride, reinterpret_cast<const void*>(offsetof(BufferedVertex, position)));
    glNormalPointer(GL_FLOAT, stride, reinterpret_cast<const void*>(offsetof(BufferedVertex, normal)));
    glTexCoordPointer(2, GL_FLOAT, stride, reinterpret_cast<const void*>(offsetof(BufferedVertex, texCoord)));
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    replay(calls);
    // Switching the arrays off and unbinding the buffer keeps later drawing from reading these
    // vertices or taking ordinary memory pointers for offsets.
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}
