// Handing the solid to lib3mf and taking the package back as bytes, for the safe save.
#include "render/mesh/ThreeMfWriter.h"

#include <Model/COM/NMR_DLLInterfaces.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Releases what the library handed out, in the order it was taken.
class Handles {
public:
    Handles() = default;
    // Two copies would each release the same handles, so copying is ruled out.
    Handles(const Handles&) = delete;
    Handles& operator=(const Handles&) = delete;
    ~Handles()
    {
        // Goes from the newest handle back to the oldest, so the model, which is kept first, is
        // released last, after the objects and the writer obtained from it.
        for (auto it = taken.rbegin(); it != taken.rend(); ++it)
            NMR::lib3mf_release(*it);
    }
    // Called as soon as a handle is obtained, so that a later early return releases it as well. A
    // null handle is not stored.
    void keep(NMR::PLib3MFBase* handle)
    {
        if (handle)
            taken.push_back(handle);
    }

private:
    std::vector<NMR::PLib3MFBase*> taken;
};

// True means failure, so calls can be chained with ||: the first one that fails stops the rest,
// and error names its step. On success error is left as it was. The step is worded to follow
// "could not".
bool failed(LIB3MFRESULT result, const char* step, std::string& error)
{
    if (result == LIB3MF_OK)
        return false;
    char text[96];
    std::snprintf(text, sizeof text, "lib3mf could not %s (error 0x%08x)", step, unsigned(result));
    error = text;
    return true;
}

// Fixed identifiers, where the library would draw new ones for every file: the last group numbers them.
std::string uuid(std::size_t number)
{
    // The fixed groups with their hyphens take 24 characters and the padded number 12, so 36 and
    // the terminator fit. The number is in hexadecimal: 10 ends the identifier in 00000000000a.
    char text[40];
    std::snprintf(text, sizeof text, "2d7e1a40-7c1b-4b1e-9f37-%012zx", number);
    return text;
}

} // namespace

