// Puts the process-wide draw state back to how it starts, so GL tests do not see each other's choices.
#ifndef TESTS_SUPPORT_DRAWSTATERESET_H
#define TESTS_SUPPORT_DRAWSTATERESET_H

#include "draw/DrawState.h"
#include "draw/SceneFile.h"

inline void resetDrawState()
{
    closeSceneFile();
    DrawState* state = DrawState::Instance();
    state->drawMode = Normal;
    state->quality = Medium;
    const float ambient[4] = {0, 0, 0, 1}, diffuse[4] = {0.5f, 0.5f, 0.5f, 1};
    for (int i = 0; i < 4; ++i) {
        state->ambient[i] = ambient[i];
        state->diffuse[i] = diffuse[i];
    }
}

#endif
