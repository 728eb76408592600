// The one table of output kinds that every part of tarvel-render reads an -o name by.
#include "render/job/RenderOptions.h"

#include <gtest/gtest.h>

namespace {

// The name alone is given, and no file of that name is made here.
TEST(ImageFormatOfName, TheExtensionInAnyCaseDecides)
{
    struct Case {
        const char* name;
        ImageFormat kind;
    };
    // Only the last extension counts, so a.png.gz is None although it contains .png, and png
    // without a dot has no extension at all. Both spellings of JPEG give one kind, and a frame
    // pattern is read by its ending like a plain name.
    const Case cases[] = {{"a.png", ImageFormat::Png},          {"A.PNG", ImageFormat::Png},
                          {"a.jpg", ImageFormat::Jpeg},         {"a.JPEG", ImageFormat::Jpeg},
                          {"a.pos", ImageFormat::PositionFile}, {"f_%04d.Pos", ImageFormat::PositionFile},
                          {"a.GLB", ImageFormat::Glb},         {"a.gltf", ImageFormat::Gltf},
                          {"a.obj", ImageFormat::Obj},         {"a.Stl", ImageFormat::Stl},
                          {"a.MP4", ImageFormat::Mp4},         {"a.webm", ImageFormat::Webm},
                          {"a.gif", ImageFormat::Gif},
                          {"png", ImageFormat::None},           {"a.png.gz", ImageFormat::None},
                          {"a.tiff", ImageFormat::None}};
    for (const Case& c : cases)
        EXPECT_EQ(imageFormatOfName(c.name), c.kind) << c.name;
}

} // namespace
