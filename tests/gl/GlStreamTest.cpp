// The recorded call stream of a pass is the whole pass: replayed, or from a vertex buffer, it draws the same pixels.
#include "support/GlStream.h"
#include "UnicycleTestSupport.h"
#include "support/DrawStateReset.h"

#include <cstring>
#include <vector>

namespace {

class GlStreamOfPass : public UnicycleTest {
protected:
    void TearDown() override
    {
        resetDrawState();
        UnicycleTest::TearDown();
    }
    std::vector<unsigned char> frame()
    {
        glFinish();
        const unsigned char* p = context.pixels();
        return std::vector<unsigned char>(p, p + std::size_t(context.width()) * context.height() * 4);
    }
    void clearToGrey()
    {
        glClearColor(0.5f, 0.5f, 0.5f, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glClearColor(0, 0, 0, 0);
    }
};

// Each stream is replayed after a pass in another mode, so a state change that
// the stream missed would show: the replay would inherit the other mode's.
TEST_F(GlStreamOfPass, ReplayAndVertexBufferDrawThePixelsOfThePassInEveryMode)
{
    model->size(context.width(), context.height());
    model->draw(); // the first pass also sets up the context once
    const DrawMode modes[] = {Normal, FlatShaded, Wireframe};
    GlStream streams[3];
    std::vector<unsigned char> passes[3];
    for (int i = 0; i < 3; ++i) {
        selectDrawMode(modes[i]);
        {
            GlStreamRecorder recorder(streams[i]);
            model->draw();
        }
        passes[i] = frame();

        // What the picture needs reaches the stream: materials (colours in the flat
        // modes), texture coordinates of the quadrics, the draw mode's polygon mode,
        // balanced matrix pushes and pops.
        const GlStream& stream = streams[i];
        EXPECT_GT(stream.count(modes[i] == Normal ? GlOp::Materialfv : GlOp::Color3f), 10u) << modes[i];
        EXPECT_GT(stream.count(GlOp::TexCoord2f), 1000u) << modes[i];
        EXPECT_GT(stream.count(GlOp::PolygonMode), 0u) << modes[i];
        EXPECT_GT(stream.count(GlOp::PushMatrix), 20u) << modes[i];
        EXPECT_EQ(stream.count(GlOp::PushMatrix), stream.count(GlOp::PopMatrix)) << modes[i];
        EXPECT_EQ(stream.count(GlOp::Begin), stream.count(GlOp::End)) << modes[i];
    }
    EXPECT_FALSE(passes[0] == passes[1]);
    EXPECT_FALSE(passes[1] == passes[2]);

    for (int i = 0; i < 3; ++i) {
        const int other = (i + 1) % 3;
        selectDrawMode(modes[other]);
        model->draw();
        clearToGrey();
        replay(streams[i]);
        EXPECT_TRUE(frame() == passes[i]) << "replay, mode " << modes[i];

        model->draw();
        VertexBufferStream buffered(streams[i]);
        ASSERT_TRUE(buffered.ok()) << modes[i];
        clearToGrey();
        buffered.draw();
        EXPECT_TRUE(frame() == passes[i]) << "vertex buffer, mode " << modes[i];
    }
}

} // namespace
