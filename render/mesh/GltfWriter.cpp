// Writing glTF 2.0: the JSON document, its binary buffer, and the GLB container around both.
#include "render/mesh/GltfWriter.h"

#include "files/GltfPose.h"
#include "render/mesh/MeshAnimation.h"
#include "tarvel/Version.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <utility>

namespace {

// Exact decimal forms: a float widened to double and printed with 17 digits reads back as
// the same float, which is what a checker compares an accessor's bounds with.
void appendNumber(std::string& out, double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", std::isfinite(value) ? value : 0.0);
    out += text;
}

void appendString(std::string& out, const std::string& text)
{
    out += '"';
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += char(c);
            }
        }
    }
    out += '"';
}

// Transforms in single precision, as OpenGL keeps its matrices, each number in the
// fewest digits that read back as the same float: 3.82, not 3.8199999332427979.
void appendFloats(std::string& out, const double* values, int count)
{
    out += '[';
    for (int i = 0; i < count; ++i) {
        if (i)
            out += ',';
        char text[32];
        const float single = std::isfinite(float(values[i])) ? float(values[i]) : 0.0f;
        out.append(text, std::to_chars(text, text + sizeof text, single).ptr);
    }
    out += ']';
}

template <typename Number>
void appendArray(std::string& out, const Number* values, int count)
{
    out += '[';
    for (int i = 0; i < count; ++i) {
        if (i)
            out += ',';
        appendNumber(out, double(values[i]));
    }
    out += ']';
}

struct Quaternion {
    double x = 0, y = 0, z = 0, w = 1;
};

// The rotation of an orthonormal 3x3 (columns of a column-major 4x4), unit length.
Quaternion rotationOf(const double* m)
{
    const double r00 = m[0], r01 = m[4], r02 = m[8];
    const double r10 = m[1], r11 = m[5], r12 = m[9];
    const double r20 = m[2], r21 = m[6], r22 = m[10];
    Quaternion q;
    const double trace = r00 + r11 + r22;
    if (trace > 0) {
        const double s = std::sqrt(trace + 1) * 2;
        q = {(r21 - r12) / s, (r02 - r20) / s, (r10 - r01) / s, s / 4};
    } else if (r00 > r11 && r00 > r22) {
        const double s = std::sqrt(1 + r00 - r11 - r22) * 2;
        q = {s / 4, (r01 + r10) / s, (r02 + r20) / s, (r21 - r12) / s};
    } else if (r11 > r22) {
        const double s = std::sqrt(1 + r11 - r00 - r22) * 2;
        q = {(r01 + r10) / s, s / 4, (r12 + r21) / s, (r02 - r20) / s};
    } else {
        const double s = std::sqrt(1 + r22 - r00 - r11) * 2;
        q = {(r02 + r20) / s, (r12 + r21) / s, s / 4, (r10 - r01) / s};
    }
    const double length = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    if (!(length > 0) || !std::isfinite(length))
        return Quaternion();
    return {q.x / length, q.y / length, q.z / length, q.w / length};
}

double columnLength(const double* m, std::size_t column)
{
    return std::sqrt(m[column * 4] * m[column * 4] + m[column * 4 + 1] * m[column * 4 + 1] +
                     m[column * 4 + 2] * m[column * 4 + 2]);
}

// OpenGL's single-precision matrices leave the model's numbers a few units in the last place
// off: a rotation's columns 0.9999999865 long, an eye 0.74999976 above the seat's middle where
// the model puts it 0.75 above, the cosine of a half turn -4.4e-8. The model places its parts
// to far coarser steps than these, so the file rounds them off and is exact where the model is.
constexpr double kNearlyUnitScale = 1e-6;
constexpr double kTranslationGrid = 1e-6;
constexpr double kLargestGriddedTranslation = 1e9;
constexpr double kNegligibleQuaternionPart = 1e-7;

struct Placement {
    double translation[3];
    Quaternion rotation;
    double scale[3];
};

// Translation, rotation and scale, rounded off as above.
Placement placementOf(const Matrix16& transform)
{
    const double* m = transform.m;
    double scale[3] = {columnLength(m, 0), columnLength(m, 1), columnLength(m, 2)};
    double unit[16];
    std::memcpy(unit, m, sizeof unit);
    for (std::size_t column = 0; column < 3; ++column)
        for (std::size_t row = 0; row < 3; ++row)
            unit[column * 4 + row] = scale[column] > 0 ? m[column * 4 + row] / scale[column] : (row == column);
    const double determinant = unit[0] * (unit[5] * unit[10] - unit[9] * unit[6]) -
        unit[4] * (unit[1] * unit[10] - unit[9] * unit[2]) + unit[8] * (unit[1] * unit[6] - unit[5] * unit[2]);
    if (determinant < 0) {
        scale[0] = -scale[0];
        for (int row = 0; row < 3; ++row)
            unit[row] = -unit[row];
    }
    Placement placement{{m[12], m[13], m[14]}, rotationOf(unit), {scale[0], scale[1], scale[2]}};
    for (double& t : placement.translation)
        if (std::fabs(t) < kLargestGriddedTranslation)
            t = std::nearbyint(t / kTranslationGrid) * kTranslationGrid;
    Quaternion& q = placement.rotation;
    for (double* c : {&q.x, &q.y, &q.z, &q.w})
        if (std::fabs(*c) < kNegligibleQuaternionPart)
            *c = 0;
    for (double& s : placement.scale)
        if (std::fabs(s - 1) < kNearlyUnitScale)
            s = 1;
    return placement;
}

