// Where each named part of the model begins and ends in the draw pass, for whoever wants to know (the mesh export).
#ifndef MODEL_PARTMARKS_H
#define MODEL_PARTMARKS_H

// Parts nest as the model's tree does: a part that begins inside another is its
// child. A part begins once its placement is on the modelview matrix, so the
// matrix at its beginning is where its own coordinates start. With no listener
// (the modeler, every picture) a mark is one test of a pointer: it sends nothing
// to OpenGL and allocates nothing.
struct PartListener {
    void (*begins)(void* user, const char* name);
    void (*ends)(void* user);
    void* user;
    // The open part is a surface seen from both sides (an open ribbon, a spool open at its ends), not a
    // closed shell.
    void (*seenFromBothSides)(void* user);
};

// One listener per process at a time; null for none.
extern PartListener* partListener;

inline void beginPart(const char* name)
{
    if (partListener)
        partListener->begins(partListener->user, name);
}

inline void markPartSeenFromBothSides()
{
    if (partListener && partListener->seenFromBothSides)
        partListener->seenFromBothSides(partListener->user);
}

inline void endPart()
{
    if (partListener)
        partListener->ends(partListener->user);
}

#endif
