// Gathering a sequence's passes: parts matched frame to frame, layouts told apart, and shapes kept only where the
// straight line between two kept ones does not give them.
#include "render/mesh/MeshAnimation.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// Whether b can be a morph of a. Vertex values are left out because those are what a morph
// changes; the count and the indices must match exactly so that vertex v is the same corner in
// both. Materials compare by number, which works because add() first renumbers each later frame's
// materials to the first frame's list.
bool sameLayout(const MeshPart& a, const MeshPart& b)
{
    if (a.vertices.size() != b.vertices.size() || a.primitives.size() != b.primitives.size())
        return false;
    for (std::size_t i = 0; i < a.primitives.size(); ++i) {
        const MeshPrimitive& p = a.primitives[i];
        const MeshPrimitive& q = b.primitives[i];
        if (p.material != q.material || p.lines != q.lines || p.indices != q.indices)
            return false;
    }
    return true;
}

bool sameColour(const float* a, const float* b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && a[3] == b[3]; }

bool sameMaterial(const MeshMaterial& a, const MeshMaterial& b)
{
    return sameColour(a.ambient, b.ambient) && sameColour(a.diffuse, b.diffuse) && sameColour(a.specular, b.specular) &&
        sameColour(a.emission, b.emission) && a.shininess == b.shininess;
}

// Whether every vertex of shape lies within tolerance of base + times * step (step may be empty for none).
bool near(const std::vector<MeshVertex>& shape, const std::vector<MeshVertex>& base, const std::vector<MeshVertex>* step,
          double times, double tolerance)
{
    // Indexes base and step by shape's count, so all must have the same number of vertices;
    // callers compare shapes of one layout.
    for (std::size_t v = 0; v < shape.size(); ++v)
        for (int k = 0; k < 3; ++k) {
            const double position = double(base[v].position[k]) + (step ? times * (*step)[v].position[k] : 0.0);
            const double normal = double(base[v].normal[k]) + (step ? times * (*step)[v].normal[k] : 0.0);
            // Written as a negated <= so that a NaN counts as off the line. The tolerance applies
            // to each coordinate, not to the distance.
            if (!(std::fabs(double(shape[v].position[k]) - position) <= tolerance) ||
                !(std::fabs(double(shape[v].normal[k]) - normal) <= kShapeNormalTolerance))
                return false;
        }
    return true;
}

std::vector<MeshVertex> difference(const std::vector<MeshVertex>& to, const std::vector<MeshVertex>& from)
{
    std::vector<MeshVertex> d(to.size());
    for (std::size_t v = 0; v < to.size(); ++v)
        for (int k = 0; k < 3; ++k) {
            d[v].position[k] = to[v].position[k] - from[v].position[k];
            d[v].normal[k] = to[v].normal[k] - from[v].normal[k];
        }
    return d;
}

// The tolerance grows with the part's largest absolute coordinate, but not below that of size 1: a
// part reaching -40 gets 40 times kShapePositionTolerance, one within 0.5 gets it once.
double toleranceOf(const MeshPart& part)
{
    double size = 1;
    for (const MeshVertex& v : part.vertices)
        for (const float c : v.position)
            size = std::max(size, double(std::fabs(c)));
    return kShapePositionTolerance * size;
}

} // namespace

MeshAnimationRecorder::MeshAnimationRecorder(double framesPerSecond, std::vector<std::string> keyPoses)
{
    result.framesPerSecond = framesPerSecond;
    result.keyPoses = std::move(keyPoses);
}

