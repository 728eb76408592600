// The unicycle's view: its draw pass, the parts and the swept and revolved mesh generators.
#ifndef MODEL_UNICYCLEMODEL_H
#define MODEL_UNICYCLEMODEL_H

#include "model/Curves.h"
#include "view/ModelerView.h"

class UnicycleModel : public ModelerView {
public:
    UnicycleModel(int x, int y, int w, int h, const char* label);

    void draw() override;

    void drawStem();
    void drawSeat();
    void drawEye(int side); // -1 for the eye at -x, +1 for the eye at +x
    void drawFork();
    void drawWheel();
    void drawTyre();
    void drawSpokes();
    void drawCranks();
    void drawCrankArm();
    void drawPedal(const char* name);

    // Mesh generators: immediate-mode geometry in the current modelview coordinates.
    void revolveProfile(CurveFn profile, double t0, double t1, double ax, double ay, double az);
    void sweepTube(CurveFn path, CurveFn section, double t0, double t1, double s0, double s1);
    void sweepRings(CurveFn path, CurveFn section, double t0, double t1, double s0, double s1);
};

ModelerView* makeUnicycleView(int x, int y, int w, int h, const char* label);

#endif
