// Writing the captured model: OBJ and its material library, STL, and the safe save of every mesh file.
#include "render/mesh/MeshExport.h"

#include "files/SafeSave.h"
#include "render/base/TaskPool.h"
#include "render/mesh/GltfWriter.h"
#include "render/mesh/ThreeMfWriter.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

struct Point {
    double x, y, z;
};

Point transformed(const Matrix16& t, const float* p)
{
    const double* m = t.m;
    return {m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12], m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13],
            m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14]};
}

// By the inverse transpose, then unit length.
Point transformedNormal(const Matrix16& inverse, const float* n)
{
    const double* m = inverse.m;
    Point r = {m[0] * n[0] + m[1] * n[1] + m[2] * n[2], m[4] * n[0] + m[5] * n[1] + m[6] * n[2],
               m[8] * n[0] + m[9] * n[1] + m[10] * n[2]};
    const double length = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z);
    if (length > 0)
        r = {r.x / length, r.y / length, r.z / length};
    return r;
}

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

// Little-endian, as STL is, on this little-endian machine.
unsigned char* putFloat(unsigned char* at, double value)
{
    const float single = float(value);
    std::memcpy(at, &single, 4);
    return at + 4;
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
    char* const end = line + sizeof line - 8;
    for (const char* t = tag; *t; ++t)
        *at++ = *t;
    for (const float value : {a, b, c}) {
        *at++ = ' ';
        const float finite = std::isfinite(value) ? value : 0.0f;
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
// positions, and many corners share a normal, so each is written once. Open addressing
// over the triples' numbers, the triples themselves kept in order beside them: a node
// per entry would cost more than the writing, and the small table stays in the cache.
class TripleNumbers {
public:
    explicit TripleNumbers(std::size_t most)
    {
        std::size_t size = 16;
        shift = 60;
        while (size < most * 2) {
            size *= 2;
            --shift;
        }
        slots.assign(size, 0);
        mask = size - 1;
        triples.reserve(most);
    }

    // The triple's number, from 1: a new triple takes the next.
    std::size_t numberOf(const float* value)
    {
        Triple key;
        std::memcpy(key.bits, value, sizeof key.bits);
        std::size_t at = home(key);
        while (const std::uint32_t number = slots[at]) {
            const Triple& known = triples[number - 1];
            if (known.bits[0] == key.bits[0] && known.bits[1] == key.bits[1] && known.bits[2] == key.bits[2])
                return number;
            at = (at + 1) & mask;
        }
        triples.push_back(key);
        slots[at] = std::uint32_t(triples.size());
        return triples.size();
    }

    // Asks for the slot where the triple's search will start, so that a search a few
    // triples later finds it in the cache: the slots are spread over a megabyte.
    void prefetch(const float* value) const
    {
        Triple key;
        std::memcpy(key.bits, value, sizeof key.bits);
        __builtin_prefetch(&slots[home(key)]);
    }

    std::size_t count() const { return triples.size(); }
    // The three numbers of the triple numbered so.
    void read(std::size_t number, float* value) const
    {
        std::memcpy(value, triples[number - 1].bits, sizeof(float) * 3);
    }

private:
    struct Triple {
        std::uint32_t bits[3];
    };

    std::size_t home(const Triple& key) const
    {
        // The high bits of the product: the low bits of round numbers (0, 1, 0.5) are all zero.
        const std::uint64_t mixed = (std::uint64_t(key.bits[0]) * 0x9E3779B97F4A7C15u) ^
            (std::uint64_t(key.bits[1]) * 0xC2B2AE3D27D4EB4Fu) ^ (std::uint64_t(key.bits[2]) * 0x165667B19E3779F9u);
        return std::size_t(mixed >> shift);
    }

    std::vector<std::uint32_t> slots; // a triple's number, 0 for an empty slot
    std::vector<Triple> triples;      // by number, from 1
    std::size_t mask = 0;
    int shift = 0;
};

// Every part's positions in world units, or its normals, numbered in the file's order;
// countAfter is how many there are once the part is numbered.
void numberTriples(const MeshModel& model, bool normals, TripleNumbers& known,
                   std::vector<std::vector<std::size_t>>& numbers, std::vector<std::size_t>& countAfter)
{
    std::vector<float> values; // the part's triples, three floats each
    for (std::size_t k = 0; k < model.parts.size(); ++k) {
        const MeshPart& part = model.parts[k];
        const Matrix16 inverse = normals ? inverted(part.worldFromPart) : Matrix16();
        const std::size_t n = part.vertices.size();
        values.resize(n * 3);
        for (std::size_t i = 0; i < n; ++i) {
            const MeshVertex& v = part.vertices[i];
            const Point p =
                normals ? transformedNormal(inverse, v.normal) : transformed(part.worldFromPart, v.position);
            values[i * 3] = float(p.x);
            values[i * 3 + 1] = float(p.y);
            values[i * 3 + 2] = float(p.z);
        }
        numbers[k].resize(n);
        constexpr std::size_t kAhead = 16;
        for (std::size_t i = 0; i < n; ++i) {
            if (i + kAhead < n)
                known.prefetch(&values[(i + kAhead) * 3]);
            numbers[k][i] = known.numberOf(&values[i * 3]);
        }
        countAfter[k] = known.count();
    }
}

// A run of the OBJ's lines. The numbers of positions and normals are given out first, in
// the file's order; then every piece's text depends on its own range alone, and the
// pieces are written side by side.
struct ObjPiece {
    enum class Kind { Text, Positions, Normals, Elements };
    Kind kind = Kind::Text;
    std::string text;                // a Text piece's from the start, the others' once written
    std::size_t first = 0, last = 0; // triple numbers, or a primitive's elements
    const MeshPrimitive* primitive = nullptr;
    const std::vector<std::size_t>* positionOf = nullptr; // the part's, by vertex
    const std::vector<std::size_t>* normalOf = nullptr;
};

// Lines a piece holds at most: enough pieces to share out, few enough that each is worth a task.
constexpr std::size_t kLinesAPiece = 4096;

void addRuns(std::vector<ObjPiece>& pieces, ObjPiece::Kind kind, std::size_t first, std::size_t last)
{
    for (std::size_t at = first; at < last; at += kLinesAPiece) {
        ObjPiece piece;
        piece.kind = kind;
        piece.first = at;
        piece.last = std::min(last, at + kLinesAPiece);
        pieces.push_back(std::move(piece));
    }
}

void addText(std::vector<ObjPiece>& pieces, std::string text)
{
    ObjPiece piece;
    piece.text = std::move(text);
    pieces.push_back(std::move(piece));
}

void writePiece(ObjPiece& piece, const TripleNumbers& positions, const TripleNumbers& normals)
{
    // Room for lines of the usual length, so that the text is seldom copied as it grows.
    if (piece.kind != ObjPiece::Kind::Text)
        piece.text.reserve((piece.last - piece.first) * 48);
    switch (piece.kind) {
    case ObjPiece::Kind::Text: break;
    case ObjPiece::Kind::Positions:
        for (std::size_t number = piece.first; number < piece.last; ++number) {
            float p[3];
            positions.read(number, p);
            appendNumbers(piece.text, "v", p[0], p[1], p[2]);
        }
        break;
    case ObjPiece::Kind::Normals:
        // Six digits: a unit normal to a millionth, which is what a reader can use.
        for (std::size_t number = piece.first; number < piece.last; ++number) {
            float n[3];
            normals.read(number, n);
            appendNumbers(piece.text, "vn", n[0], n[1], n[2], 6);
        }
        break;
    case ObjPiece::Kind::Elements: {
        const MeshPrimitive& primitive = *piece.primitive;
        const std::vector<std::uint32_t>& ix = primitive.indices;
        const std::size_t count = primitive.lines ? 2 : 3;
        const std::vector<std::size_t>& positionOf = *piece.positionOf;
        const std::vector<std::size_t>& normalOf = *piece.normalOf;
        for (std::size_t element = piece.first; element < piece.last; ++element) {
            const std::size_t i = element * count;
            const std::size_t last = ix[count == 3 ? i + 2 : i + 1];
            const std::size_t corners[3] = {positionOf[ix[i]], positionOf[ix[i + 1]], positionOf[last]};
            const std::size_t cornerNormals[3] = {normalOf[ix[i]], normalOf[ix[i + 1]], normalOf[last]};
            appendElement(piece.text, primitive.lines, corners, cornerNormals);
        }
        break;
    }
    }
}

} // namespace

ByteBuffer objText(const MeshModel& model, const std::string& materialLibraryName, TaskPool& pool)
{
    std::vector<ObjPiece> pieces;
    addText(pieces, "# tarvel-render: the unicycle's triangles and lines in world units, a group per part\n");
    addText(pieces, "mtllib " + materialLibraryName + "\n");
    std::size_t vertices = 0;
    for (const MeshPart& part : model.parts)
        vertices += part.vertices.size();
    // Every vertex has one position and one normal, so neither table holds more.
    TripleNumbers positions(vertices), normals(vertices);
    const std::size_t partCount = model.parts.size();
    std::vector<std::vector<std::size_t>> positionOf(partCount), normalOf(partCount);
    std::vector<std::size_t> positionsAfter(partCount), normalsAfter(partCount);
    pool.run(2, [&](int which, int) {
        if (which == 0)
            numberTriples(model, false, positions, positionOf, positionsAfter);
        else
            numberTriples(model, true, normals, normalOf, normalsAfter);
    });

    std::size_t positionsBefore = 0, normalsBefore = 0;
    for (std::size_t k = 0; k < partCount; ++k) {
        const MeshPart& part = model.parts[k];
        if (part.vertices.empty())
            continue;
        // An object a part, by its own name (the rest of the line, spaces and all, as in the glTF), so that
        // an importer that makes objects of o lines, Blender's among them, keeps the parts apart; the group
        // after it is for those that go by groups, whose names end at a space.
        addText(pieces, "o " + part.name + "\n");
        addText(pieces, "g " + objName(part.name) + "\n");
        addRuns(pieces, ObjPiece::Kind::Positions, positionsBefore + 1, positionsAfter[k] + 1);
        addRuns(pieces, ObjPiece::Kind::Normals, normalsBefore + 1, normalsAfter[k] + 1);
        positionsBefore = positionsAfter[k];
        normalsBefore = normalsAfter[k];
        for (const MeshPrimitive& primitive : part.primitives) {
            if (primitive.indices.empty())
                continue;
            addText(pieces, "usemtl " + objName(materialName(model, primitive.material)) + "\n");
            const std::size_t firstPiece = pieces.size();
            addRuns(pieces, ObjPiece::Kind::Elements, 0, primitive.indices.size() / (primitive.lines ? 2 : 3));
            for (std::size_t i = firstPiece; i < pieces.size(); ++i) {
                pieces[i].primitive = &primitive;
                pieces[i].positionOf = &positionOf[k];
                pieces[i].normalOf = &normalOf[k];
            }
        }
    }

    const int count = int(pieces.size());
    pool.run(count, [&](int piece, int) { writePiece(pieces[std::size_t(piece)], positions, normals); });
    // Copied into place side by side too: the pages of a new file's worth of memory cost
    // as much to take as the copying.
    std::vector<std::size_t> offsets(pieces.size() + 1, 0);
    for (std::size_t i = 0; i < pieces.size(); ++i)
        offsets[i + 1] = offsets[i] + pieces[i].text.size();
    ByteBuffer out;
    out.resize(offsets.back());
    pool.run(count, [&](int piece, int) {
        const std::string& text = pieces[std::size_t(piece)].text;
        std::memcpy(out.data() + offsets[std::size_t(piece)], text.data(), text.size());
    });
    return out;
}

std::string mtlText(const MeshModel& model)
{
    std::string out = "# tarvel-render: the OpenGL materials of the unicycle\n";
    for (std::size_t i = 0; i < model.materials.size(); ++i) {
        const MeshMaterial& m = model.materials[i];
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

std::vector<unsigned char> stlBytes(const MeshModel& model, const PrintSettings& print)
{
    const SolidMesh solid = printSolid(model, print);
    const std::size_t count = solid.triangles.size();
    std::vector<unsigned char> out(84 + count * 50, 0);
    // Not "solid" at the start: readers take that for the text form.
    const char header[] = "tarvel-render binary STL, millimetres, Z up";
    std::memcpy(out.data(), header, sizeof header - 1);
    const std::uint32_t n = std::uint32_t(count);
    for (int k = 0; k < 4; ++k)
        out[80 + std::size_t(k)] = (unsigned char)(n >> (8 * k));
    unsigned char* at = out.data() + 84;
    for (const auto& triangle : solid.triangles) {
        Point corner[3];
        for (int k = 0; k < 3; ++k) {
            const auto& p = solid.points[triangle[std::size_t(k)]];
            corner[k] = {p[0], p[1], p[2]};
        }
        const Point u = {corner[1].x - corner[0].x, corner[1].y - corner[0].y, corner[1].z - corner[0].z};
        const Point v = {corner[2].x - corner[0].x, corner[2].y - corner[0].y, corner[2].z - corner[0].z};
        Point face = {u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
        const double length = std::sqrt(face.x * face.x + face.y * face.y + face.z * face.z);
        face = length > 0 ? Point{face.x / length, face.y / length, face.z / length} : Point{0, 0, 0};
        at = putFloat(putFloat(putFloat(at, face.x), face.y), face.z);
        for (const Point& c : corner)
            at = putFloat(putFloat(putFloat(at, c.x), c.y), c.z);
        at += 2; // the attribute bytes, zero
    }
    return out;
}

std::string materialLibraryPath(const std::string& objPath)
{
    const std::string::size_type slash = objPath.rfind('/');
    const std::string::size_type dot = objPath.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return objPath + ".mtl";
    return objPath.substr(0, dot) + ".mtl";
}

namespace {

// A file as it was before a save, to put back when the save of its partner fails.
struct KeptFile {
    bool existed = false;
    bool kept = false; // its bytes are here: a regular file of a size a material library has
    std::vector<char> bytes;
};

const std::size_t kLargestKeptFile = std::size_t(16) << 20;

KeptFile keptFile(const std::string& path)
{
    KeptFile file;
    struct stat info = {};
    file.existed = stat(path.c_str(), &info) == 0;
    if (!file.existed || !S_ISREG(info.st_mode) || std::size_t(info.st_size) > kLargestKeptFile)
        return file;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return file;
    file.bytes.resize(std::size_t(info.st_size));
    std::size_t got = 0;
    while (got < file.bytes.size()) {
        const ssize_t n = read(fd, file.bytes.data() + got, file.bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += std::size_t(n);
    }
    ::close(fd);
    file.kept = got == file.bytes.size();
    return file;
}

// The file as it was: removed when it was not there, its old bytes saved again when they were kept.
bool putBack(const std::string& path, const KeptFile& old, std::string& why)
{
    if (!old.existed) {
        if (unlink(path.c_str()) == 0 || errno == ENOENT)
            return true;
        why = std::strerror(errno);
        return false;
    }
    if (!old.kept) {
        why = "its old content was not kept (not a regular file of at most 16 MB)";
        return false;
    }
    if (saveBytes(path.c_str(), old.bytes.data(), old.bytes.size(), why))
        return true;
    if (why.compare(0, path.size() + 2, path + ": ") == 0) // the save names the file, which the caller does
        why.erase(0, path.size() + 2);
    return false;
}

} // namespace

bool saveMeshFile(MeshFormat format, const std::string& path, const MeshModel& model, const PrintSettings& print,
                  TaskPool& pool, bool (*stopRequested)(), std::string& error, bool& stopped,
                  const MeshAnimation* animation)
{
    stopped = false;
    std::string text;
    std::vector<unsigned char> bytes;
    ByteBuffer objBytes;
    const void* data = nullptr; // the file's bytes, in whichever of the three holds them
    std::size_t size = 0;
    std::string libraryPath, libraryText;
    switch (format) {
    case MeshFormat::Glb:
        bytes = glbBytes(model, animation);
        data = bytes.data();
        size = bytes.size();
        break;
    case MeshFormat::Gltf:
        text = gltfText(model, animation);
        data = text.data();
        size = text.size();
        break;
    case MeshFormat::Stl:
        bytes = stlBytes(model, print);
        data = bytes.data();
        size = bytes.size();
        break;
    case MeshFormat::ThreeMf: {
        std::string why;
        if (!threeMfBytes(printSolid(model, print), print.eachPart, bytes, why)) {
            error = path + ": " + why;
            return false;
        }
        data = bytes.data();
        size = bytes.size();
        break;
    }
    case MeshFormat::Obj: {
        libraryPath = materialLibraryPath(path);
        const std::string::size_type slash = libraryPath.rfind('/');
        objBytes = objText(model, slash == std::string::npos ? libraryPath : libraryPath.substr(slash + 1), pool);
        data = objBytes.data();
        size = objBytes.size();
        libraryText = mtlText(model);
        break;
    }
    }

    SafeSave save, library;
    if (!save.open(path.c_str())) {
        error = saveError(path, save.error());
        return false;
    }
    if (!libraryPath.empty() && !library.open(libraryPath.c_str())) {
        error = saveError(libraryPath, library.error());
        return false;
    }
    if (stopRequested && stopRequested()) {
        save.abandon();
        library.abandon();
        stopped = true;
        return false;
    }
    // The library first: an OBJ is never left naming one that is not there.
    // When the OBJ then fails, the library gets back what it was, so that a
    // failed save changes neither file.
    KeptFile oldLibrary;
    if (!libraryPath.empty()) {
        oldLibrary = keptFile(libraryPath);
        if (!library.commit(libraryText.data(), libraryText.size())) {
            error = saveError(libraryPath, library.error());
            return false;
        }
    }
    if (!save.commit(data, size)) {
        error = saveError(path, save.error());
        std::string why;
        if (!libraryPath.empty() && !putBack(libraryPath, oldLibrary, why))
            error += "; the material library " + libraryPath + " could not be put back: " + why;
        return false;
    }
    return true;
}
