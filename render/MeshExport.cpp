// Writing the captured model: OBJ and its material library, STL, and the safe save of every mesh file.
#include "render/MeshExport.h"

#include "files/SafeSave.h"
#include "render/GltfWriter.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Builds a mesh file's contents entirely in memory, then puts them in place through a safe save.
// saveMeshFile picks the builder by format and opens files only once the contents are ready. For
// OBJ and STL, points go from a part's own coordinates to world coordinates in double precision
// and are narrowed to float when written. OBJ shares positions and normals by number across all
// parts, while STL repeats each triangle's corners and works out a face normal, ignoring the
// vertex normals.
struct Point {
    double x, y, z;
};

// The matrix is stored column by column as in OpenGL, with the translation in m[12] to m[14]:
// moving by (0, 2, 0) takes (1, 0, 0) to (1, 2, 0). The bottom row is ignored, so only affine
// matrices are right here.
Point transformed(const Matrix16& t, const float* p)
{
    const double* m = t.m;
    return {m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12], m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13],
            m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14]};
}

// By the inverse transpose, then unit length.
Point transformedNormal(const Matrix16& inverse, const float* n)
{
    // The indices run along the columns, which transposes the inverse, and the translation is left
    // out. With x stretched by 2, a normal along (1, 1, 0) turns to (1, 2, 0), still at right
    // angles to the stretched surface.
    const double* m = inverse.m;
    Point r = {m[0] * n[0] + m[1] * n[1] + m[2] * n[2], m[4] * n[0] + m[5] * n[1] + m[6] * n[2],
               m[8] * n[0] + m[9] * n[1] + m[10] * n[2]};
    const double length = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z);
    // A zero normal stays zero instead of becoming NaN by division.
    if (length > 0)
        r = {r.x / length, r.y / length, r.z / length};
    return r;
}

// Blanks separate words in OBJ and MTL lines, so "spoke 1" becomes "spoke_1". Material names must
// pass through here both where they are defined and where they are used, or they no longer match.
std::string objName(std::string name)
{
    for (char& c : name)
        if (c == ' ' || c == '\t')
            c = '_';
    return name;
}

void appendLine(std::string& out, const char* format, double a, double b, double c)
{
    char line[128];
    std::snprintf(line, sizeof line, format, a, b, c);
    out += line;
}

void appendFloat(std::vector<unsigned char>& out, float value)
{
    // Copied in the machine's own byte order; binary STL is little-endian, so the machine must be
    // too.
    unsigned char bytes[4];
    std::memcpy(bytes, &value, 4);
    out.insert(out.end(), bytes, bytes + 4);
}

bool put(SafeSave& save, const void* data, std::size_t size)
{
    return std::fwrite(data, 1, size, save.stream()) == size;
}

// The save's reason names the file it writes, which for a link is the file linked to.
std::string saveError(const std::string& path, const std::string& reason)
{
    if (reason.compare(0, path.size() + 1, path + ":") == 0)
        return reason;
    return path + ": " + reason;
}

} // namespace