// One mesh object, which a slicer places as one; or, for eachPart, a mesh object for each of the solid's shells,
// gathered as the components of one object, so that a program that joins objects (OpenSCAD's import) joins the
// shells where they overlap.
bool threeMfBytes(const SolidMesh& solid, bool eachPart, std::vector<unsigned char>& bytes, std::string& error)
{
    // Without eachPart, a single entry starting at 0 makes the loop below take all points and
    // triangles as one mesh.
    std::vector<SolidPart> meshParts = eachPart ? solid.parts : std::vector<SolidPart>{{"unicycle", 0, 0}};
    Handles handles;
    NMR::PLib3MFModel* model = nullptr;
    if (failed(NMR::lib3mf_createmodel(&model), "start a model", error))
        return false;
    handles.keep(model);
    if (failed(NMR::lib3mf_model_setunit(model, NMR::MODELUNIT_MILLIMETER), "set the unit", error))
        return false;
    // Raised before each use, so the order of the calls below decides which identifier each item
    // gets. With two shells the meshes get 1 and 2, the gathering object 3, its components 4 and
    // 5, the build item 6 and the build 7.
    std::size_t identifiers = 0;
    std::vector<NMR::PLib3MFModelMeshObject*> meshes;
    for (std::size_t p = 0; p < meshParts.size(); ++p) {
        const SolidPart& part = meshParts[p];
        const bool last = p + 1 == meshParts.size();
        // A shell ends where the next begins, and the last at the end of the arrays. With 10
        // points and shells starting at 0 and 6, they get 6 and 4 points. The starts must not
        // decrease, or the unsigned subtraction below would wrap.
        const std::size_t lastPoint = last ? solid.points.size() : meshParts[p + 1].firstPoint;
        const std::size_t lastTriangle = last ? solid.triangles.size() : meshParts[p + 1].firstTriangle;
        std::vector<NMR::MODELMESHVERTEX> vertices(lastPoint - part.firstPoint);
        for (std::size_t i = 0; i < vertices.size(); ++i)
            for (std::size_t k = 0; k < 3; ++k)
                vertices[i].m_fPosition[k] = solid.points[part.firstPoint + i][k];
        std::vector<NMR::MODELMESHTRIANGLE> triangles(lastTriangle - part.firstTriangle);
        // The solid's indices count through all its points, but a mesh object's count from its own
        // first vertex. In a shell starting at point 6, index 8 becomes 2. This relies on a
        // shell's triangles using only that shell's points.
        for (std::size_t i = 0; i < triangles.size(); ++i)
            for (std::size_t k = 0; k < 3; ++k)
                triangles[i].m_nIndices[k] = DWORD(solid.triangles[part.firstTriangle + i][k] - part.firstPoint);
        NMR::PLib3MFModelMeshObject* mesh = nullptr;
        if (failed(NMR::lib3mf_model_addmeshobject(model, &mesh), "add a mesh", error))
            return false;
        handles.keep(mesh);
        meshes.push_back(mesh);
        if (failed(NMR::lib3mf_object_setnameutf8(mesh, part.name.c_str()), "name a mesh", error) ||
            failed(NMR::lib3mf_object_setuuidutf8(mesh, uuid(++identifiers).c_str()), "name a mesh", error) ||
            failed(NMR::lib3mf_meshobject_setgeometry(mesh, vertices.data(), DWORD(vertices.size()), triangles.data(),
                                                      DWORD(triangles.size())),
                   "take the triangles", error))
            return false;
    }
    // A lone mesh is placed directly, even with eachPart, and needs no gathering object.
    NMR::PLib3MFModelObjectResource* placed = meshes.size() == 1 ? meshes.front() : nullptr;
    if (!placed) {
        NMR::PLib3MFModelComponentsObject* whole = nullptr;
        if (failed(NMR::lib3mf_model_addcomponentsobject(model, &whole), "gather the parts", error))
            return false;
        handles.keep(whole);
        placed = whole;
        if (failed(NMR::lib3mf_object_setnameutf8(whole, "unicycle"), "gather the parts", error) ||
            failed(NMR::lib3mf_object_setuuidutf8(whole, uuid(++identifiers).c_str()), "gather the parts", error))
            return false;
        for (NMR::PLib3MFModelMeshObject* mesh : meshes) {
            NMR::PLib3MFModelComponent* component = nullptr;
            // No transform is passed, since the shells already share one coordinate system.
            if (failed(NMR::lib3mf_componentsobject_addcomponent(whole, mesh, nullptr, &component),
                       "gather the parts", error))
                return false;
            handles.keep(component);
            if (failed(NMR::lib3mf_component_setuuidutf8(component, uuid(++identifiers).c_str()),
                       "gather the parts", error))
                return false;
        }
    }
    NMR::PLib3MFModelBuildItem* item = nullptr;
    NMR::PLib3MFModelWriter* writer = nullptr;
    if (failed(NMR::lib3mf_model_addbuilditem(model, placed, nullptr, &item), "place the model", error))
        return false;
    handles.keep(item);
    if (failed(NMR::lib3mf_builditem_setuuidutf8(item, uuid(++identifiers).c_str()), "place the model", error) ||
        failed(NMR::lib3mf_model_setbuilduuidutf8(model, uuid(++identifiers).c_str()), "place the model", error) ||
        failed(NMR::lib3mf_model_querywriter(model, "3mf", &writer), "start the writer", error))
        return false;
    handles.keep(writer);
    ULONG64 size = 0;
    // The size is asked for first, because the library writes into a buffer that the caller
    // provides.
    if (failed(NMR::lib3mf_writer_getstreamsize(writer, &size), "write the package", error))
        return false;
    // The caller's bytes are first touched here, so any earlier failure leaves them unchanged.
    bytes.resize(std::size_t(size));
    return !failed(NMR::lib3mf_writer_writetobuffer(writer, bytes.data(), size), "write the package", error);
}
