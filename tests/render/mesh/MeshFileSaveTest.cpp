// An OBJ and its material library saved as one: a failure of either leaves both files as they were.
#include "render/base/TaskPool.h"
#include "render/mesh/MeshExport.h"
#include "support/Ext4Disk.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

std::string contentOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return in ? text.str() : "(missing)";
}

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// One part of distinct vertices, whose OBJ text takes about 7 MB.
MeshModel largeModel()
{
    MeshModel model;
    model.materials.push_back(MeshMaterial{{0.2f, 0.2f, 0.2f, 1}, {0.8f, 0.1f, 0.1f, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}, 10});
    MeshPart part;
    part.name = "Seat";
    MeshPrimitive triangles;
    for (int i = 0; i < 120000; ++i) {
        const float x = float(i) * 0.001f;
        part.vertices.push_back(MeshVertex{{x, x * 0.5f, -x}, {0, 0, 1}});
        triangles.indices.push_back(std::uint32_t(i));
    }
    part.primitives.push_back(triangles);
    model.parts.push_back(part);
    return model;
}

bool saveObj(const std::string& path, const MeshModel& model, std::string& error)
{
    TaskPool pool(1);
    bool stopped = false;
    return saveMeshFile(MeshFormat::Obj, path, model, {}, pool, nullptr, error, stopped);
}

// On a disk with room for the library but not for the OBJ.
TEST(ObjAndMaterialLibrary, AnObjThatDoesNotFitLeavesTheLibraryAsItWas)
{
    Ext4Disk disk;
    ATTACH_EXT4_OR_SKIP(disk);
    const std::string obj = disk.folder() + "/x.obj", library = disk.folder() + "/x.mtl";
    const MeshModel model = largeModel();
    for (const bool libraryWasThere : {true, false}) {
        writeFile(obj, "the old OBJ\n");
        if (libraryWasThere)
            writeFile(library, "the old library\n");
        std::string error;
        EXPECT_FALSE(saveObj(obj, model, error));
        EXPECT_EQ(error, obj + ": No space left on device");
        EXPECT_EQ(contentOf(obj), "the old OBJ\n");
        EXPECT_EQ(contentOf(library), libraryWasThere ? "the old library\n" : "(missing)");
        std::remove(library.c_str());
    }
}

// The library is saved first; when that fails, the OBJ is not saved at all.
TEST(ObjAndMaterialLibrary, ALibraryThatCannotBeWrittenLeavesTheObjAsItWas)
{
    char pattern[] = "/tmp/tarvel-mtl-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern, obj = folder + "/x.obj", library = folder + "/x.mtl";
    writeFile(obj, "the old OBJ\n");
    // Opened for writing as any device is, and full at the first write.
    ASSERT_EQ(symlink("/dev/full", library.c_str()), 0);
    MeshModel model;
    model.materials.push_back(MeshMaterial{});
    std::string error;
    EXPECT_FALSE(saveObj(obj, model, error));
    EXPECT_EQ(error, library + ": /dev/full: No space left on device");
    EXPECT_EQ(contentOf(obj), "the old OBJ\n");
    std::remove(library.c_str());
    std::remove(obj.c_str());
    rmdir(folder.c_str());
}

} // namespace