namespace {

// Shortest forms that read back as the same single-precision numbers: most of an OBJ is
// numbers, and printf's formatting of them would cost more than the draw pass.
void appendNumbers(std::string& out, const char* tag, float a, float b, float c, int digits = 0)
{
    char line[96];
    char* at = line;
    // The eight bytes held back from to_chars leave room for the blanks and the newline, which are
    // stored without a check. Tags must stay short for the same reason.
    char* const end = line + sizeof line - 8;
    for (const char* t = tag; *t; ++t)
        *at++ = *t;
    for (const float value : {a, b, c}) {
        *at++ = ' ';
        // Infinity and NaN would come out as words, not numbers. Writing 0 keeps the line, and
        // with it the numbering of later lines.
        const float finite = std::isfinite(value) ? value : 0.0f;
        // With digits 0 a third is written as 0.33333334, with digits 6 as 0.333333.
        at = digits > 0 ? std::to_chars(at, end, finite, std::chars_format::general, digits).ptr
                        : std::to_chars(at, end, finite).ptr;
    }
    *at++ = '\n';
    out.append(line, at);
}

// "f a//n b//m c//k" (each corner's position and normal) or "l a b".
void appendElement(std::string& out, bool lines, const std::size_t* positions, const std::size_t* normals)
{
    // Room for three corners of twenty digits twice; the bound keeps space for the separators.
    char line[160];
    char* at = line;
    char* const end = line + sizeof line - 8;
    *at++ = lines ? 'l' : 'f';
    // Gives "f 1//1 2//1 3//1" for a triangle with one shared normal, the empty middle field being
    // the texture coordinate, and "l 1 2" for a line, whose normals are not read.
    for (int k = 0; k < (lines ? 2 : 3); ++k) {
        *at++ = ' ';
        at = std::to_chars(at, end, positions[k]).ptr;
        if (!lines) {
            *at++ = '/';
            *at++ = '/';
            at = std::to_chars(at, end, normals[k]).ptr;
        }
    }
    *at++ = '\n';
    out.append(line, at);
}

// Three numbers as written, by their bits: neighbouring strips share their edge's
// positions, and many corners share a normal, so each is written once. An open-addressed
// table: one allocation, where a node per entry would cost more than the writing.
class TripleNumbers {
public:
    explicit TripleNumbers(std::size_t most)
    {
        // At least twice as many slots as entries, so a search always meets an empty one: 100
        // entries get 256 slots. The table never grows, so `most` must be a true upper bound. A
        // power of two lets the mask stand in for a remainder.
        std::size_t size = 16;
        while (size < most * 2)
            size *= 2;
        slots.assign(size, Slot());
        mask = size - 1;
    }

    // The triple's number, from 1, and whether it is new.
    std::size_t numberOf(const float* value, bool& isNew)
    {
        std::uint32_t bits[3];
        // Comparing bits keeps 0 and -0 apart and lets a NaN match itself, which comparing floats
        // would not.
        std::memcpy(bits, value, sizeof bits);
        std::size_t at = (std::size_t(bits[0]) * 0x9E3779B1u ^ std::size_t(bits[1]) * 0x85EBCA77u ^
                          std::size_t(bits[2]) * 0xC2B2AE3Du) &
            mask;
        // Entries are never removed, so the first empty slot proves the triple is new.
        while (slots[at].number != 0) {
            const Slot& slot = slots[at];
            if (slot.bits[0] == bits[0] && slot.bits[1] == bits[1] && slot.bits[2] == bits[2]) {
                isNew = false;
                return slot.number;
            }
            // Tries the next slot, wrapping from the last to the first.
            at = (at + 1) & mask;
        }
        Slot& slot = slots[at];
        std::memcpy(slot.bits, bits, sizeof bits);
        // Counting starts at 1, as OBJ does, which leaves 0 free to mark an empty slot.
        slot.number = ++count;
        isNew = true;
        return slot.number;
    }

private:
    struct Slot {
        std::uint32_t bits[3] = {0, 0, 0};
        std::size_t number = 0; // 0 for an empty slot
    };
    std::vector<Slot> slots;
    std::size_t mask = 0;
    std::size_t count = 0;
};

// The number of the triple, written as a new line when it is new.
std::size_t numberOf(TripleNumbers& known, float x, float y, float z, std::string& out, const char* tag, int digits)
{
    const float value[3] = {x, y, z};
    bool isNew = false;
    const std::size_t number = known.numberOf(value, isNew);
    // OBJ numbers lines by their order, so a line must be written exactly when a number is given
    // out, with one table per tag. Normals that differ only beyond the sixth digit keep separate
    // numbers though their lines read alike.
    if (isNew)
        appendNumbers(out, tag, x, y, z, digits);
    return number;
}

} // namespace

