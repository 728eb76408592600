// The offscreen context's size limits, against what the renderer itself reports.
#include "render/frame/OffscreenGl.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

struct Opened {
    bool ok = false;
    bool sizeTooLarge = false;
    int limits[3] = {0, 0, 0}; // GL_MAX_RENDERBUFFER_SIZE and GL_MAX_VIEWPORT_DIMS, once open
    char error[256] = "";
};

// Each context in a process of its own, as each rendering process has: Mesa's driver, unloaded when its display
// ends, keeps a few allocations that a leak checker would count at this test's end.
Opened openAt(int width, int height)
{
    Opened opened;
    int ends[2];
    if (pipe(ends) != 0)
        return opened;
    const pid_t child = fork();
    if (child == 0) {
        close(ends[0]);
        OffscreenGl gl;
        std::string error;
        opened.ok = gl.open(width, height, error, opened.sizeTooLarge);
        std::snprintf(opened.error, sizeof opened.error, "%s", error.c_str());
        if (opened.ok) {
            glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &opened.limits[0]);
            glGetIntegerv(GL_MAX_VIEWPORT_DIMS, &opened.limits[1]);
        }
        _exit(write(ends[1], &opened, sizeof opened) == ssize_t(sizeof opened) ? 0 : 1);
    }
    close(ends[1]);
    Opened received;
    if (child > 0 && read(ends[0], &received, sizeof received) == ssize_t(sizeof received))
        opened = received;
    else
        std::snprintf(opened.error, sizeof opened.error, "the process that opened the context ended early");
    close(ends[0]);
    int status = 0;
    if (child > 0)
        waitpid(child, &status, 0);
    return opened;
}

TEST(OffscreenGl, TheLargestFramebufferTheRendererOffersOpensAndOneBeyondIsRefused)
{
    const Opened probe = openAt(1, 1);
    ASSERT_TRUE(probe.ok) << probe.error;
    const int widest = std::min(probe.limits[0], probe.limits[1]);
    const int tallest = std::min(probe.limits[0], probe.limits[2]);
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
        EXPECT_NE(std::strstr(opened.error, limits.c_str()), nullptr) << opened.error;
    }
}

} // namespace
