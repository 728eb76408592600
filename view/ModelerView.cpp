// The model view's draw pass (projection, viewing transform, light rig) and its mouse handling.
#include "view/ModelerView.h"

#include "draw/SceneFile.h"

#include <FL/Fl.H>
#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>

// Handles mouse steering and per-frame OpenGL setup for a model view. Button events go to the
// camera as drags, and each handled event asks for a redraw. The draw pass then builds the
// projection with the camera's transform, clears the buffers and places two lights. While a scene
// file is open, the same pass also writes the camera and light blocks.
const float lightPosition0[4] = {4, 2, -4, 0};
const float lightDiffuse0[4] = {1, 1, 1, 1};
const float lightPosition1[4] = {-2, 1, 5, 0};
const float lightDiffuse1[4] = {1, 1, 1, 1};

ModelerView::ModelerView(int x, int y, int w, int h, const char* label) : Fl_Gl_Window(x, y, w, h, label) {}

ModelerView::~ModelerView() = default;

// Returning 1 for the push makes FLTK send this window the drag and release events that follow.
int ModelerView::handle(int event)
{
    int x = Fl::event_x();
    int y = Fl::event_y();
    int key = Fl::event_key();
    bool isButton = key == FL_Button + 1 || key == FL_Button + 2 || key == FL_Button + 3;

    switch (event) {
    case FL_PUSH:
        if (key == FL_Button + 1)
            camera.beginDrag(DragOrbit, x, y);
        else if (key == FL_Button + 2)
            camera.beginDrag(DragPan, x, y);
        else if (key == FL_Button + 3)
            camera.beginDrag(DragDolly, x, y);
        break;
    case FL_DRAG: camera.continueDrag(x, y); break;
    case FL_RELEASE:
        if (isButton)
            camera.endDrag(x, y);
        break;
    default: return 0;
    }
    redraw();
    return 1;
}

static void writeLight(GLenum light, const float position[4], const float diffuse[4])
{
    // Attenuation is read back from OpenGL because this code never sets it, so the block records
    // the values in force.
    float constant = 0, linear = 0, quadratic = 0;
    glGetLightfv(light, GL_CONSTANT_ATTENUATION, &constant);
    glGetLightfv(light, GL_LINEAR_ATTENUATION, &linear);
    glGetLightfv(light, GL_QUADRATIC_ATTENUATION, &quadratic);
    writeLightBlock(position, diffuse, constant, linear, quadratic);
}

// Leaves GL_MODELVIEW current and the identity; the projection holds the
// perspective times the viewing transform, so the lights stay fixed in the world.
void ModelerView::draw()
{
    // FLTK clears valid() for a new context or a resize; these states persist between frames
    // otherwise.
    if (!valid()) {
        glShadeModel(GL_SMOOTH);
        glEnable(GL_DEPTH_TEST);
        glEnable(GL_LIGHTING);
        glEnable(GL_LIGHT0);
        glEnable(GL_LIGHT1);
        glEnable(GL_NORMALIZE);
    }

    glViewport(0, 0, w(), h());
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // A window shrunk to nothing still gets a finite aspect ratio.
    double aspect = double(std::max(w(), 1)) / double(std::max(h(), 1));
    gluPerspective(30, aspect, 1, 100);
    // Must follow gluPerspective, since it multiplies onto the current projection matrix.
    camera.applyView();

    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    // OpenGL transforms a position by the current modelview, hence the identity first; a fourth
    // component of 0 makes the light directional.
    glLightfv(GL_LIGHT0, GL_POSITION, lightPosition0);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, lightDiffuse0);
    glLightfv(GL_LIGHT1, GL_POSITION, lightPosition1);
    glLightfv(GL_LIGHT1, GL_DIFFUSE, lightDiffuse1);

    if (sceneFileOpen()) {
        writeLight(GL_LIGHT0, lightPosition0, lightDiffuse0);
        writeLight(GL_LIGHT1, lightPosition1, lightDiffuse1);
    }
}
