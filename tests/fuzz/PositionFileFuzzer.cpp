// Fuzz target: any bytes opened as Open Position File opens them leave a finite, steerable camera and finite sliders.
#include "files/PoseFile.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The unicycle's fourteen controls at their start-up values, as a plain table.
struct ControlTable {
    std::vector<double> values = {0, 0, 0, 1, 1, 0.5, 0, 0, 0, 1, 0, 0, 0, 1};
    int ControlCount() const { return int(values.size()); }
    double ControlValue(int index) const { return values[index]; }
    void SetControlValue(int index, double value) { values[index] = value; }
};

// One file, rewritten for each input, opened by name as the menu command opens it.
char scratchPath[] = "/tmp/tarvel-fuzz-XXXXXX";

void require(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "position-file fuzzer: %s\n", what);
        unlink(scratchPath);
        std::abort();
    }
}

bool finite3(const float v[3]) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

void requireFiniteCamera(Camera& camera, const char* when)
{
    camera.updateEye();
    const bool numbers = std::isfinite(camera.elevation) && std::isfinite(camera.azimuth) &&
        std::isfinite(camera.dolly) && std::isfinite(camera.twist) && finite3(camera.lookAt);
    require(numbers && finite3(camera.eye) && finite3(camera.up), when);
}

// Ten pixels of each drag must still move the camera: an angle or a distance so
// large that a step is lost in its rounding would leave the user stuck.
void requireSteerable(Camera& camera)
{
    const float azimuth = camera.azimuth, elevation = camera.elevation, dolly = camera.dolly;
    camera.beginDrag(DragOrbit, 100, 100);
    camera.continueDrag(110, 110);
    camera.endDrag(110, 110);
    require(camera.azimuth != azimuth && camera.elevation != elevation, "an orbit drag does not turn the camera");
    requireFiniteCamera(camera, "an orbit drag makes the camera not finite");

    camera.beginDrag(DragDolly, 100, 100);
    camera.continueDrag(100, 110);
    camera.endDrag(100, 110);
    require(camera.dolly != dolly, "a dolly drag does not move the camera");
    requireFiniteCamera(camera, "a dolly drag makes the camera not finite");

    camera.beginDrag(DragPan, 100, 100);
    camera.continueDrag(110, 110);
    camera.endDrag(110, 110);
    requireFiniteCamera(camera, "a pan drag makes the camera not finite");
}

void writeScratch(const uint8_t* data, size_t size)
{
    const int fd = open(scratchPath, O_WRONLY | O_TRUNC | O_CLOEXEC);
    require(fd >= 0, "cannot rewrite the scratch file");
    for (size_t done = 0; done < size;) {
        const ssize_t wrote = write(fd, data + done, size - done);
        require(wrote > 0, "cannot write the scratch file");
        done += size_t(wrote);
    }
    close(fd);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const int fd = mkstemp(scratchPath);
    require(fd >= 0, "cannot make the scratch file");
    close(fd);
    std::atexit([] { unlink(scratchPath); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    writeScratch(data, size);
    Camera camera;
    ControlTable controls;
    openPoseFile(scratchPath, camera, controls);

    for (double value : controls.values)
        require(std::isfinite(value), "a slider gets a value that is not finite");
    requireFiniteCamera(camera, "the camera read is not finite");
    requireSteerable(camera);
    return 0;
}
