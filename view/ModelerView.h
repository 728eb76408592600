// The OpenGL model view: perspective, the camera's viewing transform, the fixed light rig and mouse steering.
#ifndef VIEW_MODELERVIEW_H
#define VIEW_MODELERVIEW_H

#include "view/Camera.h"

#include <FL/Fl_Gl_Window.H>

class ModelerView : public Fl_Gl_Window {
public:
    ModelerView(int x, int y, int w, int h, const char* label);
    ~ModelerView() override;

    // Leaves the modelview matrix current and equal to the identity, with the
    // perspective times the viewing transform in the projection matrix.
    void draw() override;
    int handle(int event) override;

    Camera camera;
};

extern const float lightPosition0[4];
extern const float lightDiffuse0[4];
extern const float lightPosition1[4];
extern const float lightDiffuse1[4];

#endif
