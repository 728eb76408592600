// The ray-tracer scene file: opening and closing an export and writing its blocks.
#ifndef DRAW_SCENEFILE_H
#define DRAW_SCENEFILE_H

#include <string>

class ModelerView;

// Writes the warning to standard error on every call. The file is written
// beside its target and put in place only by a successful closeSceneFile, so
// a failed export never destroys the file that was there.
bool openSceneFile(const char* path);
// False, with the reason in error when given, if any write of the export
// failed; the old file then stays as it was. True when no file was open.
bool closeSceneFile(std::string* error = nullptr);
bool sceneFileOpen();

// Called by the primitives only, after they found the scene file open.
void writeTransform();
void writeMaterial();

// Called by the camera and the view while a scene file is open.
void writeCameraBlock(const float eye[3], const float lookAt[3]);
void writeLightBlock(const float position[4], const float color[4], float constantAttenuation, float linearAttenuation,
                     float quadraticAttenuation);

// File > Save Raytracer File on a view: one direct draw pass into the chosen file.
void saveRaytracerFile(ModelerView* view);

#endif
