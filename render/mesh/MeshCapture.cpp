// Catching the draw pass's geometry: interposed immediate-mode entry points, the parts' matrices and the triangulation
// of every glBegin mode.
#include "render/mesh/MeshCapture.h"

#include "model/PartMarks.h"
#include "view/ModelerView.h"

#include <GL/glext.h>
#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

// Records the geometry of one draw pass as indexed triangles and lines, grouped by part and
// material. captureDrawPass installs a MeshCapture and a part listener, then draws; the OpenGL
// entry points defined at the end hand each call to the capture that the shared pointer active
// names, then pass it on to OpenGL. Between glBegin and glEnd vertices gather in a batch, already
// in the part's coordinates, and end() splits that batch into the current part's primitives.
// Lights and camera are read once the drawing is over. Outside a capture active is null and the
// entry points only forward.
MeshCapture* MeshCapture::active = nullptr;

// The result applies b first and then a, so names chain from right to left: worldFromParent times
// parentFromPart gives worldFromPart.
Matrix16 multiplied(const Matrix16& a, const Matrix16& b)
{
    Matrix16 r;
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 4; ++row) {
            double sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += a.m[k * 4 + row] * b.m[column * 4 + k];
            r.m[column * 4 + row] = sum;
        }
    return r;
}

// Gauss-Jordan with partial pivoting, on a copy.
Matrix16 inverted(const Matrix16& a)
{
    // The matrix sits in the left half, by rows, with the identity in the right half. The row
    // steps that turn the left half into the identity turn the right half into the inverse.
    double work[4][8];
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column) {
            work[row][column] = a.m[column * 4 + row];
            work[row][column + 4] = row == column ? 1 : 0;
        }
    for (int column = 0; column < 4; ++column) {
        int pivot = column;
        for (int row = column + 1; row < 4; ++row)
            if (std::fabs(work[row][column]) > std::fabs(work[pivot][column]))
                pivot = row;
        // Written as a negated comparison so that a NaN pivot, for which every comparison is
        // false, also ends here with the identity instead of spreading through the result.
        if (!(std::fabs(work[pivot][column]) > 0))
            return Matrix16();
        if (pivot != column)
            for (int k = 0; k < 8; ++k)
                std::swap(work[pivot][k], work[column][k]);
        const double scale = 1 / work[column][column];
        for (int k = 0; k < 8; ++k)
            work[column][k] *= scale;
        // Clears the column above the pivot as well as below it, so no back substitution is needed
        // afterwards.
        for (int row = 0; row < 4; ++row) {
            if (row == column)
                continue;
            const double factor = work[row][column];
            for (int k = 0; k < 8; ++k)
                work[row][k] -= factor * work[column][k];
        }
    }
    Matrix16 r;
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            r.m[column * 4 + row] = work[row][column + 4];
    return r;
}

// Counts what addTriangle kept: a triangle dropped for a corner that is not finite has no indices
// and does not show up here.
std::size_t MeshPart::triangleCount() const
{
    std::size_t count = 0;
    for (const MeshPrimitive& p : primitives)
        if (!p.lines)
            count += p.indices.size() / 3;
    return count;
}

std::size_t MeshPart::lineCount() const
{
    std::size_t count = 0;
    for (const MeshPrimitive& p : primitives)
        if (p.lines)
            count += p.indices.size() / 2;
    return count;
}

std::size_t MeshModel::triangleCount() const
{
    std::size_t count = 0;
    for (const MeshPart& part : parts)
        count += part.triangleCount();
    return count;
}

namespace {

// OpenGL writes the matrix column-major, which is Matrix16's own layout, so nothing is transposed.
// It must be called outside glBegin and glEnd, where OpenGL answers queries.
Matrix16 modelviewNow()
{
    Matrix16 m;
    glGetDoublev(GL_MODELVIEW_MATRIX, m.m);
    return m;
}

bool sameColour(const float* a, const float* b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && a[3] == b[3]; }

// Compares exactly, so materials that differ in the last bit stay two entries, and one holding a
// NaN matches nothing, not even itself.
bool sameMaterial(const MeshMaterial& a, const MeshMaterial& b)
{
    return sameColour(a.ambient, b.ambient) && sameColour(a.diffuse, b.diffuse) && sameColour(a.specular, b.specular) &&
        sameColour(a.emission, b.emission) && a.shininess == b.shininess;
}

// The part listener takes plain function pointers, so these three turn its user pointer back into
// the MeshCapture that captureDrawPass stored there.
void partBeginsThunk(void* user, const char* name) { static_cast<MeshCapture*>(user)->partBegins(name); }
void partEndsThunk(void* user) { static_cast<MeshCapture*>(user)->partEnds(); }
void seenFromBothSidesThunk(void* user) { static_cast<MeshCapture*>(user)->partSeenFromBothSides(); }

} // namespace

