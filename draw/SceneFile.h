// The ray-tracer scene file: opening and closing an export and writing its blocks.
#ifndef DRAW_SCENEFILE_H
#define DRAW_SCENEFILE_H

#include <string>

class ModelerView;

// Writes the warning to standard error on every call. The export is collected
// and written out only by a successful closeSceneFile, so a failed export never
// destroys the file that was there. False, with the file's name and the reason
// in error when given, if the file cannot be written.
bool openSceneFile(const char* path, std::string* error = nullptr);
// The same without the warning, for a program that gives it once for many files.
bool startSceneFile(const char* path, std::string* error = nullptr);
// False, with the reason in error when given, if any write of the export
// failed; the old file then stays as it was. True when no file was open.
bool closeSceneFile(std::string* error = nullptr);
bool sceneFileOpen();
// Ends the export without putting its file in place: the old file stays.
void abandonSceneFile();

// Called by the primitives only, after they found the scene file open.
void writeTransform();
void writeMaterial();

// Called by the camera and the view while a scene file is open.
void writeCameraBlock(const float eye[3], const float lookAt[3]);
void writeLightBlock(const float position[4], const float color[4], float constantAttenuation, float linearAttenuation,
                     float quadraticAttenuation);

enum class SceneExport { Written, CannotOpen, CannotWrite };

// One export of the view into path: the file is opened, the view draws one
// pass directly with it open, and it is closed. On failure error holds the
// file's name and the reason; CannotOpen means no pass was drawn.
SceneExport exportSceneFile(ModelerView& view, const char* path, std::string& error);

#endif