// The first frame fixes the parts, their order and the number of lights; a later frame that
// differs sets error and returns false before anything is recorded. error must be empty on entry,
// since text already in it makes a later frame fail.
bool MeshAnimationRecorder::add(MeshModel frame, std::string& error)
{
    const int index = result.frames;
    const std::string number = std::to_string(index + 1);
    if (index == 0) {
        // The shapes take the geometry; model() keeps the tree.
        first.materials = frame.materials;
        first.lights = frame.lights;
        first.camera = frame.camera;
        first.poseText = frame.poseText;
        result.parts.resize(frame.parts.size());
        states.resize(frame.parts.size());
        for (const MeshPart& captured : frame.parts) {
            MeshPart part;
            part.name = captured.name;
            part.parent = captured.parent;
            part.worldFromPart = captured.worldFromPart;
            part.parentFromPart = captured.parentFromPart;
            part.seenFromBothSides = captured.seenFromBothSides;
            first.parts.push_back(std::move(part));
            // Measured on the first frame and kept for the whole sequence, so every frame of a
            // part is judged alike.
            states[first.parts.size() - 1].tolerance = toleranceOf(captured);
        }
    } else {
        if (frame.parts.size() != first.parts.size())
            error = "frame " + number + " has other parts than frame 1";
        for (std::size_t i = 0; error.empty() && i < frame.parts.size(); ++i)
            if (frame.parts[i].name != first.parts[i].name || frame.parts[i].parent != first.parts[i].parent)
                error = "frame " + number + " has other parts than frame 1";
        if (error.empty() && frame.lights.size() != first.lights.size())
            error = "frame " + number + " has other lights than frame 1";
        if (!error.empty())
            return false;
        // The frame's materials as the first frame's numbers them.
        std::vector<int> material(frame.materials.size());
        for (std::size_t m = 0; m < frame.materials.size(); ++m) {
            std::size_t found = 0;
            while (found < first.materials.size() && !sameMaterial(first.materials[found], frame.materials[m]))
                ++found;
            // A material first seen in a later frame goes at the end, so the numbers already
            // stored in shapes stay valid.
            if (found == first.materials.size())
                first.materials.push_back(frame.materials[m]);
            material[m] = int(found);
        }
        for (MeshPart& part : frame.parts)
            for (MeshPrimitive& primitive : part.primitives)
                primitive.material = material[std::size_t(primitive.material)];
    }
    // Counted before addShape(), which takes result.frames - 1 as the current frame.
    ++result.frames;
    for (std::size_t i = 0; i < frame.parts.size(); ++i) {
        result.parts[i].parentFromPart.push_back(frame.parts[i].parentFromPart);
        addShape(i, frame.parts[i]);
    }
    result.worldFromCamera.push_back(frame.camera.worldFromCamera);
    // Three numbers a light in the first frame's order, so two lights give a row of six; the count
    // check above keeps the rows equally long.
    std::vector<double> lights;
    for (const MeshLight& light : frame.lights)
        lights.insert(lights.end(), light.position, light.position + 3);
    result.lights.push_back(std::move(lights));
    return true;
}

// Finds the number by which a blend refers to these vertices: -1 for the layout's base mesh,
// otherwise an index into targets. A shape within tolerance of a stored one reuses it, so a part
// that returns to an earlier pose adds no target. Targets hold whole vertices, not offsets from
// the base.
int MeshAnimationRecorder::representation(PartShape& shape, const std::vector<MeshVertex>& vertices, double tolerance,
                                          int frame)
{
    if (near(vertices, shape.mesh.vertices, nullptr, 0, tolerance))
        return -1;
    for (std::size_t t = 0; t < shape.targets.size(); ++t)
        if (near(vertices, shape.targets[t], nullptr, 0, tolerance))
            return int(t);
    shape.targets.push_back(vertices);
    shape.targetFrames.push_back(frame + 1);
    return int(shape.targets.size()) - 1;
}

