// The draw state singleton, the colour setters and the solid primitives.
#include "draw/DrawState.h"

#include "draw/SceneFile.h"

#include <GL/gl.h>
#include <GL/glu.h>

DrawState* DrawState::Instance()
{
    static DrawState* state = new DrawState();
    return state;
}

int tessellation(Quality q)
{
    switch (q) {
    case High: return 32;
    case Medium: return 20;
    case Low: return 12;
    case Poor: return 8;
    }
    return 20;
}

void selectDrawMode(DrawMode mode) { DrawState::Instance()->drawMode = mode; }
void selectQuality(Quality q) { DrawState::Instance()->quality = q; }

static void storeColor(float color[4], float r, float g, float b)
{
    color[0] = r;
    color[1] = g;
    color[2] = b;
    color[3] = 1;
}

// Outside the Normal mode the ambient colour reaches only the scene file; the
// material in force keeps its ambient.
void useAmbientColor(float r, float g, float b)
{
    DrawState* state = DrawState::Instance();
    storeColor(state->ambient, r, g, b);
    if (state->drawMode == Normal)
        glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, state->ambient);
}

// In the flat modes the colour goes to the current vertex colour, which
// reaches the picture only where lighting is off.
void useDiffuseColor(float r, float g, float b)
{
    DrawState* state = DrawState::Instance();
    storeColor(state->diffuse, r, g, b);
    if (state->drawMode == Normal)
        glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, state->diffuse);
    else
        glColor3f(r, g, b);
}

// The polygon mode and shade model stay in force after the primitive, so
// whatever is drawn next is rasterised the same way.
void applyDrawMode()
{
    switch (DrawState::Instance()->drawMode) {
    case Normal:
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        glShadeModel(GL_SMOOTH);
        break;
    case Wireframe:
        glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
        glShadeModel(GL_FLAT);
        break;
    case FlatShaded:
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        glShadeModel(GL_FLAT);
        break;
    }
}

namespace {

// A quadric lives for one GLU call only.
GLUquadric* newQuadric()
{
    GLUquadric* quadric = gluNewQuadric();
    gluQuadricDrawStyle(quadric, GLU_FILL);
    gluQuadricTexture(quadric, GL_TRUE);
    return quadric;
}

void drawDisk(double radius, int divisions, GLenum orientation)
{
    GLUquadric* quadric = newQuadric();
    gluQuadricOrientation(quadric, orientation);
    gluDisk(quadric, 0, radius, divisions, divisions);
    gluDeleteQuadric(quadric);
}

// Faces of the unit cube, each with its outward normal and its corners in order.
struct CubeFace {
    double normal[3];
    double corners[4][3];
};

const CubeFace unitCubeFaces[6] = {
    {{0, 0, -1}, {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}},
    {{0, -1, 0}, {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}},
    {{-1, 0, 0}, {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}}},
    {{0, 0, 1}, {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}},
    {{0, 1, 0}, {{0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 1, 0}}},
    {{1, 0, 0}, {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}}},
};

void writeSphereBlock(FILE* file, double r)
{
    writeTransform();
    std::fprintf(file, "scale(%f,%f,%f,sphere {\n", r, r, r);
    writeMaterial();
    std::fprintf(file, "}))\n\n");
}

void writeBoxBlock(FILE* file, double x, double y, double z)
{
    writeTransform();
    std::fprintf(file, "scale(%f,%f,%f,translate(0.5,0.5,0.5,box {\n", x, y, z);
    writeMaterial();
    std::fprintf(file, "})))\n\n");
}

// The opening line ends with a space, as the ray tracer's files have it.
void writeConeBlock(FILE* file, double h, double r1, double r2)
{
    writeTransform();
    std::fprintf(file, "cone { height=%f; bottom_radius=%f; top_radius=%f; capped = true; \n", h, r1, r2);
    writeMaterial();
    std::fprintf(file, "})\n\n");
}

} // namespace

void emitSphere(double r)
{
    applyDrawMode();
    DrawState* state = DrawState::Instance();
    if (state->sceneFile) {
        writeSphereBlock(state->sceneFile, r);
        return;
    }
    int divisions = tessellation(state->quality);
    GLUquadric* quadric = newQuadric();
    gluSphere(quadric, r, divisions, divisions);
    gluDeleteQuadric(quadric);
}

// The draw code indents one level between a matrix push and its pop.
// clang-format off
// The caller's matrix mode may be the projection; the cube is scaled on the
// modelview and the caller's mode is put back.
void emitBox(double x, double y, double z)
{
    applyDrawMode();
    DrawState* state = DrawState::Instance();
    if (state->sceneFile) {
        writeBoxBlock(state->sceneFile, x, y, z);
        return;
    }
    GLint savedMode = GL_MODELVIEW;
    glGetIntegerv(GL_MATRIX_MODE, &savedMode);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
        glScaled(x, y, z);
        glBegin(GL_QUADS);
        for (const CubeFace& face : unitCubeFaces) {
            glNormal3dv(face.normal);
            for (const auto& corner : face.corners)
                glVertex3dv(corner);
        }
        glEnd();
    glPopMatrix();
    glMatrixMode(savedMode);
}

void emitCylinder(double h, double r1, double r2)
{
    applyDrawMode();
    DrawState* state = DrawState::Instance();
    int divisions = tessellation(state->quality);
    if (state->sceneFile) {
        writeConeBlock(state->sceneFile, h, r1, r2);
        return;
    }

    GLUquadric* side = newQuadric();
    gluCylinder(side, r1, r2, h, divisions, divisions);
    gluDeleteQuadric(side);

    // A cap of radius zero would be a degenerate disk; a point needs none.
    if (r1 > 0)
        drawDisk(r1, divisions, GLU_INSIDE);
    if (r2 > 0) {
        GLint savedMode = GL_MODELVIEW;
        glGetIntegerv(GL_MATRIX_MODE, &savedMode);
        glMatrixMode(GL_MODELVIEW);
        glPushMatrix();
            glTranslated(0, 0, h);
            drawDisk(r2, divisions, GLU_OUTSIDE);
        glPopMatrix();
        glMatrixMode(savedMode);
    }
}
// clang-format on
