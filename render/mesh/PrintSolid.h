// The captured model as a solid for a slicer: closed shells wound outward, Z up, in millimetres, standing on z = 0.
#ifndef RENDER_PRINTSOLID_H
#define RENDER_PRINTSOLID_H

#include "render/job/RenderOptions.h"
#include "render/mesh/MeshCapture.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct PrintSettings {
    double heightMillimetres = kDefaultPrintHeight; // of everything written, from z = 0
    bool withTrack = false; // the track is a ribbon with no thickness: kept as the open surface it is
    bool eachPart = false;  // a 3MF holds each shell as an object of its own
};

// A shell of a part (a part drawn as several solids has a shell for each): its points and triangles run from these
// to the next shell's.
struct SolidPart {
    std::string name;
    std::size_t firstPoint = 0, firstTriangle = 0;
};

struct SolidMesh {
    std::vector<std::array<float, 3>> points;            // millimetres, +z up, the model's front toward -y
    std::vector<std::array<std::uint32_t, 3>> triangles; // counter-clockwise seen from outside
    std::vector<SolidPart> parts;                        // in the draw pass's order
};

// Every part's triangles welded into shells of their own: a swept tube's seam closed where its last section point
// runs past its first, each open end (the tubes', the seat's) capped flat, the crank arms' rings made tubes, and
// every shell turned to enclose a positive volume. Shells may overlap one another, as the parts do.
SolidMesh printSolid(const MeshModel& model, const PrintSettings& settings);

#endif