// Extends the part's current run, a stretch of frames in one layout whose vertices move by a
// constant step. With a coordinate going 0, 1, 2, 3, 3, the step is 1 and frame 4 should give 4;
// it gives 3, so the run closes over frames 0 to 3 and a new one starts at frame 3 with step 0.
// Takes the vertices out of captured.
void MeshAnimationRecorder::addShape(std::size_t part, MeshPart& captured)
{
    PartTrack& track = result.parts[part];
    PartState& state = states[part];
    const int frame = result.frames - 1;
    std::size_t layout = 0;
    while (layout < track.shapes.size() && !sameLayout(track.shapes[layout].mesh, captured))
        ++layout;
    if (layout == track.shapes.size()) {
        track.shapes.emplace_back();
        track.shapes.back().mesh = captured;
    }
    track.shapeOfFrame.push_back(int(layout));
    // One entry a frame, filled in when the run holding that frame closes.
    state.blends.emplace_back();

    if (state.shape != int(layout)) {
        // Must come before state.shape changes, as closeSegment() looks up the old layout through
        // it. Nothing is blended across a change of layout.
        if (state.shape >= 0)
            closeSegment(part);
        state.shape = int(layout);
        state.startShape = representation(track.shapes[layout], captured.vertices, state.tolerance, frame);
        state.startFrame = state.lastFrame = frame;
        state.start = state.previous = std::move(captured.vertices);
        state.hasStep = false;
        return;
    }
    if (!state.hasStep) {
        state.step = difference(captured.vertices, state.start);
        state.hasStep = true;
    } else if (!near(captured.vertices, state.start, &state.step, frame - state.startFrame, state.tolerance)) {
        // Off the line: the run ends at the frame before, where the next begins.
        closeSegment(part);
        // The end shape just stored is also the next run's start. The shared frame's blend is
        // written again when that run closes, then with along 0 from the same shape.
        state.startShape = state.blends[std::size_t(state.lastFrame)].to;
        state.startFrame = state.lastFrame;
        state.start = std::move(state.previous);
        state.step = difference(captured.vertices, state.start);
    }
    state.lastFrame = frame;
    state.previous = std::move(captured.vertices);
}

// Keeps the run's last shape and gives each of its frames a place between the two ends: in a run
// from frame 4 to 8, frame 6 gets along 0.5. A run of one frame has its start as both ends, which
// also avoids dividing by zero.
void MeshAnimationRecorder::closeSegment(std::size_t part)
{
    PartState& state = states[part];
    PartShape& shape = result.parts[part].shapes[std::size_t(state.shape)];
    const int end = state.lastFrame == state.startFrame
        ? state.startShape
        : representation(shape, state.previous, state.tolerance, state.lastFrame);
    for (int f = state.startFrame; f <= state.lastFrame; ++f) {
        Blend& blend = state.blends[std::size_t(f)];
        blend.from = state.startShape;
        blend.to = end;
        blend.along = state.lastFrame == state.startFrame
            ? 0.0f
            : float(double(f - state.startFrame) / double(state.lastFrame - state.startFrame));
    }
}

// Closes the runs still open and turns blends into weights. Call it once, after the last add(): it
// clears the per-part states, whose blends are indexed by frame number.
void MeshAnimationRecorder::finish()
{
    for (std::size_t part = 0; part < states.size(); ++part) {
        if (states[part].shape >= 0)
            closeSegment(part);
        PartTrack& track = result.parts[part];
        for (std::size_t layout = 0; layout < track.shapes.size(); ++layout) {
            PartShape& shape = track.shapes[layout];
            const std::size_t targets = shape.targets.size();
            // Laid out frame by frame: with 3 targets, target 1 of frame 2 is at 2 * 3 + 1 = 7.
            // Frames showing another layout keep zeros.
            shape.weights.assign(targets * std::size_t(result.frames), 0.0f);
            if (targets == 0)
                continue;
            for (std::size_t f = 0; f < std::size_t(result.frames); ++f) {
                if (track.shapeOfFrame[f] != int(layout))
                    continue;
                const Blend& blend = states[part].blends[f];
                // The base mesh (-1) has no weight of its own; it takes what the targets leave.
                // From the base to target 0 at along 0.25, target 0 gets 0.25. Adding rather than
                // assigning lets a blend with the same target at both ends sum to 1.
                if (blend.from >= 0)
                    shape.weights[f * targets + std::size_t(blend.from)] += 1 - blend.along;
                if (blend.to >= 0)
                    shape.weights[f * targets + std::size_t(blend.to)] += blend.along;
            }
        }
        states[part] = PartState();
    }
}
