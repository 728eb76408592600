// The unicycle's controls as tarvel-render makes them, for tests that capture the model without windows.
#ifndef TESTS_SUPPORT_STARTUPCONTROLS_H
#define TESTS_SUPPORT_STARTUPCONTROLS_H

#include "app/ModelerApplication.h"
#include "model/UnicycleControl.h"

// Made once per process (sliders without windows outlive the application), every one back at its start value.
inline void startUpControls()
{
    static ControlSpec rows[UNICYCLE_CONTROL_COUNT];
    static bool made = false;
    if (!made) {
        fillUnicycleControls(rows);
        ModelerApplication::Instance()->InitControlsOnly(rows, UNICYCLE_CONTROL_COUNT);
        made = true;
    }
    for (int i = 0; i < UNICYCLE_CONTROL_COUNT; ++i)
        ModelerApplication::Instance()->SetControlValue(i, rows[i].value);
}

#endif