// Translation, rotation and scale, each left out where it is the default; the
// draw pass places parts with translations and rotations only.
void appendTransform(std::string& out, const Matrix16& transform)
{
    const Placement placement = placementOf(transform);
    const double* translation = placement.translation;
    const double* scale = placement.scale;
    if (float(translation[0]) != 0 || float(translation[1]) != 0 || float(translation[2]) != 0) {
        out += ",\"translation\":";
        appendFloats(out, translation, 3);
    }
    const Quaternion q = placement.rotation;
    if (float(q.x) != 0 || float(q.y) != 0 || float(q.z) != 0) {
        const double values[4] = {q.x, q.y, q.z, q.w};
        out += ",\"rotation\":";
        appendFloats(out, values, 4);
    }
    if (scale[0] != 1 || scale[1] != 1 || scale[2] != 1) {
        out += ",\"scale\":";
        appendFloats(out, scale, 3);
    }
}

// A node whose -z is the light's direction of travel, for a directional light.
Matrix16 facingAwayFrom(const double* towardLight)
{
    double z[3] = {towardLight[0], towardLight[1], towardLight[2]};
    double length = std::sqrt(z[0] * z[0] + z[1] * z[1] + z[2] * z[2]);
    Matrix16 r;
    if (!(length > 0))
        return r;
    for (double& c : z)
        c /= length;
    const double helper[3] = {std::fabs(z[1]) < 0.9 ? 0.0 : 1.0, std::fabs(z[1]) < 0.9 ? 1.0 : 0.0, 0};
    double x[3] = {helper[1] * z[2] - helper[2] * z[1], helper[2] * z[0] - helper[0] * z[2],
                   helper[0] * z[1] - helper[1] * z[0]};
    length = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
    for (double& c : x)
        c /= length;
    const double y[3] = {z[1] * x[2] - z[2] * x[1], z[2] * x[0] - z[0] * x[2], z[0] * x[1] - z[1] * x[0]};
    for (int i = 0; i < 3; ++i) {
        r.m[i] = x[i];
        r.m[4 + i] = y[i];
        r.m[8 + i] = z[i];
    }
    return r;
}

// glTF gives a directional light's intensity in lux and a point light's in candela, and Blender's
// importer reads them as such, 683 lumens to the watt: 683 lux is a sun of strength 1 (W/m²), which
// lights a white surface facing it as brightly as OpenGL's light of diffuse 1 does.
constexpr double kLuxOfUnitLight = 683;

// A point light in OpenGL here has no fall-off, a glTF one falls off with the square of the
// distance; at the mean of that square over the model's surface (by area) a point light of this
// many candela per lux gives what OpenGL's gives. 1 when there is no surface.
double meanSquaredDistance(const std::vector<const MeshPart*>& parts, const double* light)
{
    double area = 0, weighted = 0;
    for (const MeshPart* placed : parts) {
        const MeshPart& part = *placed;
        const double* m = part.worldFromPart.m;
        auto world = [m](const float* p, double* out) {
            for (int k = 0; k < 3; ++k)
                out[k] = m[k] * p[0] + m[4 + k] * p[1] + m[8 + k] * p[2] + m[12 + k];
        };
        for (const MeshPrimitive& primitive : part.primitives) {
            if (primitive.lines)
                continue;
            for (std::size_t i = 0; i + 2 < primitive.indices.size(); i += 3) {
                double a[3], b[3], c[3];
                world(part.vertices[primitive.indices[i]].position, a);
                world(part.vertices[primitive.indices[i + 1]].position, b);
                world(part.vertices[primitive.indices[i + 2]].position, c);
                const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
                const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
                const double cross[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                                         u[0] * v[1] - u[1] * v[0]};
                const double triangleArea =
                    std::sqrt(cross[0] * cross[0] + cross[1] * cross[1] + cross[2] * cross[2]) / 2;
                double squared = 0;
                for (int k = 0; k < 3; ++k) {
                    const double d = (a[k] + b[k] + c[k]) / 3 - light[k];
                    squared += d * d;
                }
                if (std::isfinite(triangleArea * squared)) {
                    area += triangleArea;
                    weighted += triangleArea * squared;
                }
            }
        }
    }
    return area > 0 && std::isfinite(weighted / area) && weighted > 0 ? weighted / area : 1;
}

std::string percent(float value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%d%%", int(std::lround(double(value) * 100)));
    return text;
}

void appendBytes(std::vector<unsigned char>& buffer, const void* data, std::size_t size)
{
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    buffer.insert(buffer.end(), bytes, bytes + size);
}

// A corner as the file holds it: its position and normal, by their bits, and a digest of
// where a shape's morph targets take it (0 without targets).
struct Corner {
    std::uint32_t bits[8];
    bool operator==(const Corner& other) const { return std::memcmp(bits, other.bits, sizeof bits) == 0; }
};

struct CornerHash {
    std::size_t operator()(const Corner& corner) const
    {
        std::uint64_t mixed = 0;
        for (const std::uint32_t word : corner.bits)
            mixed = (mixed ^ word) * 0x9E3779B97F4A7C15u;
        return std::size_t(mixed >> 16);
    }
};

// A part's mesh with each distinct corner once: the draw pass sends a corner again for
// every strip, cylinder slice and sphere band that shares it.
struct PackedMesh {
    std::vector<float> positions, normals;
    std::vector<std::vector<float>> targetPositions, targetNormals; // differences from the mesh, a target each
    std::vector<const MeshPrimitive*> primitives; // those that draw anything
    std::vector<int> materials;                   // the file's, for each of them
    std::vector<std::vector<std::uint32_t>> indices;
    std::string bytes; // all of it, the materials and modes too: meshes of the same bytes are one mesh
};