std::string objText(const MeshModel& model, const std::string& materialLibraryName)
{
    std::string out = "# tarvel-render: the unicycle's triangles and lines in world units, a group per part\n";
    out += "mtllib " + materialLibraryName + "\n";
    std::size_t vertices = 0;
    for (const MeshPart& part : model.parts)
        vertices += part.vertices.size();
    out.reserve(vertices * 64);
    // Every vertex has one position and one normal, so neither table holds more.
    TripleNumbers positions(vertices), normals(vertices);
    // These lead from a vertex's index within its part to its number in the file. They restart
    // with each part, while the two tables run on, because OBJ numbers count through the whole
    // file.
    std::vector<std::size_t> positionOf, normalOf;
    for (const MeshPart& part : model.parts) {
        if (part.vertices.empty())
            continue;
        out += "g " + objName(part.name) + "\n";
        const Matrix16 inverse = inverted(part.worldFromPart);
        positionOf.clear();
        normalOf.clear();
        for (const MeshVertex& v : part.vertices) {
            // Narrowed to float before the lookup, so points that differ only by double rounding
            // can share a number.
            const Point p = transformed(part.worldFromPart, v.position);
            positionOf.push_back(numberOf(positions, float(p.x), float(p.y), float(p.z), out, "v", 0));
        }
        for (const MeshVertex& v : part.vertices) {
            const Point n = transformedNormal(inverse, v.normal);
            // Six digits: a unit normal to a millionth, which is what a reader can use.
            normalOf.push_back(numberOf(normals, float(n.x), float(n.y), float(n.z), out, "vn", 6));
        }
        for (const MeshPrimitive& primitive : part.primitives) {
            if (primitive.indices.empty())
                continue;
            out += "usemtl " + objName(materialName(model, primitive.material)) + "\n";
            const std::vector<std::uint32_t>& ix = primitive.indices;
            const std::size_t count = primitive.lines ? 2 : 3;
            // An incomplete group at the end is dropped: of seven triangle indices the last is not
            // used.
            for (std::size_t i = 0; i + count <= ix.size(); i += count) {
                // A line has no third corner, so its second is repeated to fill the arrays;
                // reading ix[i + 2] would run past the end on the last line.
                const std::size_t last = ix[count == 3 ? i + 2 : i + 1];
                const std::size_t corners[3] = {positionOf[ix[i]], positionOf[ix[i + 1]], positionOf[last]};
                const std::size_t cornerNormals[3] = {normalOf[ix[i]], normalOf[ix[i + 1]], normalOf[last]};
                appendElement(out, primitive.lines, corners, cornerNormals);
            }
        }
    }
    return out;
}

std::string mtlText(const MeshModel& model)
{
    std::string out = "# tarvel-render: the OpenGL materials of the unicycle\n";
    for (std::size_t i = 0; i < model.materials.size(); ++i) {
        const MeshMaterial& m = model.materials[i];
        // Built just as objText builds its usemtl names, so the two files agree.
        out += "\nnewmtl " + objName(materialName(model, int(i))) + "\n";
        appendLine(out, "Ka %.9g %.9g %.9g\n", m.ambient[0], m.ambient[1], m.ambient[2]);
        appendLine(out, "Kd %.9g %.9g %.9g\n", m.diffuse[0], m.diffuse[1], m.diffuse[2]);
        appendLine(out, "Ks %.9g %.9g %.9g\n", m.specular[0], m.specular[1], m.specular[2]);
        char line[64];
        std::snprintf(line, sizeof line, "Ns %.9g\nillum 2\n", double(m.shininess));
        out += line;
    }
    return out;
}

