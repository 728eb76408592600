// The draw state singleton, the colour setters and the solid primitives.
#include "draw/DrawState.h"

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
void useAmbientColor(float, float, float) {}
void useDiffuseColor(float, float, float) {}
void applyDrawMode() {}
void emitSphere(double) {}
void emitBox(double, double, double) {}
void emitCylinder(double, double, double) {}