// By their bits, as corners are told apart.
bool sameVertex(const MeshVertex& a, const MeshVertex& b)
{
    std::uint32_t x[6], y[6];
    std::memcpy(x, a.position, sizeof a.position);
    std::memcpy(x + 3, a.normal, sizeof a.normal);
    std::memcpy(y, b.position, sizeof b.position);
    std::memcpy(y + 3, b.normal, sizeof b.normal);
    return std::equal(x, x + 6, y);
}

// Whether vertices i and j go alike through every target.
bool sameInTargets(const std::vector<std::vector<MeshVertex>>* targets, std::size_t i, std::size_t j)
{
    for (std::size_t t = 0; targets && t < targets->size(); ++t)
        if (!sameVertex((*targets)[t][i], (*targets)[t][j]))
            return false;
    return true;
}

// materialOf: the file's material for each of the model's, for this part. With targets (absolute
// shapes of the part's vertices), two corners are one only where every target has them alike too.
PackedMesh packedMesh(const MeshPart& part, const std::vector<int>& materialOf,
                      const std::vector<std::vector<MeshVertex>>* targets = nullptr)
{
    PackedMesh mesh;
    const std::size_t targetCount = targets ? targets->size() : 0;
    mesh.targetPositions.resize(targetCount);
    mesh.targetNormals.resize(targetCount);
    std::vector<std::uint32_t> numberOf(part.vertices.size());
    std::vector<std::size_t> firstOf; // the vertex each corner was made from
    std::unordered_map<Corner, std::uint32_t, CornerHash> numbers;
    numbers.reserve(part.vertices.size());
    for (std::size_t i = 0; i < part.vertices.size(); ++i) {
        const MeshVertex& v = part.vertices[i];
        Corner corner;
        std::memcpy(corner.bits, v.position, sizeof v.position);
        std::memcpy(corner.bits + 3, v.normal, sizeof v.normal);
        std::uint64_t digest = 0;
        for (std::size_t t = 0; t < targetCount; ++t) {
            const MeshVertex& moved = (*targets)[t][i];
            std::uint32_t words[6];
            std::memcpy(words, moved.position, sizeof moved.position);
            std::memcpy(words + 3, moved.normal, sizeof moved.normal);
            for (const std::uint32_t word : words)
                digest = (digest ^ word) * 0x100000001B3u;
        }
        std::memcpy(corner.bits + 6, &digest, sizeof digest);
        const auto found = numbers.emplace(corner, std::uint32_t(firstOf.size()));
        // Corners of the same digest that the targets still take apart (a collision) stay two.
        const bool fresh = found.second || !sameInTargets(targets, firstOf[found.first->second], i);
        numberOf[i] = fresh ? std::uint32_t(firstOf.size()) : found.first->second;
        if (fresh) {
            firstOf.push_back(i);
            mesh.positions.insert(mesh.positions.end(), v.position, v.position + 3);
            mesh.normals.insert(mesh.normals.end(), v.normal, v.normal + 3);
            for (std::size_t t = 0; t < targetCount; ++t)
                for (std::size_t k = 0; k < 3; ++k) {
                    mesh.targetPositions[t].push_back((*targets)[t][i].position[k] - v.position[k]);
                    mesh.targetNormals[t].push_back((*targets)[t][i].normal[k] - v.normal[k]);
                }
        }
    }
    auto appendRaw = [&mesh](const void* data, std::size_t size) {
        mesh.bytes.append(static_cast<const char*>(data), size);
    };
    appendRaw(mesh.positions.data(), mesh.positions.size() * sizeof(float));
    appendRaw(mesh.normals.data(), mesh.normals.size() * sizeof(float));
    for (std::size_t t = 0; t < targetCount; ++t) {
        appendRaw(mesh.targetPositions[t].data(), mesh.targetPositions[t].size() * sizeof(float));
        appendRaw(mesh.targetNormals[t].data(), mesh.targetNormals[t].size() * sizeof(float));
    }
    for (const MeshPrimitive& primitive : part.primitives) {
        // A shape two of whose corners are one (a sphere's triangles at its poles) draws nothing.
        const std::size_t corners = primitive.lines ? 2 : 3;
        std::vector<std::uint32_t> indices;
        indices.reserve(primitive.indices.size());
        for (std::size_t i = 0; i + corners <= primitive.indices.size(); i += corners) {
            const std::uint32_t a = numberOf[primitive.indices[i]], b = numberOf[primitive.indices[i + 1]];
            const std::uint32_t c = numberOf[primitive.indices[i + corners - 1]];
            if (a == b || (corners == 3 && (b == c || c == a)))
                continue;
            indices.push_back(a);
            indices.push_back(b);
            if (corners == 3)
                indices.push_back(c);
        }
        if (indices.empty())
            continue;
        mesh.primitives.push_back(&primitive);
        mesh.materials.push_back(materialOf[std::size_t(primitive.material)]);
        const std::int64_t header[3] = {mesh.materials.back(), primitive.lines, std::int64_t(indices.size())};
        appendRaw(header, sizeof header);
        appendRaw(indices.data(), indices.size() * sizeof(std::uint32_t));
        mesh.indices.push_back(std::move(indices));
    }
    return mesh;
}

// The document and its binary buffer, built together.
class GltfBuilder {
public:
    GltfBuilder(const MeshModel& model, const MeshAnimation* animation) : model(model), animation(animation) {}
    void build(bool embedBuffer);

    std::string json;
    std::vector<unsigned char> buffer;

private:
    int addAccessor(const void* data, std::size_t size, int componentType, std::size_t count, const char* type,
                    int target, const float* minimum = nullptr, const float* maximum = nullptr, int components = 3);
    void chooseMaterials();
    // The part's mesh, or one of its shapes' with that shape's morph targets; -1 when it draws nothing.
    int addMesh(const MeshPart& part, const PartShape* shape);
    void addChannels(int node, const std::vector<Matrix16>& placements);
    void addChannel(int node, const char* path, const std::vector<float>& values, bool step);
    std::string materialsText() const;

