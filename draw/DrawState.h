// The process-wide draw state (draw mode, quality, current colours, open scene file) and the solid primitives.
#ifndef DRAW_DRAWSTATE_H
#define DRAW_DRAWSTATE_H

#include <cstdio>

enum DrawMode : int { Normal = 1, Wireframe = 2, FlatShaded = 3 };
enum Quality : int { High = 0, Medium = 1, Low = 2, Poor = 3 };

class DrawState {
public:
    static DrawState* Instance();

    // While set, the primitives write scene-file blocks instead of drawing.
    FILE* sceneFile = nullptr;
    DrawMode drawMode = Normal;
    Quality quality = Medium;
    float ambient[4] = {0, 0, 0, 1};
    float diffuse[4] = {0.5f, 0.5f, 0.5f, 1};
    float specular[4] = {1, 1, 1, 1};
    float shininess = 0.5f;

private:
    DrawState() = default;
};

// Divisions of every quadric at a quality level: 32, 20, 12 or 8.
int tessellation(Quality q);

void selectDrawMode(DrawMode mode);
void selectQuality(Quality q);
void useAmbientColor(float r, float g, float b);
void useDiffuseColor(float r, float g, float b);
void applyDrawMode();

// Need the view's OpenGL context current and leave the matrix mode as they found it.
void emitSphere(double r);                         // radius r about the origin
void emitBox(double x, double y, double z);        // [0, x] x [0, y] x [0, z]
void emitCylinder(double h, double r1, double r2); // along +z, r1 at z = 0, r2 at z = h

#endif
