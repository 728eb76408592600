// The unicycle's fourteen control indices and their slider table.
#ifndef MODEL_UNICYCLECONTROL_H
#define MODEL_UNICYCLECONTROL_H

struct ControlSpec;

enum UnicycleControl : int {
    EYES_X = 0,
    EYES_Y,
    ROTATION_ANGLE, // degrees
    SEAT_SIZE,
    SHAFT_DEPTH,
    STEM_HEIGHT,
    POS_X,
    POS_Y,
    POS_Z,
    WHEEL_DIAMETER, // used as the rim's radius
    LIGHT_X,
    LIGHT_Y,
    LIGHT_Z,
    COIL_STIFFNESS,
    UNICYCLE_CONTROL_COUNT
};

// Fills rows[0 .. UNICYCLE_CONTROL_COUNT - 1] with the unicycle's controls.
void fillUnicycleControls(ControlSpec* rows);

#endif
