// A sequence of captured draw passes gathered into one model that moves: each part's placement a frame, and each
// change of its shape as morph targets, or as one mesh per vertex layout shown in turn.
#ifndef RENDER_MESHANIMATION_H
#define RENDER_MESHANIMATION_H

#include "render/mesh/MeshCapture.h"

#include <string>
#include <vector>

// One vertex layout of a part (the same vertices, indices and materials): its
// first shape as the mesh, and every other shape it takes as an absolute set of
// vertices, which the file writes as a morph target's differences.
struct PartShape {
    MeshPart mesh;                                // the layout's first shape
    std::vector<std::vector<MeshVertex>> targets; // later shapes, in the order they first come
    std::vector<int> targetFrames;                // the frame (from 1) each target was first seen in
    std::vector<float> weights;                   // frame by frame, targets.size() a frame, for every frame
};

struct PartTrack {
    std::vector<Matrix16> parentFromPart; // a frame each
    std::vector<PartShape> shapes;        // one unless the vertex layout changes
    std::vector<int> shapeOfFrame;        // which of shapes a frame shows
};

struct MeshAnimation {
    int frames = 0;
    double framesPerSecond = 24;
    std::vector<PartTrack> parts;            // as the first frame's parts
    std::vector<Matrix16> worldFromCamera;   // a frame each
    std::vector<std::vector<double>> lights; // a frame each: x y z of every light, as its MeshLight::position
    std::vector<std::string> keyPoses;       // every key pose's position-file text
};

// How far a shape may be from another, or from the straight line between two,
// and still be taken for it: a part's positions within this fraction of its
// size (and never closer than single precision keeps a number near 1), its
// normals within this much.
constexpr double kShapePositionTolerance = 1e-5;
constexpr double kShapeNormalTolerance = 1e-4;

// Frames go in one at a time, in order; the first sets the parts, materials,
// lights and camera (kept in model()) and later ones must have the same parts
// and lights. A shape that lies on the straight line between two others, as
// the frames between two key poses mostly do, needs no target of its own: its
// weights blend the two.
class MeshAnimationRecorder {
public:
    MeshAnimationRecorder(double framesPerSecond, std::vector<std::string> keyPoses);

    // False with the reason when the frame's parts or lights are not the first frame's.
    bool add(MeshModel frame, std::string& error);
    // The weights of every frame, once the last is in.
    void finish();

    // The first frame, its parts' geometry moved into the animation's shapes.
    const MeshModel& model() const { return first; }
    const MeshAnimation& animation() const { return result; }

private:
    // A frame as a blend of two of its layout's shapes (-1 for the layout's first): along 0 is all from, 1 all to.
    struct Blend {
        int from = -1, to = -1;
        float along = 0;
    };
    // A part's open run of frames, of one layout, on the straight line from its
    // start through the shape one frame later.
    struct PartState {
        int shape = -1; // the layout, -1 before the first frame
        int startFrame = 0, lastFrame = 0, startShape = -1;
        bool hasStep = false;
        double tolerance = 0;
        std::vector<MeshVertex> start, step, previous;
        std::vector<Blend> blends; // a frame each
    };
    void addShape(std::size_t part, MeshPart& captured);
    void closeSegment(std::size_t part);
    int representation(PartShape& shape, const std::vector<MeshVertex>& vertices, double tolerance, int frame);

    MeshModel first;
    MeshAnimation result;
    std::vector<PartState> states;
};

#endif