MeshCapture::MeshCapture(MeshModel& model) : model(model)
{
    // A normal set before the capture began still applies to the first vertices, so the capture
    // starts from OpenGL's current one.
    glGetDoublev(GL_CURRENT_NORMAL, currentNormal);
    batch.reserve(1024);
    batchFinite.reserve(1024);
    // From here on the entry points feed this object, so it comes after the rest of the set-up.
    active = this;
}

MeshCapture::~MeshCapture() { active = nullptr; }

// Parts are appended as they open, so a parent's index is always lower than its child's. The stack
// of open parts holds indices and not pointers, because a later push_back may move the parts.
void MeshCapture::partBegins(const char* name)
{
    MeshPart part;
    part.name = name;
    part.parent = openParts.empty() ? -1 : openParts.back();
    part.worldFromPart = modelviewNow();
    // The parent's matrix is undone from the left. With a parent moved by (2, 0, 0) and a
    // modelview now moving by (5, 1, 0), the part is placed at (3, 1, 0) in its parent.
    part.parentFromPart = part.parent < 0
        ? part.worldFromPart
        : multiplied(inverted(model.parts[std::size_t(part.parent)].worldFromPart), part.worldFromPart);
    model.parts.push_back(part);
    openParts.push_back(int(model.parts.size()) - 1);
}

void MeshCapture::partSeenFromBothSides()
{
    if (!openParts.empty())
        model.parts[std::size_t(openParts.back())].seenFromBothSides = true;
}

void MeshCapture::partEnds()
{
    // An end with no part open is ignored, as pop_back on an empty vector is undefined.
    if (!openParts.empty())
        openParts.pop_back();
}

// Geometry drawn outside every marked part still belongs in the file.
int MeshCapture::currentPart()
{
    if (!openParts.empty())
        return openParts.back();
    // Successive loose batches share the last "model" part, but a marked part in between makes the
    // next loose batch start another: loose, A, loose gives model, A, model. Its matrices stay the
    // identity, so its vertices are kept in world coordinates. end() asks again and gets the part
    // begin() used, provided no part opens or closes inside the batch.
    if (model.parts.empty() || model.parts.back().name != "model" || model.parts.back().parent != -1) {
        MeshPart part;
        part.name = "model";
        model.parts.push_back(part);
    }
    return int(model.parts.size()) - 1;
}

// Returns an index into the model's materials, adding an entry only when no equal one is there, so
// batches drawn alike share one material and can share a primitive.
int MeshCapture::materialInForce()
{
    MeshMaterial material;
    glGetMaterialfv(GL_FRONT, GL_AMBIENT, material.ambient);
    glGetMaterialfv(GL_FRONT, GL_DIFFUSE, material.diffuse);
    glGetMaterialfv(GL_FRONT, GL_SPECULAR, material.specular);
    glGetMaterialfv(GL_FRONT, GL_EMISSION, material.emission);
    glGetMaterialfv(GL_FRONT, GL_SHININESS, &material.shininess);
    for (std::size_t i = 0; i < model.materials.size(); ++i)
        if (sameMaterial(model.materials[i], material))
            return int(i);
    model.materials.push_back(material);
    return int(model.materials.size()) - 1;
}

void MeshCapture::begin(GLenum mode)
{
    batchMode = mode;
    inBatch = true;
    // Read here, before OpenGL is inside the batch, where it answers no queries.
    batchMaterial = materialInForce();
    batch.clear();
    batchFinite.clear();
    const MeshPart& part = model.parts[std::size_t(currentPart())];
    // The modelview may have moved on since the part began, so this holds the difference. A part
    // begun at x = 5 and drawn with the modelview at x = 7 gets a shift of 2, and a vertex at x =
    // 1 is stored at x = 3. OpenGL allows no matrix change inside a batch, so once a batch is
    // enough.
    partFromVertex = multiplied(inverted(part.worldFromPart), modelviewNow());
    // Normals go by the inverse transpose, so that they stay perpendicular under any scale (the box's).
    const Matrix16 inverse = inverted(partFromVertex);
    // Indexing by row * 4 + column in a column-major matrix reads the transpose. For a scale of 2
    // along x the inverse holds 0.5, so a normal (1, 1, 0) becomes (0.5, 1, 0) before it is made
    // unit length.
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            normalMatrix[row * 3 + column] = inverse.m[row * 4 + column];
}