    const MeshModel& model;
    const MeshAnimation* animation;
    std::string accessors, bufferViews, meshes, nodes, channels, samplers;
    int accessorCount = 0, meshCount = 0, samplerCount = 0, timeAccessor = -1;
    std::unordered_map<std::string, int> meshOfBytes;
    // The file's materials: the model's, in its order, then a two-sided copy of each that both
    // a surface seen from both sides and a closed shell use. By part kind, the file's material
    // for each of the model's.
    std::vector<int> sourceOf;
    std::vector<bool> doubleSided;
    std::vector<int> oneSidedMaterial, twoSidedMaterial;
};

// A viewer that culls back faces shows a closed shell whole and an open surface from its front
// only: the open surfaces' materials are doubleSided.
void GltfBuilder::chooseMaterials()
{
    const std::size_t count = model.materials.size();
    std::vector<bool> usedOneSided(count, false), usedTwoSided(count, false);
    const auto use = [&](const MeshPart& part) {
        for (const MeshPrimitive& primitive : part.primitives)
            if (!primitive.indices.empty())
                (part.seenFromBothSides ? usedTwoSided : usedOneSided)[std::size_t(primitive.material)] = true;
    };
    for (std::size_t i = 0; i < model.parts.size(); ++i) {
        if (!animation)
            use(model.parts[i]);
        else
            for (const PartShape& shape : animation->parts[i].shapes)
                use(shape.mesh);
    }
    for (std::size_t i = 0; i < count; ++i) {
        sourceOf.push_back(int(i));
        doubleSided.push_back(usedTwoSided[i] && !usedOneSided[i]);
        oneSidedMaterial.push_back(int(i));
        twoSidedMaterial.push_back(int(i));
    }
    for (std::size_t i = 0; i < count; ++i)
        if (usedTwoSided[i] && usedOneSided[i]) {
            twoSidedMaterial[i] = int(sourceOf.size());
            sourceOf.push_back(int(i));
            doubleSided.push_back(true);
        }
}

int GltfBuilder::addAccessor(const void* data, std::size_t size, int componentType, std::size_t count, const char* type,
                             int target, const float* minimum, const float* maximum, int components)
{
    const std::size_t offset = buffer.size();
    appendBytes(buffer, data, size);
    // Every view starts on four bytes, as the floats after a view of 16-bit indices must.
    while (buffer.size() % 4)
        buffer.push_back(0);
    if (!bufferViews.empty())
        bufferViews += ',';
    bufferViews += "{\"buffer\":0,\"byteOffset\":" + std::to_string(offset) + ",\"byteLength\":" + std::to_string(size);
    // An animation's keys are no vertex data: their views name no target.
    if (target)
        bufferViews += ",\"target\":" + std::to_string(target);
    bufferViews += '}';
    if (!accessors.empty())
        accessors += ',';
    accessors += "{\"bufferView\":" + std::to_string(accessorCount) +
        ",\"componentType\":" + std::to_string(componentType) + ",\"count\":" + std::to_string(count) + ",\"type\":\"" +
        type + "\"";
    if (minimum && maximum) {
        accessors += ",\"min\":";
        appendArray(accessors, minimum, components);
        accessors += ",\"max\":";
        appendArray(accessors, maximum, components);
    }
    accessors += '}';
    return accessorCount++;
}

constexpr int kFloat = 5126, kUnsignedInt = 5125, kUnsignedShort = 5123;
constexpr int kArrayBuffer = 34962, kElementArrayBuffer = 34963;
// 65535 is the 16-bit primitive restart value, which no index may take.
constexpr std::size_t kMostShortIndexedVertices = 65535;

