// Handing the solid to lib3mf and taking the package back as bytes, for the safe save.
#include "render/mesh/ThreeMfWriter.h"

#include <Model/COM/NMR_DLLInterfaces.h>

#include <cstdio>

namespace {

// Releases what the library handed out, in the order it was taken.
class Handles {
public:
    Handles() = default;
    Handles(const Handles&) = delete;
    Handles& operator=(const Handles&) = delete;
    ~Handles()
    {
        for (auto it = taken.rbegin(); it != taken.rend(); ++it)
            NMR::lib3mf_release(*it);
    }
    void keep(NMR::PLib3MFBase* handle)
    {
        if (handle)
            taken.push_back(handle);
    }

private:
    std::vector<NMR::PLib3MFBase*> taken;
};

bool failed(LIB3MFRESULT result, const char* step, std::string& error)
{
    if (result == LIB3MF_OK)
        return false;
    char text[96];
    std::snprintf(text, sizeof text, "lib3mf could not %s (error 0x%08x)", step, unsigned(result));
    error = text;
    return true;
}

} // namespace

bool threeMfBytes(const SolidMesh& solid, std::vector<unsigned char>& bytes, std::string& error)
{
    std::vector<NMR::MODELMESHVERTEX> vertices(solid.points.size());
    for (std::size_t i = 0; i < solid.points.size(); ++i)
        for (std::size_t k = 0; k < 3; ++k)
            vertices[i].m_fPosition[k] = solid.points[i][k];
    std::vector<NMR::MODELMESHTRIANGLE> triangles(solid.triangles.size());
    for (std::size_t i = 0; i < solid.triangles.size(); ++i)
        for (std::size_t k = 0; k < 3; ++k)
            triangles[i].m_nIndices[k] = solid.triangles[i][k];

    Handles handles;
    NMR::PLib3MFModel* model = nullptr;
    NMR::PLib3MFModelMeshObject* mesh = nullptr;
    NMR::PLib3MFModelBuildItem* item = nullptr;
    NMR::PLib3MFModelWriter* writer = nullptr;
    if (failed(NMR::lib3mf_createmodel(&model), "start a model", error))
        return false;
    handles.keep(model);
    if (failed(NMR::lib3mf_model_setunit(model, NMR::MODELUNIT_MILLIMETER), "set the unit", error) ||
        failed(NMR::lib3mf_model_addmeshobject(model, &mesh), "add the mesh", error))
        return false;
    handles.keep(mesh);
    // Fixed identifiers, where the library would draw new ones for every file.
    if (failed(NMR::lib3mf_object_setnameutf8(mesh, "unicycle"), "name the mesh", error) ||
        failed(NMR::lib3mf_object_setuuidutf8(mesh, "2d7e1a40-7c1b-4b1e-9f37-0a3c5d1e0001"), "name the mesh", error) ||
        failed(NMR::lib3mf_meshobject_setgeometry(mesh, vertices.data(), DWORD(vertices.size()), triangles.data(),
                                                  DWORD(triangles.size())),
               "take the triangles", error) ||
        failed(NMR::lib3mf_model_addbuilditem(model, mesh, nullptr, &item), "place the mesh", error))
        return false;
    handles.keep(item);
    if (failed(NMR::lib3mf_builditem_setuuidutf8(item, "2d7e1a40-7c1b-4b1e-9f37-0a3c5d1e0002"), "place the mesh",
               error) ||
        failed(NMR::lib3mf_model_setbuilduuidutf8(model, "2d7e1a40-7c1b-4b1e-9f37-0a3c5d1e0003"), "place the mesh",
               error) ||
        failed(NMR::lib3mf_model_querywriter(model, "3mf", &writer), "start the writer", error))
        return false;
    handles.keep(writer);
    ULONG64 size = 0;
    if (failed(NMR::lib3mf_writer_getstreamsize(writer, &size), "write the package", error))
        return false;
    bytes.resize(std::size_t(size));
    return !failed(NMR::lib3mf_writer_writetobuffer(writer, bytes.data(), size), "write the package", error);
}