// Kept as given and transformed only in vertex(), since a normal stays in force over later
// vertices and batches whose matrices may differ.
void MeshCapture::normal(double x, double y, double z)
{
    currentNormal[0] = x;
    currentNormal[1] = y;
    currentNormal[2] = z;
}

// As OpenGL with GL_NORMALIZE on: the normal transformed, then made unit length. One
// with no direction takes the batch's previous normal, or +z, since a file's normals must be unit length.
void MeshCapture::vertex(double x, double y, double z)
{
    if (!inBatch)
        return;
    // Only the upper three rows are used, so the matrix is taken to be affine, with no division by
    // w.
    const double* m = partFromVertex.m;
    const double p[3] = {m[0] * x + m[4] * y + m[8] * z + m[12], m[1] * x + m[5] * y + m[9] * z + m[13],
                         m[2] * x + m[6] * y + m[10] * z + m[14]};
    double n[3];
    for (std::size_t row = 0; row < 3; ++row)
        n[row] = normalMatrix[row * 3] * currentNormal[0] + normalMatrix[row * 3 + 1] * currentNormal[1] +
            normalMatrix[row * 3 + 2] * currentNormal[2];
    const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    MeshVertex v;
    // A position file can put a part beyond single precision; such a corner is kept as
    // the origin, and the shapes that use it are left out.
    const bool finite = std::isfinite(float(p[0])) && std::isfinite(float(p[1])) && std::isfinite(float(p[2]));
    // The test is made after narrowing: 1e39 is finite as a double but infinite as a float.
    for (int i = 0; i < 3; ++i)
        v.position[i] = finite ? float(p[i]) : 0.0f;
    // A NaN length fails the first test and an infinite one the second, so both take the fallback
    // as a zero length does.
    if (length > 0 && std::isfinite(length)) {
        for (int i = 0; i < 3; ++i)
            v.normal[i] = float(n[i] / length);
    } else if (!batch.empty()) {
        std::memcpy(v.normal, batch.back().normal, sizeof v.normal);
    } else {
        v.normal[0] = 0;
        v.normal[1] = 0;
        v.normal[2] = 1;
    }
    batch.push_back(v);
    // One flag for each vertex at the same index, which addTriangle() and the line splitter rely
    // on.
    batchFinite.push_back(finite);
}