int GltfBuilder::addMesh(const MeshPart& part, const PartShape* shape)
{
    const MeshPart& geometry = shape ? shape->mesh : part;
    const std::vector<std::vector<MeshVertex>>* targets = shape && !shape->targets.empty() ? &shape->targets : nullptr;
    PackedMesh mesh =
        packedMesh(geometry, geometry.seenFromBothSides ? twoSidedMaterial : oneSidedMaterial, targets);
    if (mesh.primitives.empty() || mesh.positions.empty())
        return -1;
    const auto known = meshOfBytes.find(mesh.bytes);
    if (known != meshOfBytes.end())
        return known->second;

    const std::size_t n = mesh.positions.size() / 3;
    const auto bounds = [n](const std::vector<float>& positions, float* lo, float* hi) {
        for (std::size_t k = 0; k < 3; ++k)
            lo[k] = hi[k] = positions[k];
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t k = 0; k < 3; ++k) {
                const float p = positions[i * 3 + k];
                lo[k] = p < lo[k] ? p : lo[k];
                hi[k] = p > hi[k] ? p : hi[k];
            }
    };
    float lo[3], hi[3];
    bounds(mesh.positions, lo, hi);
    const int positionAccessor = addAccessor(mesh.positions.data(), mesh.positions.size() * sizeof(float), kFloat, n,
                                             "VEC3", kArrayBuffer, lo, hi);
    const int normalAccessor =
        addAccessor(mesh.normals.data(), mesh.normals.size() * sizeof(float), kFloat, n, "VEC3", kArrayBuffer);
    // The targets, as morph targets are, by their differences from the mesh.
    std::string targetText;
    for (std::size_t t = 0; t < mesh.targetPositions.size(); ++t) {
        bounds(mesh.targetPositions[t], lo, hi);
        const int p = addAccessor(mesh.targetPositions[t].data(), mesh.targetPositions[t].size() * sizeof(float), kFloat,
                                  n, "VEC3", kArrayBuffer, lo, hi);
        const int q = addAccessor(mesh.targetNormals[t].data(), mesh.targetNormals[t].size() * sizeof(float), kFloat, n,
                                  "VEC3", kArrayBuffer);
        targetText += (t ? ",{\"POSITION\":" : "{\"POSITION\":") + std::to_string(p) + ",\"NORMAL\":" +
            std::to_string(q) + "}";
    }

    std::string primitives;
    const bool shortIndices = n <= kMostShortIndexedVertices;
    for (std::size_t p = 0; p < mesh.primitives.size(); ++p) {
        const MeshPrimitive& primitive = *mesh.primitives[p];
        const std::vector<std::uint32_t>& indices = mesh.indices[p];
        int indexAccessor = 0;
        if (shortIndices) {
            const std::vector<std::uint16_t> narrow(indices.begin(), indices.end());
            indexAccessor = addAccessor(narrow.data(), narrow.size() * sizeof(std::uint16_t), kUnsignedShort,
                                        narrow.size(), "SCALAR", kElementArrayBuffer);
        } else {
            indexAccessor = addAccessor(indices.data(), indices.size() * sizeof(std::uint32_t), kUnsignedInt,
                                        indices.size(), "SCALAR", kElementArrayBuffer);
        }
        if (!primitives.empty())
            primitives += ',';
        primitives += "{\"attributes\":{\"POSITION\":" + std::to_string(positionAccessor) +
            ",\"NORMAL\":" + std::to_string(normalAccessor) + "},\"indices\":" + std::to_string(indexAccessor) +
            ",\"material\":" + std::to_string(mesh.materials[p]) + ",\"mode\":" + (primitive.lines ? "1" : "4");
        if (!targetText.empty())
            primitives += ",\"targets\":[" + targetText + "]";
        primitives += '}';
    }
    if (!meshes.empty())
        meshes += ',';
    meshes += "{\"name\":";
    appendString(meshes, part.name);
    meshes += ",\"primitives\":[" + primitives + "]";
    if (targets) {
        // The first frame's weights, and each target named by the frame it shows, as Blender names shape keys.
        meshes += ",\"weights\":";
        appendArray(meshes, shape->weights.data(), int(targets->size()));
        meshes += ",\"extras\":{\"targetNames\":[";
        for (std::size_t t = 0; t < targets->size(); ++t) {
            meshes += t ? "," : "";
            appendString(meshes, "frame " + std::to_string(shape->targetFrames[t]));
        }
        meshes += "]}";
    }
    meshes += '}';
    meshOfBytes.emplace(std::move(mesh.bytes), meshCount);
    return meshCount++;
}

// One sampler a channel, all on the one input of the frames' times.
void GltfBuilder::addChannel(int node, const char* path, const std::vector<float>& values, bool step)
{
    const std::size_t frames = std::size_t(animation->frames);
    if (timeAccessor < 0) {
        std::vector<float> times(frames);
        for (std::size_t f = 0; f < frames; ++f)
            times[f] = float(double(f) / animation->framesPerSecond);
        timeAccessor =
            addAccessor(times.data(), frames * sizeof(float), kFloat, frames, "SCALAR", 0, &times.front(), &times.back(), 1);
    }
    // Weights are scalars, as many a key as the mesh has targets; the placements vectors, one a key.
    const bool weights = std::strcmp(path, "weights") == 0;
    const std::size_t each = values.size() / frames;
    const char* type = weights ? "SCALAR" : each == 4 ? "VEC4" : "VEC3";
    const int output =
        addAccessor(values.data(), values.size() * sizeof(float), kFloat, weights ? values.size() : frames, type, 0);
    if (!samplers.empty()) {
        samplers += ',';
        channels += ',';
    }
    samplers += "{\"input\":" + std::to_string(timeAccessor) + ",\"output\":" + std::to_string(output) +
        ",\"interpolation\":\"" + (step ? "STEP" : "LINEAR") + "\"}";
    channels += "{\"sampler\":" + std::to_string(samplerCount++) + ",\"target\":{\"node\":" + std::to_string(node) +
        ",\"path\":\"" + path + "\"}}";
}

// The paths of the node's placement that change from frame to frame, beyond what single precision keeps.
void GltfBuilder::addChannels(int node, const std::vector<Matrix16>& placements)
{
    const std::size_t frames = placements.size();
    std::vector<float> translations(frames * 3), rotations(frames * 4), scales(frames * 3);
    bool moves = false, turns = false, grows = false;
    Placement first = placementOf(placements[0]);
    Quaternion previous = first.rotation;
    for (std::size_t f = 0; f < frames; ++f) {
        const Placement p = placementOf(placements[f]);
        Quaternion q = p.rotation;
        // The same turn as the one before, the shorter way round from it, so that the blend between keys is.
        if (q.x * previous.x + q.y * previous.y + q.z * previous.z + q.w * previous.w < 0)
            q = {-q.x, -q.y, -q.z, -q.w};
        previous = q;
        const double r[4] = {q.x, q.y, q.z, q.w};
        const double r0[4] = {first.rotation.x, first.rotation.y, first.rotation.z, first.rotation.w};
        for (std::size_t k = 0; k < 3; ++k) {
            translations[f * 3 + k] = float(p.translation[k]);
            scales[f * 3 + k] = float(p.scale[k]);
            moves = moves ||
                std::fabs(p.translation[k] - first.translation[k]) > 1e-6 * (1 + std::fabs(first.translation[k]));
            grows = grows || std::fabs(p.scale[k] - first.scale[k]) > 1e-6 * (1 + std::fabs(first.scale[k]));
        }
        for (std::size_t k = 0; k < 4; ++k) {
            rotations[f * 4 + k] = float(r[k]);
            turns = turns || std::fabs(r[k] - r0[k]) > 1e-6;
        }
    }
    if (moves)
        addChannel(node, "translation", translations, false);
    if (turns) {
        // Unit length in single precision, as a checker measures it.
        for (std::size_t f = 0; f < frames; ++f) {
            float* q = &rotations[f * 4];
            const double length = std::sqrt(double(q[0]) * q[0] + double(q[1]) * q[1] + double(q[2]) * q[2] +
                                            double(q[3]) * q[3]);
            for (int k = 0; k < 4; ++k)
                q[k] = float(q[k] / length);
        }
        addChannel(node, "rotation", rotations, false);
    }
    if (grows)
        addChannel(node, "scale", scales, false);
}

