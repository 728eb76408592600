// The captured model as mesh files: glTF (binary or JSON), Wavefront OBJ with its material library, binary STL, 3MF.
// render/mesh/: a draw pass caught on its way to OpenGL and written as glTF, OBJ or STL. It uses job/, base/ and
// the modeler's libraries.
#ifndef RENDER_MESHEXPORT_H
#define RENDER_MESHEXPORT_H

#include "render/base/ByteBuffer.h"
#include "render/job/RenderOptions.h"
#include "render/mesh/MeshCapture.h"
#include "render/mesh/PrintSolid.h"

#include <string>
#include <vector>

class TaskPool;

enum class MeshFormat { Glb, Gltf, Obj, Stl, ThreeMf };

inline bool isMeshFormat(ImageFormat format)
{
    return format == ImageFormat::Glb || format == ImageFormat::Gltf || format == ImageFormat::Obj ||
        format == ImageFormat::Stl || format == ImageFormat::ThreeMf;
}

inline MeshFormat meshFormatOf(ImageFormat format)
{
    switch (format) {
    case ImageFormat::Gltf: return MeshFormat::Gltf;
    case ImageFormat::Obj: return MeshFormat::Obj;
    case ImageFormat::Stl: return MeshFormat::Stl;
    case ImageFormat::ThreeMf: return MeshFormat::ThreeMf;
    default: return MeshFormat::Glb;
    }
}

// OBJ: an object per part by its name, and in it a group (spaces in names
// become underscores, as OBJ splits group names at spaces), world coordinates, the lines as line elements, and
// mtllib naming the material library. Materials: Kd the diffuse colour, Ka the
// ambient, Ks the specular, Ns the shininess. The pool's threads write its lines.
ByteBuffer objText(const MeshModel& model, const std::string& materialLibraryName, TaskPool& pool);
std::string mtlText(const MeshModel& model);

// The model as a solid to print (see printSolid), each facet with the normal of its face.
std::vector<unsigned char> stlBytes(const MeshModel& model, const PrintSettings& print);

// The material library beside an OBJ: the name with its extension replaced by .mtl.
std::string materialLibraryPath(const std::string& objPath);

// Writes the file (an OBJ and its .mtl), each through the safe save. stopRequested
// is asked before anything is put in place; when it says stop, nothing is left.
// False with one line naming the file and the reason, or with stopped set.
// print: the size and contents of an STL or a 3MF. A glTF with an animation plays it (see GltfWriter.h).
struct MeshAnimation;
bool saveMeshFile(MeshFormat format, const std::string& path, const MeshModel& model, const PrintSettings& print,
                  TaskPool& pool, bool (*stopRequested)(), std::string& error, bool& stopped,
                  const MeshAnimation* animation = nullptr);

#endif
