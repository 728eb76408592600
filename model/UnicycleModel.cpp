// The unicycle's draw pass: its point light, its materials and the tree of its parts.
#include "model/UnicycleModel.h"

#include "app/ModelerApplication.h"
#include "draw/DrawState.h"
#include "model/PartMarks.h"
#include "model/UnicycleControl.h"

#include <GL/gl.h>

namespace {

// Read where it is used, every pass: the model keeps nothing of its own.
double control(UnicycleControl index) { return ModelerApplication::Instance()->ControlValue(index); }

const float lightDiffuse[4] = {1, 1, 1, 1};
const float lightSpecular[4] = {1, 1, 1, 1};
const float pointLightPosition[4] = {0, 0, 0, 1};

// The two material sets go to OpenGL directly, bypassing the draw state, and stay in
// force across pops until the next set replaces them.
void useMainMaterial()
{
    static const float ambientAndDiffuse[4] = {0, 0.2f, 1, 1};
    static const float specular[4] = {1, 1, 1, 1};
    static const float shininess[1] = {100};
    glMaterialfv(GL_FRONT, GL_AMBIENT_AND_DIFFUSE, ambientAndDiffuse);
    glMaterialfv(GL_FRONT, GL_SPECULAR, specular);
    glMaterialfv(GL_FRONT, GL_SHININESS, shininess);
}

void useWheelMaterial()
{
    static const float ambientAndDiffuse[4] = {0.5f, 0.5f, 0.5f, 1};
    static const float specular[4] = {0, 0, 0, 1};
    static const float shininess[1] = {0};
    glMaterialfv(GL_FRONT, GL_AMBIENT_AND_DIFFUSE, ambientAndDiffuse);
    glMaterialfv(GL_FRONT, GL_SPECULAR, specular);
    glMaterialfv(GL_FRONT, GL_SHININESS, shininess);
}

// Left and right are the unicycle's own: it faces +z, toward the start-up camera, so its left is +x.
const char* const spokeNames[10] = {"spoke 1", "spoke 2", "spoke 3", "spoke 4", "spoke 5",
                                    "spoke 6", "spoke 7", "spoke 8", "spoke 9", "spoke 10"};

// A part whose own coordinates are turned by degrees about x from the matrix in force: the spokes' hub turns with
// the wheel's angle, which a file then animates on one node. Only a listener sees it; the pass draws as before.
void beginTurnedPart(const char* name, double degrees)
{
    if (!partListener)
        return;
    glPushMatrix();
    glRotated(degrees, 1, 0, 0);
    beginPart(name);
    glPopMatrix();
}

} // namespace

PartListener* partListener = nullptr;

UnicycleModel::UnicycleModel(int x, int y, int w, int h, const char* label) : ModelerView(x, y, w, h, label) {}

// The draw code indents one level between a matrix push and its pop.
// clang-format off
// Leaves behind: light 0 a point light at the light sliders, the wheel material on front
// faces, the draw state's ambient 0.1 and diffuse white, and the unicycle's translation on
// the modelview matrix. Every pass sets all of these again before it draws.
void UnicycleModel::draw()
{
    ModelerView::draw();
    useAmbientColor(0.1f, 0.1f, 0.1f);

    glPushMatrix();
        glEnable(GL_LIGHTING);
        glEnable(GL_LIGHT0);
        glLightfv(GL_LIGHT0, GL_DIFFUSE, lightDiffuse);
        glLightfv(GL_LIGHT0, GL_SPECULAR, lightSpecular);
    glPopMatrix();

    // Light 0 becomes a point light in model coordinates, in place of the view's directional one.
    glPushMatrix();
        glTranslatef(float(control(LIGHT_X)), float(control(LIGHT_Y)), float(control(LIGHT_Z)));
        glLightf(GL_LIGHT0, GL_CONSTANT_ATTENUATION, 1);
        glLightfv(GL_LIGHT0, GL_POSITION, pointLightPosition);
    glPopMatrix();

    // The unicycle's placement stays on the matrix for the rest of the pass, track included.
    glTranslated(control(POS_X), control(POS_Y), control(POS_Z));
    beginPart("unicycle");

    glPushMatrix();
        useMainMaterial();
        drawStem();
    glPopMatrix();

    drawSeat();
    drawFork();
    drawWheel();

    glPushMatrix();
        glTranslated(0, control(WHEEL_DIAMETER) + 0.08, 0);
        drawCranks();
    glPopMatrix();

    // The track is drawn in the unicycle's placed frame, so it always starts under the tyre.
    useDiffuseColor(1, 1, 1);
    beginPart("track");
    markPartSeenFromBothSides();
    sweepTube(trackPath, trackSection, 0, 25.1327408, -1, 1);
    endPart();
    endPart();

    glFlush();
}

