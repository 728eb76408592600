// The offscreen context's size limits, against what the renderer itself reports.
#include "render/OffscreenGl.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Finds out how large a framebuffer the renderer allows, then checks that open() accepts exactly
// that size and refuses one pixel more. A throwaway context supplies the limits; after that openAt
// tries each size in a context of its own. That context is destroyed when openAt returns, so the
// outcome is copied into this struct.
struct Opened {
    bool ok;
    bool sizeTooLarge;
    std::string error;
};

Opened openAt(int width, int height)
{
    OffscreenGl gl;
    Opened opened{false, false, ""};
    opened.ok = gl.open(width, height, opened.error, opened.sizeTooLarge);
    return opened;
}

TEST(OffscreenGl, TheLargestFramebufferTheRendererOffersOpensAndOneBeyondIsRefused)
{
    GLint renderbufferSize = 0, viewport[2] = {0, 0};
    {
        // The limits can be read only while a context is current, hence this 1x1 probe; its block
        // ends it before the sizes under test are opened.
        OffscreenGl probe;
        std::string error;
        bool sizeTooLarge = false;
        ASSERT_TRUE(probe.open(1, 1, error, sizeTooLarge)) << error;
        glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &renderbufferSize);
        glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
    }
    // Both limits bind, so the smaller governs: 16384 and 8192 would give 8192.
    const int widest = std::min(renderbufferSize, viewport[0]);
    const int tallest = std::min(renderbufferSize, viewport[1]);
    ASSERT_GT(widest, 1);
    ASSERT_GT(tallest, 1);

    // One axis at a time at its limit, so that the framebuffer stays small.
    for (const auto& size : {std::make_pair(widest, 1), std::make_pair(1, tallest)}) {
        const Opened opened = openAt(size.first, size.second);
        EXPECT_TRUE(opened.ok) << size.first << "x" << size.second << ": " << opened.error;
    }
    const std::string limits = std::to_string(widest) + "x" + std::to_string(tallest);
    for (const auto& size : {std::make_pair(widest + 1, 1), std::make_pair(1, tallest + 1)}) {
        const Opened opened = openAt(size.first, size.second);
        EXPECT_FALSE(opened.ok) << size.first << "x" << size.second;
        EXPECT_TRUE(opened.sizeTooLarge) << opened.error;
        // The message quotes both limits, whichever axis went over.
        EXPECT_NE(opened.error.find(limits), std::string::npos) << opened.error;
    }
}

} // namespace
