// The triangles and lines a real draw pass sends to OpenGL, caught on their way and kept per named part of the model.
#ifndef RENDER_MESHCAPTURE_H
#define RENDER_MESHCAPTURE_H

#include <GL/gl.h>

#include <cstdint>
#include <string>
#include <vector>

class ModelerView;

// Column-major, as OpenGL keeps its matrices.
struct Matrix16 {
    double m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

Matrix16 multiplied(const Matrix16& a, const Matrix16& b); // a * b
Matrix16 inverted(const Matrix16& a);                      // identity for a matrix with no inverse

// The front-face material that lighting uses, as OpenGL holds it when a batch begins.
struct MeshMaterial {
    float ambient[4], diffuse[4], specular[4], emission[4];
    float shininess;
};

struct MeshVertex {
    float position[3]; // in the part's own coordinates
    float normal[3];   // unit length, in the part's own coordinates
};

// Triangles three indices each, counter-clockwise seen from the side their
// normals point to (the front, as the files' readers take it); lines two indices each.
struct MeshPrimitive {
    int material = 0;
    bool lines = false;
    std::vector<std::uint32_t> indices;
};

struct MeshPart {
    std::string name;
    int parent = -1;         // index of the enclosing part; -1 at the top
    Matrix16 worldFromPart;  // the modelview matrix where the part began
    Matrix16 parentFromPart; // the same, relative to the enclosing part
    std::vector<MeshVertex> vertices;
    std::vector<MeshPrimitive> primitives;
    bool seenFromBothSides = false; // an open surface; every other part is a shell wound outward

    std::size_t triangleCount() const;
    std::size_t lineCount() const;
};

// A light as the pass left it in OpenGL, in world coordinates.
struct MeshLight {
    int glIndex = 0;          // 0 for GL_LIGHT0
    bool directional = false; // a position with w = 0: position is the direction toward the light
    double position[3] = {0, 0, 0};
    float diffuse[4] = {0, 0, 0, 0}, specular[4] = {0, 0, 0, 0};
    float attenuation[3] = {1, 0, 0}; // constant, linear, quadratic
};

struct MeshCamera {
    Matrix16 worldFromCamera; // looks along its -z with +y up
    double verticalFieldOfViewDegrees = 30;
    double aspectRatio = 1;
    double nearPlane = 1, farPlane = 100;
};

struct MeshModel {
    std::vector<MeshPart> parts; // every part before its children
    std::vector<MeshMaterial> materials;
    std::vector<MeshLight> lights;
    MeshCamera camera;
    std::string poseText;

    std::size_t triangleCount() const;
};

// Runs the view's draw pass once, with its OpenGL context current, and keeps
// every triangle and line it draws, in the parts the model marks. Nothing of the
// pass changes: its calls still go to OpenGL, which only draws no pixels. The
// camera's aspect ratio is the view's width over its height.
void captureDrawPass(ModelerView& view, MeshModel& model);

// What the interposed OpenGL entry points feed while a capture runs (one at a time).
class MeshCapture {
public:
    explicit MeshCapture(MeshModel& model); // needs the context current
    ~MeshCapture();
    MeshCapture(const MeshCapture&) = delete;
    MeshCapture& operator=(const MeshCapture&) = delete;

    static MeshCapture* active;

    void begin(GLenum mode);
    void end();
    void normal(double x, double y, double z);
    void vertex(double x, double y, double z);
    void partBegins(const char* name);
    void partSeenFromBothSides();
    void partEnds();

private:
    int currentPart();
    int materialInForce();
    void addTriangle(MeshPrimitive& primitive, std::uint32_t first, std::uint32_t a, std::uint32_t b, std::uint32_t c);

    MeshModel& model;
    std::vector<int> openParts;
    double currentNormal[3] = {0, 0, 1};
    GLenum batchMode = 0;
    int batchMaterial = 0;
    bool inBatch = false;
    Matrix16 partFromVertex;
    double normalMatrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}; // row-major: the inverse transpose of partFromVertex
    std::vector<MeshVertex> batch;
    std::vector<bool> batchFinite;
};

#endif
