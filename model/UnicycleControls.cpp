// The unicycle's slider table: labels, bounds, steps and initial values.
#include "model/UnicycleControl.h"

#include "app/ModelerApplication.h"

// Rows are placed by enum value, so the order of these statements doesn't matter, but a new
// control needs a row here as well as its enum entry.
void fillUnicycleControls(ControlSpec* rows)
{
    rows[EYES_X] = ControlSpec("Eyes: X Position", -0.1f, 1.5f, 0.1f, 0);
    rows[EYES_Y] = ControlSpec("Eyes: Y Position", -1.5f, 1.5f, 0.1f, 0);
    rows[ROTATION_ANGLE] = ControlSpec("Rotation Angle", 0, 360, 0.1f, 0);
    rows[SEAT_SIZE] = ControlSpec("Seat Size", 1, 5, 0.1f, 1);
    rows[SHAFT_DEPTH] = ControlSpec("Shaft Depth", 1, 5, 0.1f, 1);
    rows[STEM_HEIGHT] = ControlSpec("Stem Height", 0.1f, 1, 0.1f, 0.5f);
    rows[POS_X] = ControlSpec("X Position", -5, 5, 0.1f, 0);
    rows[POS_Y] = ControlSpec("Y Position", -5, 5, 0.1f, 0);
    rows[POS_Z] = ControlSpec("Z Position", -5, 5, 0.1f, 0);
    // Serves as the rim's radius: at 5 the rim circle is 10 across.
    rows[WHEEL_DIAMETER] = ControlSpec("Wheel Diameter", 1, 5, 0.1f, 1);
    rows[LIGHT_X] = ControlSpec("Light: X Position", -5, 5, 0.1f, 0);
    rows[LIGHT_Y] = ControlSpec("Light: Y Position", 0, 5, 0.1f, 0);
    rows[LIGHT_Z] = ControlSpec("Light: Z Position", -5, 5, 0.1f, 0);
    // Multiplies the stem height to give the coil's length: height 0.5 at stiffness 2 makes a coil
    // 1 long.
    rows[COIL_STIFFNESS] = ControlSpec("Stem Coil Stiffness", 0.5f, 2, 0.1f, 1);
}
