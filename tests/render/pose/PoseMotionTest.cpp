// The poses of a sequence's frames between its key poses.
#include "render/pose/Pose.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

Pose keyPose(float azimuth, double rotation, double seat)
{
    Pose pose;
    pose.elevation = 0.2f;
    pose.azimuth = azimuth;
    pose.dolly = -20;
    pose.controls = {rotation, seat};
    return pose;
}

TEST(PoseOfFrame, FramesOnKeyPosesAreThoseExactlyAndAnglesTurnTheShortWay)
{
    const std::vector<Pose> keys = {keyPose(3.0f, 350, 1), keyPose(-3.0f, 10, 3), keyPose(1.0f, 90, 5)};
    PoseMotion motion;
    motion.controlPeriods = {360, 0};

    // Five frames through three keys: frames 1, 3 and 5 fall on them.
    for (int k = 0; k < 3; ++k) {
        const Pose pose = poseOfFrame(keys, 1 + 2 * k, 5, motion);
        EXPECT_EQ(pose.azimuth, keys[k].azimuth);
        EXPECT_EQ(pose.controls, keys[k].controls);
    }
    const Pose across = poseOfFrame(keys, 2, 5, motion);
    EXPECT_NEAR(across.azimuth, 3.1415927, 1e-5); // through pi, not through 0
    EXPECT_NEAR(across.controls[0], 0, 1e-9);     // 350 to 10 degrees through 0, kept in [0, 360)
    EXPECT_NEAR(across.controls[1], 2, 1e-9);

    const Pose late = poseOfFrame(keys, 4, 5, motion);
    EXPECT_NEAR(late.controls[0], 50, 1e-9);
    EXPECT_NEAR(late.controls[1], 4, 1e-9);

    // One frame, or one key, is the first key pose.
    EXPECT_EQ(poseOfFrame(keys, 1, 1, motion).azimuth, 3.0f);
    EXPECT_EQ(poseOfFrame({keys[1]}, 4, 9, motion).azimuth, -3.0f);
}

TEST(PoseBetween, ElevationBelowZeroOnTheShortWayGetsATurnAsTheCameraGives)
{
    Pose a = keyPose(0, 0, 1), b = keyPose(0, 0, 1);
    a.elevation = 0.1f;
    b.elevation = 6.0f; // the short way goes down through 0
    const Pose halfway = poseBetween(a, b, 0.5, PoseMotion());
    EXPECT_NEAR(halfway.elevation, 0.1 + (6.0 - 2 * M_PI - 0.1) / 2 + 2 * M_PI, 1e-5);
    EXPECT_GE(halfway.elevation, 0);
}

} // namespace
