// The exact OpenGL call stream of a draw pass: recorded, replayed, and replayed with its geometry in a vertex buffer.
#ifndef TESTS_SUPPORT_GLSTREAM_H
#define TESTS_SUPPORT_GLSTREAM_H

#include <GL/gl.h>

#include <cstddef>
#include <initializer_list>
#include <vector>

// One op per entry point the program and GLU call while drawing; the suffix
// keeps the argument type, so a replay calls the very entry point with the very
// numbers. Queries (glGet*) change nothing and are not recorded.
enum class GlOp : unsigned char {
    Begin,
    End,
    Vertex3d,
    Vertex3f,
    Vertex2f,
    Normal3d,
    Normal3f,
    TexCoord2f,
    TexCoord2d,
    Color3f,
    MatrixMode,
    LoadIdentity,
    PushMatrix,
    PopMatrix,
    LoadMatrixd,
    MultMatrixd,
    MultMatrixf,
    Translated,
    Translatef,
    Rotated,
    Rotatef,
    Scaled,
    Scalef,
    Materialfv,
    Materialf,
    Lightfv,
    Lightf,
    Enable,
    Disable,
    ShadeModel,
    PolygonMode,
    Viewport,
    Clear,
    Flush,
    DrawArrays, // only in a vertex-buffer stream: mode; first, count
};

// The calls in order; each op takes its enums and its numbers (floats widened,
// which is exact) from the next places of the two lists.
struct GlStream {
    std::vector<GlOp> ops;
    std::vector<GLenum> enums;
    std::vector<double> numbers;

    std::size_t count(GlOp op) const;
};

// Records every call into the stream while it lives; one at a time. With none
// alive each entry point costs one test and branch more than Mesa's own.
class GlStreamRecorder {
public:
    explicit GlStreamRecorder(GlStream& stream);
    ~GlStreamRecorder();
    GlStreamRecorder(const GlStreamRecorder&) = delete;
    GlStreamRecorder& operator=(const GlStreamRecorder&) = delete;

    static GlStream* active;
};

// How many values an fv entry point of glMaterial or glLight reads for the name.
std::size_t glParameterCount(GLenum name);

// For the entry points in GlTrace.cpp: appends the call when a recorder is alive.
inline void recordGlCall(GlOp op, std::initializer_list<GLenum> enums = {}, std::initializer_list<double> numbers = {})
{
    if (GlStream* stream = GlStreamRecorder::active) {
        stream->ops.push_back(op);
        stream->enums.insert(stream->enums.end(), enums);
        stream->numbers.insert(stream->numbers.end(), numbers);
    }
}

template <typename Number>
void recordGlCall(GlOp op, std::initializer_list<GLenum> enums, const Number* values, std::size_t count)
{
    if (GlStream* stream = GlStreamRecorder::active) {
        recordGlCall(op, enums);
        stream->numbers.insert(stream->numbers.end(), values, values + count);
    }
}

// Makes the recorded calls again, through the same entry points.
void replay(const GlStream& stream);

// The same stream with every glBegin ... glEnd run turned into one glDrawArrays
// from a vertex buffer of positions, normals and texture coordinates (as they
// were current at each vertex); every other call stays as it was. Needs a
// current context for as long as it lives.
class VertexBufferStream {
public:
    explicit VertexBufferStream(const GlStream& recorded);
    ~VertexBufferStream();
    VertexBufferStream(const VertexBufferStream&) = delete;
    VertexBufferStream& operator=(const VertexBufferStream&) = delete;

    // False when the stream has a call inside a run that the buffer cannot hold.
    bool ok() const { return buffer != 0; }
    void draw() const;

private:
    GlStream calls;
    GLuint buffer = 0;
};

#endif