std::vector<unsigned char> stlBytes(const MeshModel& model)
{
    // Written ahead of the triangles, so it must equal the number of records the loops below
    // append.
    const std::size_t count = model.triangleCount();
    std::vector<unsigned char> out(80, 0);
    // Not "solid" at the start: readers take that for the text form.
    const char header[] = "tarvel-render binary STL, world units";
    std::memcpy(out.data(), header, sizeof header - 1);
    // An 80-byte header and a 4-byte count, then 50 bytes a triangle: twelve floats and two
    // closing bytes. Two triangles make 184 bytes.
    out.reserve(84 + count * 50);
    const std::uint32_t n = std::uint32_t(count);
    // Lowest byte first, whatever the machine: 300 goes out as 44, 1, 0, 0.
    for (int k = 0; k < 4; ++k)
        out.push_back((unsigned char)(n >> (8 * k)));
    for (const MeshPart& part : model.parts)
        for (const MeshPrimitive& primitive : part.primitives) {
            // STL holds triangles only, so lines are left out.
            if (primitive.lines)
                continue;
            for (std::size_t i = 0; i + 2 < primitive.indices.size(); i += 3) {
                Point corner[3];
                for (int k = 0; k < 3; ++k)
                    corner[k] = transformed(part.worldFromPart, part.vertices[primitive.indices[i + k]].position);
                const Point u = {corner[1].x - corner[0].x, corner[1].y - corner[0].y, corner[1].z - corner[0].z};
                const Point v = {corner[2].x - corner[0].x, corner[2].y - corner[0].y, corner[2].z - corner[0].z};
                // The cross product of two edges, so the corner order decides the side: (0,0,0),
                // (1,0,0), (0,1,0) face +z.
                Point face = {u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
                const double length = std::sqrt(face.x * face.x + face.y * face.y + face.z * face.z);
                // A triangle without area gets a zero normal but is still written, which keeps the
                // count right.
                face = length > 0 ? Point{face.x / length, face.y / length, face.z / length} : Point{0, 0, 0};
                appendFloat(out, float(face.x));
                appendFloat(out, float(face.y));
                appendFloat(out, float(face.z));
                for (const Point& c : corner) {
                    appendFloat(out, float(c.x));
                    appendFloat(out, float(c.y));
                    appendFloat(out, float(c.z));
                }
                // The two-byte attribute count that ends each record, here zero.
                out.push_back(0);
                out.push_back(0);
            }
        }
    return out;
}

std::string materialLibraryPath(const std::string& objPath)
{
    const std::string::size_type slash = objPath.rfind('/');
    const std::string::size_type dot = objPath.rfind('.');
    // A dot before the last slash belongs to a directory: "out.d/wheel" gives "out.d/wheel.mtl",
    // and "out/wheel.obj" gives "out/wheel.mtl".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return objPath + ".mtl";
    return objPath.substr(0, dot) + ".mtl";
}

bool saveMeshFile(MeshFormat format, const std::string& path, const MeshModel& model, bool (*stopRequested)(),
                  std::string& error, bool& stopped)
{
    stopped = false;
    std::string text;
    std::vector<unsigned char> bytes;
    std::string libraryPath, libraryText;
    // Fills either `text` or `bytes`; the write below goes by which one is empty. Only OBJ sets
    // libraryPath, which then marks that there is a second file.
    switch (format) {
    case MeshFormat::Glb: bytes = glbBytes(model); break;
    case MeshFormat::Gltf: text = gltfText(model); break;
    case MeshFormat::Stl: bytes = stlBytes(model); break;
    case MeshFormat::Obj: {
        libraryPath = materialLibraryPath(path);
        const std::string::size_type slash = libraryPath.rfind('/');
        // Only the bare file name goes into the OBJ, as the library is saved beside it.
        text = objText(model, slash == std::string::npos ? libraryPath : libraryPath.substr(slash + 1));
        libraryText = mtlText(model);
        break;
    }
    }

    SafeSave save, library;
    if (!save.open(path.c_str())) {
        error = saveError(path, save.error());
        return false;
    }
    // Both files are opened before either is written, so a library that cannot be opened is found
    // before anything is committed.
    if (!libraryPath.empty() && !library.open(libraryPath.c_str())) {
        error = saveError(libraryPath, library.error());
        return false;
    }
    const bool written = bytes.empty() ? put(save, text.data(), text.size()) : put(save, bytes.data(), bytes.size());
    if (!written || (!libraryPath.empty() && !put(library, libraryText.data(), libraryText.size()))) {
        error = path + ": cannot collect the file's bytes";
        return false;
    }
    // The callback may be null here. A stop sets `stopped` and leaves `error` alone, which is how
    // the caller tells it from a failure.
    if (stopRequested && stopRequested()) {
        save.abandon();
        library.abandon();
        stopped = true;
        return false;
    }
    // The library first: an OBJ is never left naming one that is not there.
    if (!libraryPath.empty() && !library.commit()) {
        error = saveError(libraryPath, library.error());
        return false;
    }
    // If this fails, the new library is already in place and stays there.
    if (!save.commit()) {
        error = saveError(path, save.error());
        return false;
    }
    return true;
}