void UnicycleModel::drawStem()
{
    useDiffuseColor(1, 1, 1);
    glPushMatrix();
        // The stem's foot, 0.035 above the axis of the fork's crown.
        glTranslated(0, 2 * control(WHEEL_DIAMETER) + 0.075 + 0.16, 0);
        beginPart("stem");
        glPushMatrix();
            glTranslated(0, control(STEM_HEIGHT), 0);
            glPushMatrix();
                // The lower bar, from the stem's axis toward -z to where the coil begins.
                glRotated(180, 0, 1, 0);
                beginPart("lower bar");
                emitCylinder(control(STEM_HEIGHT) * 0.5, 0.05, 0.05);
                endPart();
            glPopMatrix();
            // The upper bar, toward +z to where the coil ends.
            glTranslated(0, control(STEM_HEIGHT) * control(COIL_STIFFNESS), 0);
            beginPart("upper bar");
            emitCylinder(control(STEM_HEIGHT) * 0.5, 0.05, 0.05);
            endPart();
        glPopMatrix();
        // Local +z points up from here on, local +y toward -z.
        glRotated(-90, 1, 0, 0);
        beginPart("lower rod");
        emitCylinder(control(STEM_HEIGHT), 0.05, 0.05);
        endPart();
        glTranslated(0, 0, control(STEM_HEIGHT));
        beginPart("coil");
        sweepTube(coilPath, wireSection, 0, 15.707963, 0, 6.2831852);
        endPart();
        glTranslated(0, 0, control(STEM_HEIGHT) * control(COIL_STIFFNESS));
        beginPart("upper rod");
        emitCylinder(control(STEM_HEIGHT), 0.05, 0.05);
        endPart();
        endPart();
    glPopMatrix();
}

void UnicycleModel::drawSeat()
{
    useDiffuseColor(0.5f, 0.5f, 0.5f);
    glPushMatrix();
        double w = control(WHEEL_DIAMETER), h = control(STEM_HEIGHT);
        // The seat's centre, 0.085 above the top of the stem.
        glTranslated(0, 2 * w + 2 * h + h * control(COIL_STIFFNESS) + 0.32, 0);
        beginPart("seat");
        // Open at both ends: from below or above its inside shows.
        markPartSeenFromBothSides();
        double seatSize = control(SEAT_SIZE);
        revolveProfile(seatProfile, -seatSize * 0.5, seatSize * 0.5, 0, 0, 1);
        glTranslated(0, 0.75, 0);
        drawEye(-1);
        drawEye(1);
        endPart();
    glPopMatrix();
}

void UnicycleModel::drawEye(int side)
{
    glPushMatrix();
        useDiffuseColor(1, 1, 1);
        glTranslated(side * 0.25, 0, 0);
        beginPart(side > 0 ? "left eye" : "right eye");
        emitSphere(0.5);
        // The pupils move apart for a positive "Eyes: X Position", mirrored about the seat.
        glTranslated(control(EYES_X) * side * 0.15, control(EYES_Y) * 0.15, 0.3);
        useDiffuseColor(0, 0, 0);
        beginPart(side > 0 ? "left pupil" : "right pupil");
        emitSphere(0.25);
        endPart();
        endPart();
    glPopMatrix();
}

