// The ray-tracer scene file and File > Save Raytracer File.
#include "draw/SceneFile.h"

#include "draw/DrawState.h"
#include "files/SafeSave.h"
#include "view/ModelerView.h"

#include <GL/gl.h>

#include <cstdio>
#include <cstdlib>

namespace {

// The export in progress; DrawState::sceneFile is its stream.
SafeSave& sceneSave()
{
    static SafeSave* save = new SafeSave();
    return *save;
}

FILE* requireSceneFile()
{
    FILE* file = DrawState::Instance()->sceneFile;
    if (!file) {
        std::fprintf(stderr, "No .ray file opened for writing, bailing out.\n");
        std::exit(-1);
    }
    return file;
}

} // namespace

bool openSceneFile(const char* path, std::string* error)
{
    std::fprintf(stderr, "Warning: Ray file may render differently.\n");
    return startSceneFile(path, error);
}

bool startSceneFile(const char* path, std::string* error)
{
    if (!path)
        return false;
    if (sceneFileOpen())
        closeSceneFile();

    SafeSave& save = sceneSave();
    if (!save.open(path)) {
        if (error)
            *error = save.error();
        return false;
    }
    DrawState::Instance()->sceneFile = save.stream();
    std::fprintf(save.stream(), "ZOT-raytracer 1.0\n\n");
    return true;
}

bool closeSceneFile(std::string* error)
{
    DrawState* state = DrawState::Instance();
    if (!state->sceneFile)
        return true;
    state->sceneFile = nullptr;
    SafeSave& save = sceneSave();
    if (save.commit())
        return true;
    if (error)
        *error = save.error();
    return false;
}

bool sceneFileOpen() { return DrawState::Instance()->sceneFile != nullptr; }

void abandonSceneFile()
{
    DrawState::Instance()->sceneFile = nullptr;
    sceneSave().abandon();
}

// OpenGL keeps the matrix by columns; the file has it by rows, so the
// translation ends the first three rows.
void writeTransform()
{
    FILE* file = requireSceneFile();
    double m[16];
    glGetDoublev(GL_MODELVIEW_MATRIX, m);
    std::fprintf(file, "transform(\n");
    for (int row = 0; row < 4; ++row)
        std::fprintf(file, "\t(%f, %f, %f, %f),\n", m[row], m[row + 4], m[row + 8], m[row + 12]);
}

// Diffuse comes before ambient in the ray tracer's material.
void writeMaterial()
{
    FILE* file = requireSceneFile();
    const DrawState* state = DrawState::Instance();
    std::fprintf(file, "material={\n");
    std::fprintf(file, "\tdiffuse = (%f, %f, %f);\n", state->diffuse[0], state->diffuse[1], state->diffuse[2]);
    std::fprintf(file, "\tambient = (%f, %f, %f);\n", state->ambient[0], state->ambient[1], state->ambient[2]);
    std::fprintf(file, "\tspecular = (%f, %f, %f);\n", state->specular[0], state->specular[1], state->specular[2]);
    std::fprintf(file, "\tshininess = %f; }\n", state->shininess);
}

// The ray tracer takes no up vector and a fixed field of view.
void writeCameraBlock(const float eye[3], const float lookAt[3])
{
    FILE* file = DrawState::Instance()->sceneFile;
    if (!file)
        return;
    std::fprintf(file, "camera {\n");
    std::fprintf(file, "\tposition = (%f, %f, %f);\n", eye[0], eye[1], eye[2]);
    std::fprintf(file, "\tlook_at = (%f, %f, %f);\n", lookAt[0], lookAt[1], lookAt[2]);
    std::fprintf(file, "\taspectratio = 1\n");
    std::fprintf(file, "\tfov = 30; }\n\n");
}

// No empty line follows a light block.
void writeLightBlock(const float position[4], const float color[4], float constantAttenuation, float linearAttenuation,
                     float quadraticAttenuation)
{
    FILE* file = DrawState::Instance()->sceneFile;
    if (!file)
        return;
    std::fprintf(file, "point_light {\n");
    std::fprintf(file, "\tposition = (%f, %f, %f);\n", position[0], position[1], position[2]);
    std::fprintf(file, "\tcolor = (%f, %f, %f);\n", color[0], color[1], color[2]);
    std::fprintf(file, "\tconstant_attenuation_coeff = %f;\n", constantAttenuation);
    std::fprintf(file, "\tlinear_attenuation_coeff = %f;\n", linearAttenuation);
    std::fprintf(file, "\tquadratic_attenuation_coeff = %f; }\n", quadraticAttenuation);
}

// The export reads the modelview matrix back, so the view's context must be
// current when the view is on screen.
SceneExport exportSceneFile(ModelerView& view, const char* path, std::string& error)
{
    if (!openSceneFile(path, &error))
        return SceneExport::CannotOpen;
    if (view.shown())
        view.make_current();
    view.draw();
    return closeSceneFile(&error) ? SceneExport::Written : SceneExport::CannotWrite;
}
