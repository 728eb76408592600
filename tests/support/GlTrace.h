// Records the immediate-mode geometry that the code under test sends to OpenGL.
#ifndef TESTS_SUPPORT_GLTRACE_H
#define TESTS_SUPPORT_GLTRACE_H

#include <GL/gl.h>

#include <cstddef>
#include <vector>

// The gl* entry points below are defined in this test library, so every call
// from the program and from GLU lands here first; each is recorded while a
// GlTrace is active and then forwarded to Mesa.
struct TracedVertex {
    double x, y, z;    // as sent
    double nx, ny, nz; // the current normal when the vertex was sent
    double wx, wy, wz; // transformed by the modelview matrix of its batch
};

// The front-face material that lighting uses for a batch, read at its glBegin.
struct TracedMaterial {
    float ambient[4], diffuse[4], specular[4], emission[4], shininess;
};

struct TracedBatch {
    GLenum mode;          // the glBegin mode
    double modelview[16]; // column-major, read at glBegin
    TracedMaterial front;
    std::vector<TracedVertex> vertices;
};

class GlTrace {
public:
    GlTrace();  // starts recording; one trace at a time
    ~GlTrace(); // stops recording
    GlTrace(const GlTrace&) = delete;
    GlTrace& operator=(const GlTrace&) = delete;

    const std::vector<TracedBatch>& batches() const { return recorded; }
    std::size_t vertexCount() const;
    void clear() { recorded.clear(); }

    static GlTrace* active;
    std::vector<TracedBatch> recorded;
    double normal[3] = {0, 0, 1};
};

#endif
