// A sequence gathered into one animation: which shapes are kept, the weights that give back every frame, and the
// vertex layouts told apart.
#include "render/mesh/MeshAnimation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace {

// A frame of one part, a triangle fan of vertexCount vertices, vertex i at x = i and y = height(i).
MeshModel frameOf(int vertexCount, const std::function<float(int)>& height)
{
    MeshModel model;
    model.materials.push_back(MeshMaterial{{0, 0, 0, 1}, {1, 1, 1, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}, 0});
    MeshPart part;
    part.name = "seat";
    MeshPrimitive fan;
    for (int i = 0; i < vertexCount; ++i) {
        part.vertices.push_back(MeshVertex{{float(i), height(i), 0}, {0, 0, 1}});
        // Each vertex from the third on closes a triangle with vertex 0 and the one before it:
        // five vertices give 0 1 2, 0 2 3 and 0 3 4.
        if (i >= 2)
            fan.indices.insert(fan.indices.end(), {0, std::uint32_t(i - 1), std::uint32_t(i)});
    }
    part.primitives.push_back(fan);
    model.parts.push_back(part);
    return model;
}

// The frame's y values as the file's weights blend them from its layout's shapes.
std::vector<float> played(const MeshAnimation& animation, std::size_t frame)
{
    // frameOf builds models of one part, so its track is the first.
    const PartTrack& track = animation.parts[0];
    const PartShape& shape = track.shapes[std::size_t(track.shapeOfFrame[frame])];
    std::vector<float> y;
    for (std::size_t v = 0; v < shape.mesh.vertices.size(); ++v) {
        double sum = shape.mesh.vertices[v].position[1];
        // Weights lie in rows, one row per frame of the whole sequence and one column per target.
        // Targets hold full positions, so the mesh's own is subtracted before weighting: with mesh
        // y 0, target y 76 and weight 5/19, the vertex plays at 20.
        for (std::size_t t = 0; t < shape.targets.size(); ++t)
            sum += double(shape.weights[frame * shape.targets.size() + t]) *
                (shape.targets[t][v].position[1] - shape.mesh.vertices[v].position[1]);
        y.push_back(float(sum));
    }
    return y;
}

// The targets list needs one entry for each layout, since the test indexes it by layout. The
// function is called twice for a frame and must return the same model both times.
struct Motion {
    const char* name;
    int frames;
    std::function<MeshModel(int)> frame; // from 0
    std::size_t layouts;
    std::vector<std::size_t> targets; // a layout each
};

TEST(MeshAnimation, KeepsOnlyTheShapesThatNoBlendGivesAndPlaysEveryFrameBack)
{
    // In the there-and-back case frames 3 and 17 both have height 3 * i, so one far shape serves
    // both ways. In the curve the step grows with each frame, so no frame lies on the line between
    // its neighbours, and all eight after the first are kept. In the last case 4 + f / 2 gives 4,
    // 4, 5, 5, 6, 6 vertices: three layouts of two frames, each with one target.
    const Motion motions[] = {
        {"rigid: nothing changes", 20, [](int) { return frameOf(5, [](int) { return 0.0f; }); }, 1, {0}},
        {"a straight line: its end only", 20, [](int f) { return frameOf(5, [f](int i) { return float(i * f); }); }, 1,
         {1}},
        {"there and back: the far end, shared on the way back", 21,
         [](int f) { return frameOf(5, [f](int i) { return float(i * (10 - std::abs(f - 10))); }); }, 1, {1}},
        {"a curve: a shape wherever the line strays", 9,
         [](int f) { return frameOf(5, [f](int i) { return float(i * f * f); }); }, 1, {8}},
        {"a vertex more every other frame: a layout each", 6,
         [](int f) { return frameOf(4 + f / 2, [f](int i) { return float(i + f); }); }, 3, {1, 1, 1}},
    };
    for (const Motion& motion : motions) {
        SCOPED_TRACE(motion.name);
        MeshAnimationRecorder recorder(24, {"key"});
        std::vector<MeshModel> frames;
        for (int f = 0; f < motion.frames; ++f) {
            frames.push_back(motion.frame(f));
            std::string error;
            ASSERT_TRUE(recorder.add(motion.frame(f), error)) << error;
        }
        // Called once all frames are in, and before the animation is read.
        recorder.finish();
        const MeshAnimation& animation = recorder.animation();
        ASSERT_EQ(animation.frames, motion.frames);
        const PartTrack& track = animation.parts[0];
        // This must stop the test on a mismatch, as the loop below indexes the shapes by the
        // expected count.
        ASSERT_EQ(track.shapes.size(), motion.layouts);
        for (std::size_t k = 0; k < motion.layouts; ++k)
            EXPECT_EQ(track.shapes[k].targets.size(), motion.targets[k]) << "layout " << k;
        for (std::size_t f = 0; f < frames.size(); ++f) {
            const std::vector<float> y = played(animation, f);
            ASSERT_EQ(y.size(), frames[f].parts[0].vertices.size());
            // Weights and positions are floats, so a played height is compared within a small
            // tolerance and not for equality.
            for (std::size_t v = 0; v < y.size(); ++v)
                EXPECT_NEAR(y[v], frames[f].parts[0].vertices[v].position[1], 1e-4) << "frame " << f << " vertex " << v;
        }
    }
}

// Each refused model differs from the first frame in one thing only, a part's name or an added
// light.
TEST(MeshAnimation, RefusesAFrameWithOtherPartsOrLights)
{
    MeshAnimationRecorder recorder(24, {});
    std::string error;
    ASSERT_TRUE(recorder.add(frameOf(3, [](int) { return 0.0f; }), error));
    MeshModel renamed = frameOf(3, [](int) { return 0.0f; });
    renamed.parts[0].name = "wheel";
    EXPECT_FALSE(recorder.add(renamed, error));
    EXPECT_EQ(error, "frame 2 has other parts than frame 1");
    MeshModel lit = frameOf(3, [](int) { return 0.0f; });
    lit.lights.emplace_back();
    // Cleared so that the message checked next can come only from the second refusal. It names
    // frame 2 again because the refused frame before it was not counted.
    error.clear();
    EXPECT_FALSE(recorder.add(lit, error));
    EXPECT_EQ(error, "frame 2 has other lights than frame 1");
}

} // namespace
