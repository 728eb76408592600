// The ray-tracer scene file and File > Save Raytracer File.
#include "draw/SceneFile.h"

#include "app/ModelerFrame.h"
#include "draw/DrawState.h"

bool openSceneFile(const char*) { return false; }
void closeSceneFile() {}
bool sceneFileOpen() { return DrawState::Instance()->sceneFile != nullptr; }
void writeTransform() {}
void writeMaterial() {}
void writeCameraBlock(const float*, const float*) {}
void writeLightBlock(const float*, const float*, float, float, float) {}

void SaveRaytracerFileCommand(Fl_Widget*, void*) {}