// Where a light's node sits: at a point light, or turned to shine along a directional light.
Matrix16 lightPlacement(bool directional, const double* position)
{
    Matrix16 placement;
    if (directional)
        return facingAwayFrom(position);
    for (int k = 0; k < 3; ++k)
        placement.m[12 + k] = position[k];
    return placement;
}

void appendBase64(std::string& out, const std::vector<unsigned char>& bytes);

std::string GltfBuilder::materialsText() const
{
    std::string materials;
    for (std::size_t k = 0; k < sourceOf.size(); ++k) {
        const int i = sourceOf[k];
        const MeshMaterial& m = model.materials[std::size_t(i)];
        const double shininess = m.shininess > 0 ? double(m.shininess) : 0.0;
        const double roughness = std::pow(2 / (shininess + 2), 0.25);
        float base[4] = {m.diffuse[0], m.diffuse[1], m.diffuse[2], 1};
        float specularColour[3];
        for (int c = 0; c < 3; ++c) {
            base[c] = std::clamp(base[c], 0.0f, 1.0f);
            specularColour[c] = std::max(m.specular[c], 0.0f);
        }
        if (k)
            materials += ',';
        materials += "{\"name\":";
        appendString(materials, materialName(model, i) + (int(k) != i ? " two-sided" : ""));
        if (doubleSided[k])
            materials += ",\"doubleSided\":true";
        materials += ",\"pbrMetallicRoughness\":{\"baseColorFactor\":";
        appendArray(materials, base, 4);
        materials += ",\"metallicFactor\":0,\"roughnessFactor\":";
        appendNumber(materials, roughness);
        materials += "},\"extensions\":{\"KHR_materials_specular\":{\"specularColorFactor\":";
        appendArray(materials, specularColour, 3);
        materials += "}},\"extras\":{\"ambient\":";
        appendArray(materials, m.ambient, 4);
        materials += ",\"diffuse\":";
        appendArray(materials, m.diffuse, 4);
        materials += ",\"specular\":";
        appendArray(materials, m.specular, 4);
        materials += ",\"emission\":";
        appendArray(materials, m.emission, 4);
        materials += ",\"shininess\":";
        appendNumber(materials, double(m.shininess));
        materials += "}}";
    }
    return materials;
}

