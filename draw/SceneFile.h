// The ray-tracer scene file: opening and closing an export and writing its blocks.
#ifndef DRAW_SCENEFILE_H
#define DRAW_SCENEFILE_H

class ModelerView;

bool openSceneFile(const char* path);
void closeSceneFile();
bool sceneFileOpen();

// Called by the primitives only, after they found the scene file open.
void writeTransform();
void writeMaterial();

// Called by the camera and the view while a scene file is open.
void writeCameraBlock(const float eye[3], const float lookAt[3]);
void writeLightBlock(const float position[4], const float color[4],
                     float constantAttenuation, float linearAttenuation, float quadraticAttenuation);

#endif