// A triangle with a corner that cannot be placed is left out: it drew nothing either.
// The swept surfaces (the coil, the tyre, the spokes, the track) send their strips
// clockwise around the normals they light them with, which OpenGL draws alike with
// culling off; a file's reader takes the winding for the outside, so each triangle
// is turned to run counter-clockwise seen from where its normals point.
void MeshCapture::addTriangle(MeshPrimitive& primitive, std::uint32_t first, std::uint32_t a, std::uint32_t b,
                              std::uint32_t c)
{
    // The corners a, b and c count within the batch; first, the batch's place in the part's
    // vertices, is added only when the indices are stored.
    if (!batchFinite[a] || !batchFinite[b] || !batchFinite[c])
        return;
    const float* pa = batch[a].position;
    const float* pb = batch[b].position;
    const float* pc = batch[c].position;
    const double u[3] = {double(pb[0]) - pa[0], double(pb[1]) - pa[1], double(pb[2]) - pa[2]};
    const double v[3] = {double(pc[0]) - pa[0], double(pc[1]) - pa[1], double(pc[2]) - pa[2]};
    const double face[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    // The sum of the corner normals stands for their average, since only the sign matters. Corners
    // (0, 0, 0), (0, 1, 0), (1, 0, 0) with normals +z give a face of (0, 0, -1) and a facing of
    // -3, so the last two are swapped.
    double facing = 0;
    for (int k = 0; k < 3; ++k)
        facing += face[k] * (double(batch[a].normal[k]) + batch[b].normal[k] + batch[c].normal[k]);
    // A facing of exactly zero, as for a triangle with no area, keeps the order it came in.
    if (facing < 0)
        std::swap(b, c);
    primitive.indices.push_back(first + a);
    primitive.indices.push_back(first + b);
    primitive.indices.push_back(first + c);
}

void MeshCapture::end()
{
    if (!inBatch)
        return;
    inBatch = false;
    const std::uint32_t n = std::uint32_t(batch.size());
    const bool lines = batchMode == GL_LINES || batchMode == GL_LINE_STRIP || batchMode == GL_LINE_LOOP;
    // Points and batches too short for one line or triangle leave before any vertex reaches the
    // part.
    if (batchMode == GL_POINTS || n < 2 || (!lines && n < 3))
        return;
    MeshPart& part = model.parts[std::size_t(currentPart())];
    const int material = batchMaterial;
    MeshPrimitive* primitive = nullptr;
    // At most one primitive can match, because a new one is made only when none does.
    for (MeshPrimitive& p : part.primitives)
        if (p.material == material && p.lines == lines)
            primitive = &p;
    if (!primitive) {
        part.primitives.emplace_back();
        // The pointer is taken after the append, which may move the primitives, and holds to the
        // end of this call because none is added later.
        primitive = &part.primitives.back();
        primitive->material = material;
        primitive->lines = lines;
    }
    // The whole batch goes in, even vertices no triangle uses, so a batch index only needs this
    // offset: with 10 vertices already there, batch vertex 2 is part vertex 12.
    const std::uint32_t first = std::uint32_t(part.vertices.size());
    part.vertices.insert(part.vertices.end(), batch.begin(), batch.end());

    auto line = [&](std::uint32_t a, std::uint32_t b) {
        if (!batchFinite[a] || !batchFinite[b])
            return;
        primitive->indices.push_back(first + a);
        primitive->indices.push_back(first + b);
    };
    // Each mode split as OpenGL assembles it: a strip's odd triangles swap their
    // first two corners, a quad strip's quad runs 0 1 3 2.
    switch (batchMode) {
    case GL_LINES:
        // A vertex left without a partner is dropped: five vertices give 0-1 and 2-3.
        for (std::uint32_t i = 0; i + 1 < n; i += 2)
            line(i, i + 1);
        break;
    case GL_LINE_STRIP:
    case GL_LINE_LOOP:
        for (std::uint32_t i = 0; i + 1 < n; ++i)
            line(i, i + 1);
        if (batchMode == GL_LINE_LOOP)
            line(n - 1, 0);
        break;
    case GL_TRIANGLES:
        for (std::uint32_t i = 0; i + 2 < n; i += 3)
            addTriangle(*primitive, first, i, i + 1, i + 2);
        break;
    case GL_TRIANGLE_STRIP:
        // Five vertices give 0 1 2, then 2 1 3, then 2 3 4; the swap keeps the winding the same
        // along the strip.
        for (std::uint32_t i = 0; i + 2 < n; ++i) {
            if (i % 2 == 0)
                addTriangle(*primitive, first, i, i + 1, i + 2);
            else
                addTriangle(*primitive, first, i + 1, i, i + 2);
        }
        break;
    case GL_TRIANGLE_FAN:
    case GL_POLYGON:
        // Five vertices give 0 1 2, 0 2 3 and 0 3 4. For a polygon this fills the right area only
        // when it is convex, which OpenGL requires too.
        for (std::uint32_t i = 1; i + 1 < n; ++i)
            addTriangle(*primitive, first, 0, i, i + 1);
        break;
    case GL_QUADS:
        // Three vertices pass the size check above but make no quad, so a primitive can be left
        // without indices.
        for (std::uint32_t i = 0; i + 3 < n; i += 4) {
            addTriangle(*primitive, first, i, i + 1, i + 2);
            addTriangle(*primitive, first, i, i + 2, i + 3);
        }
        break;
    case GL_QUAD_STRIP:
        // Six vertices give the quads 0 1 3 2 and 2 3 5 4, each cut along the diagonal from its
        // first corner to its third.
        for (std::uint32_t i = 0; i + 3 < n; i += 2) {
            addTriangle(*primitive, first, i, i + 1, i + 3);
            addTriangle(*primitive, first, i, i + 3, i + 2);
        }
        break;
    default: break;
    }
}

namespace {

// The viewing transform's inverse, built as the camera builds the transform itself.
Matrix16 worldFromCamera(const Camera& camera)
{
    const double eye[3] = {camera.eye[0], camera.eye[1], camera.eye[2]};
    // Points from the target back to the eye, because a camera looks along its own -z.
    double w[3] = {eye[0] - camera.lookAt[0], eye[1] - camera.lookAt[1], eye[2] - camera.lookAt[2]};
    double u[3] = {camera.up[0], camera.up[1], camera.up[2]};
    auto normalise = [](double* a) {
        const double length = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
        if (length > 0)
            for (int i = 0; i < 3; ++i)
                a[i] /= length;
    };
    normalise(w);
    normalise(u);
    Matrix16 r;
    // An up vector equal to the viewing axis gives no sideways direction, so the rotation stays
    // the identity and only the eye is set.
    if (!(w[0] == u[0] && w[1] == u[1] && w[2] == u[2])) {
        const double uw = u[0] * w[0] + u[1] * w[1] + u[2] * w[2];
        const double ww = w[0] * w[0] + w[1] * w[1] + w[2] * w[2];
        // What is left of up once its share along w is taken away, so that v is perpendicular to
        // w.
        double v[3] = {u[0] - w[0] * (uw / ww), u[1] - w[1] * (uw / ww), u[2] - w[2] * (uw / ww)};
        normalise(v);
        double s[3] = {v[1] * w[2] - v[2] * w[1], v[2] * w[0] - v[0] * w[2], v[0] * w[1] - v[1] * w[0]};
        normalise(s);
        // The axes are perpendicular and of unit length, so they go in as columns and no general
        // inversion is needed. With the eye at (0, 0, 10), the target at the origin and up along
        // +y, the columns are (1, 0, 0), (0, 1, 0) and (0, 0, 1).
        for (int i = 0; i < 3; ++i) {
            r.m[0 + i] = s[i];
            r.m[4 + i] = v[i];
            r.m[8 + i] = w[i];
        }
    }
    for (int i = 0; i < 3; ++i)
        r.m[12 + i] = eye[i];
    return r;
}

void readLights(MeshModel& model)
{
    // OpenGL guarantees at least eight lights, so this start value holds even if the query writes
    // nothing.
    GLint count = 8;
    glGetIntegerv(GL_MAX_LIGHTS, &count);
    if (!glIsEnabled(GL_LIGHTING))
        return;
    for (int i = 0; i < count; ++i) {
        const GLenum name = GLenum(GL_LIGHT0 + i);
        if (!glIsEnabled(name))
            continue;
        MeshLight light;
        // Kept because disabled lights are skipped: with only lights 0 and 2 on, the second entry
        // in the list is still OpenGL's light 2.
        light.glIndex = i;
        float position[4];
        glGetLightfv(name, GL_POSITION, position);
        glGetLightfv(name, GL_DIFFUSE, light.diffuse);
        glGetLightfv(name, GL_SPECULAR, light.specular);
        glGetLightfv(name, GL_CONSTANT_ATTENUATION, &light.attenuation[0]);
        glGetLightfv(name, GL_LINEAR_ATTENUATION, &light.attenuation[1]);
        glGetLightfv(name, GL_QUADRATIC_ATTENUATION, &light.attenuation[2]);
        // Light positions are kept in eye coordinates; the view keeps its camera on the
        // projection, so for this model they are world coordinates.
        light.directional = position[3] == 0;
        // A position (2, 4, 6, 2) becomes (1, 2, 3). With w = 0 there is nothing to divide by, and
        // the direction is kept at the length it has.
        for (int k = 0; k < 3; ++k)
            light.position[k] = light.directional ? double(position[k]) : double(position[k]) / double(position[3]);
        model.lights.push_back(light);
    }
}

} // namespace

void captureDrawPass(ModelerView& view, MeshModel& model)
{
    // Primitives are dropped before they become pixels, while every call and state change still
    // takes effect.
    glEnable(GL_RASTERIZER_DISCARD);
    {
        MeshCapture capture(model);
        PartListener listener = {partBeginsThunk, partEndsThunk, &capture, seenFromBothSidesThunk};
        partListener = &listener;
        view.draw();
        // Cleared while the capture and the listener still exist, since both are locals that end
        // with this block.
        partListener = nullptr;
    }
    glDisable(GL_RASTERIZER_DISCARD);
    // Comes after the pass because the lights are read as the drawing left them.
    readLights(model);
    model.camera.worldFromCamera = worldFromCamera(view.camera);
    model.camera.aspectRatio = view.h() > 0 ? double(view.w()) / double(view.h()) : 1;
}

// The entry points below are this program's own, so that the draw code's calls and
// GLU's land here first; each feeds a running capture and then goes on to OpenGL.
namespace {

template <typename Fn>
Fn nextEntry(const char* name)
{
    // RTLD_NEXT searches the libraries after this one, so it finds OpenGL's function; an ordinary
    // call by name would come straight back here.
    void* entry = dlsym(RTLD_NEXT, name);
    if (!entry) {
        std::fprintf(stderr, "tarvel-render: OpenGL has no %s\n", name);
        std::abort();
    }
    return reinterpret_cast<Fn>(entry);
}

} // namespace

// Expands to two statements, so it must stand in a function body of its own and not under an if
// without braces. The static looks each function up once, on its first call.
#define FORWARD(name, signature, ...)                                                                                  \
    static auto next = nextEntry<void(*) signature>(#name);                                                            \
    next(__VA_ARGS__)

extern "C" {

void glBegin(GLenum mode)
{
    // The capture goes first because begin() queries the material and the modelview, which OpenGL
    // no longer answers once its own glBegin has run.
    if (MeshCapture* capture = MeshCapture::active)
        capture->begin(mode);
    FORWARD(glBegin, (GLenum), mode);
}

void glEnd()
{
    // end() makes no OpenGL queries, so it can run while OpenGL is still inside the batch.
    if (MeshCapture* capture = MeshCapture::active)
        capture->end();
    FORWARD(glEnd, ());
}

void glNormal3d(GLdouble x, GLdouble y, GLdouble z)
{
    if (MeshCapture* capture = MeshCapture::active)
        capture->normal(x, y, z);
    FORWARD(glNormal3d, (GLdouble, GLdouble, GLdouble), x, y, z);
}

void glNormal3dv(const GLdouble* v)
{
    if (MeshCapture* capture = MeshCapture::active)
        capture->normal(v[0], v[1], v[2]);
    FORWARD(glNormal3dv, (const GLdouble*), v);
}

void glNormal3f(GLfloat x, GLfloat y, GLfloat z)
{
    // Floats widen to double exactly, so the single- and double-precision forms share one path.
    if (MeshCapture* capture = MeshCapture::active)
        capture->normal(x, y, z);
    FORWARD(glNormal3f, (GLfloat, GLfloat, GLfloat), x, y, z);
}

void glNormal3fv(const GLfloat* v)
{
    if (MeshCapture* capture = MeshCapture::active)
        capture->normal(v[0], v[1], v[2]);
    FORWARD(glNormal3fv, (const GLfloat*), v);
}

void glVertex2f(GLfloat x, GLfloat y)
{
    // OpenGL takes z as 0 for a vertex of two coordinates, and the capture does the same.
    if (MeshCapture* capture = MeshCapture::active)
        capture->vertex(x, y, 0);
    FORWARD(glVertex2f, (GLfloat, GLfloat), x, y);
}

void glVertex2d(GLdouble x, GLdouble y)
{
    if (MeshCapture* capture = MeshCapture::active)
        capture->vertex(x, y, 0);
    FORWARD(glVertex2d, (GLdouble, GLdouble), x, y);
}

void glVertex3d(GLdouble x, GLdouble y, GLdouble z)
{
    if (MeshCapture* capture = MeshCapture::active)
        capture->vertex(x, y, z);
    FORWARD(glVertex3d, (GLdouble, GLdouble, GLdouble), x, y, z);
}

void glVertex3dv(const GLdouble* v)
{
    if (MeshCapture* capture = MeshCapture::active)
        capture->vertex(v[0], v[1], v[2]);
    FORWARD(glVertex3dv, (const GLdouble*), v);
}

void glVertex3f(GLfloat x, GLfloat y, GLfloat z)
{
    if (MeshCapture* capture = MeshCapture::active)
        capture->vertex(x, y, z);
    FORWARD(glVertex3f, (GLfloat, GLfloat, GLfloat), x, y, z);
}

void glVertex3fv(const GLfloat* v)
{
    if (MeshCapture* capture = MeshCapture::active)
        capture->vertex(v[0], v[1], v[2]);
    FORWARD(glVertex3fv, (const GLfloat*), v);
}

} // extern "C"