void GltfBuilder::build(bool embedBuffer)
{
    const std::size_t partCount = model.parts.size();
    // The buffer's whole size at once: grown as it fills, it would be copied as often as it doubled.
    std::size_t bufferSize = 0;
    const auto sizeOf = [&](const MeshPart& part, std::size_t targets) {
        bufferSize += part.vertices.size() * 2 * 3 * sizeof(float) * (1 + targets);
        for (const MeshPrimitive& primitive : part.primitives)
            bufferSize += primitive.indices.size() * sizeof(std::uint32_t) + 3;
    };
    for (std::size_t i = 0; i < partCount; ++i) {
        if (!animation)
            sizeOf(model.parts[i], 0);
        else
            for (const PartShape& shape : animation->parts[i].shapes)
                sizeOf(shape.mesh, shape.targets.size());
    }
    buffer.reserve(bufferSize);
    chooseMaterials();
    std::vector<std::vector<int>> children(partCount);
    std::vector<int> roots;
    for (std::size_t i = 0; i < partCount; ++i) {
        const int parent = model.parts[i].parent;
        if (parent >= 0)
            children[std::size_t(parent)].push_back(int(i));
        else
            roots.push_back(int(i));
    }
    // A part whose vertex layout changes holds a node for each layout, after the camera and the lights.
    int nextShapeNode = int(partCount + 1 + model.lights.size());
    std::vector<int> firstShapeNode(partCount, -1);
    for (std::size_t i = 0; animation && i < partCount; ++i)
        if (animation->parts[i].shapes.size() > 1) {
            firstShapeNode[i] = nextShapeNode;
            for (std::size_t k = 0; k < animation->parts[i].shapes.size(); ++k)
                children[i].push_back(nextShapeNode++);
        }

    std::string shapeNodes;
    // The pose in the scene's extras and in each top part's: Blender makes them custom properties
    // of its scene and of the part's object, and writes them back on export.
    std::string poseExtras = ",\"extras\":{";
    appendString(poseExtras, kGltfPoseKey);
    poseExtras += ':';
    appendString(poseExtras, model.poseText);
    // The scene's holds every key's pose too, the first of them the one above.
    std::string sceneExtras = poseExtras;
    if (animation) {
        sceneExtras += ',';
        appendString(sceneExtras, kGltfKeyPosesKey);
        sceneExtras += ":[";
        for (std::size_t k = 0; k < animation->keyPoses.size(); ++k) {
            sceneExtras += k ? "," : "";
            appendString(sceneExtras, animation->keyPoses[k]);
        }
        sceneExtras += ']';
    }
    poseExtras += '}';
    sceneExtras += '}';

    for (std::size_t i = 0; i < partCount; ++i) {
        const MeshPart& part = model.parts[i];
        const PartTrack* track = animation ? &animation->parts[i] : nullptr;
        const int meshIndex = !track                    ? addMesh(part, nullptr)
            : track->shapes.size() == 1 ? addMesh(part, &track->shapes[0])
                                        : -1;
        if (i)
            nodes += ',';
        nodes += "{\"name\":";
        appendString(nodes, part.name);
        if (part.parent < 0)
            nodes += poseExtras;
        appendTransform(nodes, part.parentFromPart);
        if (meshIndex >= 0)
            nodes += ",\"mesh\":" + std::to_string(meshIndex);
        if (!children[i].empty()) {
            nodes += ",\"children\":[";
            for (std::size_t k = 0; k < children[i].size(); ++k)
                nodes += (k ? "," : "") + std::to_string(children[i][k]);
            nodes += ']';
        }
        nodes += '}';
        if (!track)
            continue;
        addChannels(int(i), track->parentFromPart);
        if (meshIndex >= 0 && !track->shapes[0].targets.empty())
            addChannel(int(i), "weights", track->shapes[0].weights, false);
        // Each layout shown, at scale 1, in the frames that have it, and at scale 0 in the others.
        for (std::size_t k = 0; firstShapeNode[i] >= 0 && k < track->shapes.size(); ++k) {
            const PartShape& shape = track->shapes[k];
            const int node = firstShapeNode[i] + int(k);
            const int shapeMesh = addMesh(part, &shape);
            shapeNodes += ",{\"name\":";
            appendString(shapeNodes, part.name + " shape " + std::to_string(k + 1));
            if (track->shapeOfFrame[0] != int(k))
                shapeNodes += ",\"scale\":[0,0,0]";
            if (shapeMesh >= 0)
                shapeNodes += ",\"mesh\":" + std::to_string(shapeMesh);
            shapeNodes += '}';
            std::vector<float> shown(std::size_t(animation->frames) * 3);
            for (std::size_t f = 0; f < std::size_t(animation->frames); ++f)
                shown[f * 3] = shown[f * 3 + 1] = shown[f * 3 + 2] = track->shapeOfFrame[f] == int(k) ? 1.0f : 0.0f;
            addChannel(node, "scale", shown, true);
            if (shapeMesh >= 0 && !shape.targets.empty())
                addChannel(node, "weights", shape.weights, false);
        }
    }

    // The camera and the lights, at the top of the scene.
    int nextNode = int(partCount);
    if (!nodes.empty())
        nodes += ',';
    nodes += "{\"name\":\"camera\",\"camera\":0";
    appendTransform(nodes, model.camera.worldFromCamera);
    nodes += '}';
    if (animation)
        addChannels(nextNode, animation->worldFromCamera);
    roots.push_back(nextNode++);

    // The surface a point light's intensity is measured over: the first frame's, since glTF
    // animates no intensity.
    std::vector<const MeshPart*> firstFrame;
    firstFrame.reserve(partCount);
    for (std::size_t i = 0; i < partCount; ++i)
        firstFrame.push_back(animation ? &animation->parts[i].shapes.front().mesh : &model.parts[i]);
    std::string lights;
    for (std::size_t i = 0; i < model.lights.size(); ++i) {
        const MeshLight& light = model.lights[i];
        // "point light", "directional light"; numbered by their OpenGL light only when a kind comes twice.
        int sameKind = 0;
        for (const MeshLight& other : model.lights)
            sameKind += other.directional == light.directional;
        std::string name = light.directional ? "directional light" : "point light";
        if (sameKind > 1)
            name += " " + std::to_string(light.glIndex);
        nodes += ",{\"name\":";
        appendString(nodes, name);
        appendTransform(nodes, lightPlacement(light.directional, light.position));
        nodes += ",\"extensions\":{\"KHR_lights_punctual\":{\"light\":" + std::to_string(i) + "}}}";
        if (animation) {
            std::vector<Matrix16> placements;
            for (const std::vector<double>& positions : animation->lights)
                placements.push_back(lightPlacement(light.directional, &positions[i * 3]));
            addChannels(nextNode, placements);
        }
        roots.push_back(nextNode++);

        float colour[3];
        for (int k = 0; k < 3; ++k)
            colour[k] = std::clamp(light.diffuse[k], 0.0f, 1.0f);
        if (i)
            lights += ',';
        lights += "{\"name\":";
        appendString(lights, name);
        lights += std::string(",\"type\":\"") + (light.directional ? "directional" : "point") + "\",\"color\":";
        appendArray(lights, colour, 3);
        lights += ",\"intensity\":";
        appendNumber(lights, light.directional ? kLuxOfUnitLight
                                                : kLuxOfUnitLight * meanSquaredDistance(firstFrame, light.position));
        lights += ",\"extras\":{\"diffuse\":";
        appendArray(lights, light.diffuse, 4);
        lights += ",\"specular\":";
        appendArray(lights, light.specular, 4);
        lights += ",\"attenuation\":";
        appendArray(lights, light.attenuation, 3);
        lights += "}}";
    }

    nodes += shapeNodes;
    const std::string materials = materialsText();

    const MeshCamera& camera = model.camera;
    json = "{\"asset\":{\"version\":\"2.0\",\"generator\":\"tarvel-render " TARVEL_VERSION "\"}";
    json += ",\"extensionsUsed\":[\"KHR_lights_punctual\"";
    if (!materials.empty())
        json += ",\"KHR_materials_specular\"";
    json += "],\"scene\":0,\"scenes\":[{\"name\":\"unicycle\",\"nodes\":[";
    for (std::size_t k = 0; k < roots.size(); ++k)
        json += (k ? "," : "") + std::to_string(roots[k]);
    json += "]" + sceneExtras + "}],\"nodes\":[" + nodes + "]";
    json += ",\"cameras\":[{\"name\":\"view\",\"type\":\"perspective\",\"perspective\":{\"yfov\":";
    appendNumber(json, camera.verticalFieldOfViewDegrees * M_PI / 180);
    json += ",\"aspectRatio\":";
    appendNumber(json, camera.aspectRatio);
    json += ",\"znear\":";
    appendNumber(json, camera.nearPlane);
    json += ",\"zfar\":";
    appendNumber(json, camera.farPlane);
    json += "}}]";
    if (!channels.empty()) {
        json += ",\"animations\":[{\"name\":\"motion\",\"channels\":[" + channels + "],\"samplers\":[" + samplers +
            "],\"extras\":{\"frames\":" + std::to_string(animation->frames) + ",\"framesPerSecond\":";
        appendNumber(json, animation->framesPerSecond);
        json += "}}]";
    }
    if (meshCount > 0)
        json += ",\"meshes\":[" + meshes + "]";
    if (accessorCount > 0)
        json += ",\"accessors\":[" + accessors + "],\"bufferViews\":[" + bufferViews + "]";
    if (!materials.empty())
        json += ",\"materials\":[" + materials + "]";
    if (!buffer.empty()) {
        json += ",\"buffers\":[{\"byteLength\":" + std::to_string(buffer.size());
        if (embedBuffer) {
            json += ",\"uri\":\"data:application/octet-stream;base64,";
            appendBase64(json, buffer);
            json += '"';
        }
        json += "}]";
    }
    json += ",\"extensions\":{\"KHR_lights_punctual\":{\"lights\":[" + lights + "]}}}";
}