void UnicycleModel::drawFork()
{
    useDiffuseColor(1, 1, 1);
    glPushMatrix();
        double w = control(WHEEL_DIAMETER);
        // Local +z points along +x: the crown lies across the wheel.
        glRotated(90, 0, 1, 0);
        glTranslated(0, 2 * w + 0.2, -0.125);
        beginPart("fork");
        emitCylinder(0.25, 0.075, 0.075);
        // Local +z points down, local +y along +x: the legs hang from the crown's ends.
        glRotated(90, 1, 0, 0);
        emitCylinder(w + 0.2, 0.08, 0.05);
        glTranslated(0, 0.25, 0);
        emitCylinder(w + 0.2, 0.08, 0.05);
        endPart();
    glPopMatrix();
}

void UnicycleModel::drawWheel()
{
    glPushMatrix();
        useWheelMaterial();
        glTranslated(0, control(WHEEL_DIAMETER) + 0.08, 0);
        beginPart("wheel");
        drawTyre();
        drawSpokes();
        endPart();
    glPopMatrix();
}

void UnicycleModel::drawTyre()
{
    useDiffuseColor(0.25f, 0.25f, 0.25f);
    glPushMatrix();
        // The rim circle of the local x-y plane stands in the wheel's y-z plane.
        glRotated(90, 0, 1, 0);
        beginPart("tyre");
        sweepTube(rimPath, tyreSection, 0, 6.2831852, 0, 6.2831852);
        endPart();
    glPopMatrix();
}

void UnicycleModel::drawSpokes()
{
    useDiffuseColor(0.75f, 0.75f, 0.75f);
    beginTurnedPart("spokes", control(ROTATION_ANGLE));
    for (int offset = 0; offset < 360; offset += 36) {
        glPushMatrix();
            glRotated(control(ROTATION_ANGLE) + offset, 1, 0, 0);
            beginPart(spokeNames[offset / 36]);
            sweepTube(spokePath, spokeSection, 0, 6.2831852, 0, 6.2831852);
            endPart();
        glPopMatrix();
    }
    endPart();
}

void UnicycleModel::drawCranks()
{
    beginPart("cranks");
    glPushMatrix();
        // The axle, along x from -0.25 to 0.25.
        useDiffuseColor(0.08f, 0.08f, 0.08f);
        glTranslated(-0.25, 0, 0);
        glRotated(90, 0, 1, 0);
        beginPart("axle");
        emitCylinder(0.5, 0.03, 0.03);
        endPart();
    glPopMatrix();
    glPushMatrix();
        glRotated(control(ROTATION_ANGLE), 1, 0, 0);
        glPushMatrix();
            glTranslated(0.25, -0.05, 0);
            beginPart("left crank");
            drawCrankArm();
            drawPedal("left pedal");
            endPart();
        glPopMatrix();
        glPushMatrix();
            // The crank at -x points the other way; its pedal moves a further 0.25 outboard.
            glRotated(180, 1, 0, 0);
            glTranslated(-0.25, -0.05, 0);
            beginPart("right crank");
            drawCrankArm();
            glTranslated(-0.25, 0, 0);
            drawPedal("right pedal");
            endPart();
        glPopMatrix();
    glPopMatrix();
    endPart();
}

void UnicycleModel::drawCrankArm()
{
    sweepRings(armPath, wireSection, 0, control(SHAFT_DEPTH), 0, 6.2831852);
}

// The pedal's part begins once it is turned back, so that its level-keeping is its placement, not its shape.
void UnicycleModel::drawPedal(const char* name)
{
    useDiffuseColor(0.35f, 0.35f, 0.35f);
    glPushMatrix();
        // Turned back by the crank's angle, so the block stays level.
        glTranslated(0, 0, control(SHAFT_DEPTH));
        glRotated(-control(ROTATION_ANGLE), 1, 0, 0);
        beginPart(name);
        glTranslated(0, -0.125, -0.15);
        emitBox(0.25, 0.25, 0.3);
        endPart();
    glPopMatrix();
}

// clang-format on

ModelerView* makeUnicycleView(int x, int y, int w, int h, const char* label)
{
    return new UnicycleModel(x, y, w, h, label);
}