void appendBase64(std::string& out, const std::vector<unsigned char>& bytes)
{
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    out.reserve(out.size() + (bytes.size() + 2) / 3 * 4 + 4096);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = unsigned(bytes[i]) << 16 | unsigned(bytes[i + 1]) << 8 | bytes[i + 2];
        out += digits[v >> 18];
        out += digits[(v >> 12) & 63];
        out += digits[(v >> 6) & 63];
        out += digits[v & 63];
    }
    if (i < bytes.size()) {
        const bool two = i + 1 < bytes.size();
        const unsigned v = unsigned(bytes[i]) << 16 | (two ? unsigned(bytes[i + 1]) << 8 : 0u);
        out += digits[v >> 18];
        out += digits[(v >> 12) & 63];
        out += two ? digits[(v >> 6) & 63] : '=';
        out += '=';
    }
}

void appendWord(std::vector<unsigned char>& out, std::uint32_t value)
{
    for (int k = 0; k < 4; ++k)
        out.push_back((unsigned char)(value >> (8 * k)));
}

} // namespace

std::string materialName(const MeshModel& model, int material)
{
    const MeshMaterial& m = model.materials[std::size_t(material)];
    std::string colour;
    if (m.diffuse[0] == m.diffuse[1] && m.diffuse[1] == m.diffuse[2]) {
        colour = m.diffuse[0] >= 1 ? "white" : m.diffuse[0] <= 0 ? "black" : "grey " + percent(m.diffuse[0]);
    } else {
        colour = "red " + percent(m.diffuse[0]) + " green " + percent(m.diffuse[1]) + " blue " + percent(m.diffuse[2]);
    }
    const bool glossy = m.specular[0] > 0 || m.specular[1] > 0 || m.specular[2] > 0;
    std::string name = colour + (glossy ? " glossy" : " matte");
    // Materials that differ only where the name does not look (the ambient colour, say) are numbered.
    int same = 0;
    for (int i = 0; i < material; ++i) {
        const MeshMaterial& other = model.materials[std::size_t(i)];
        const bool otherGlossy = other.specular[0] > 0 || other.specular[1] > 0 || other.specular[2] > 0;
        const bool sameDiffuse =
            other.diffuse[0] == m.diffuse[0] && other.diffuse[1] == m.diffuse[1] && other.diffuse[2] == m.diffuse[2];
        if (sameDiffuse && otherGlossy == glossy)
            ++same;
    }
    return same ? name + " " + std::to_string(same + 1) : name;
}

std::vector<unsigned char> glbBytes(const MeshModel& model, const MeshAnimation* animation)
{
    GltfBuilder builder(model, animation);
    builder.build(false);
    std::string& json = builder.json;
    while (json.size() % 4)
        json += ' ';
    std::vector<unsigned char>& bin = builder.buffer;
    while (bin.size() % 4)
        bin.push_back(0);

    std::vector<unsigned char> out;
    const std::size_t total = 12 + 8 + json.size() + (bin.empty() ? 0 : 8 + bin.size());
    out.reserve(total);
    appendWord(out, 0x46546C67); // "glTF"
    appendWord(out, 2);
    appendWord(out, std::uint32_t(total));
    appendWord(out, std::uint32_t(json.size()));
    appendWord(out, 0x4E4F534A); // "JSON"
    appendBytes(out, json.data(), json.size());
    if (!bin.empty()) {
        appendWord(out, std::uint32_t(bin.size()));
        appendWord(out, 0x004E4942); // "BIN\0"
        appendBytes(out, bin.data(), bin.size());
    }
    return out;
}

std::string gltfText(const MeshModel& model, const MeshAnimation* animation)
{
    GltfBuilder builder(model, animation);
    builder.build(true);
    builder.json += '\n';
    return std::move(builder.json);
}
