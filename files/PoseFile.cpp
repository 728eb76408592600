// Telling pictures from position files by their first bytes, and reading a picture's pose.
#include "files/PoseFile.h"

#include "files/GltfPose.h"
#include "files/ImagePose.h"

PoseFileKind poseFileKindOf(const unsigned char* first, std::size_t size)
{
    switch (imageFormatOfBytes(first, size)) {
    case FrameFormat::Png: return PoseFileKind::PngPicture;
    case FrameFormat::Jpeg: return PoseFileKind::JpegPicture;
    case FrameFormat::None: break;
    }
    if (looksLikeGltf(first, size))
        return PoseFileKind::Gltf;
    return PoseFileKind::PositionFile;
}

namespace {

// The pose of a glTF, from the bytes up to the bound: tarvel-render writes it first.
PoseSource openGltfPose(const char* path, BoundedInput& input, std::string& text, std::string& reason)
{
    const std::size_t size = input.lookAhead(kLargestPoseFile);
    if (findPoseInGltf(input.next(), size, text) == GltfPose::Found)
        return PoseSource::PoseText;
    if (!input.failure().empty()) {
        reason = std::string(path) + ": " + input.failure();
        return PoseSource::Unreadable;
    }
    return PoseSource::NoPoseInImage;
}

} // namespace

PoseSource openPoseSource(const char* path, BoundedInput& input, std::string& text, std::string& reason)
{
    std::string why;
    if (!input.open(path, why)) {
        reason = std::string(path) + ": " + why;
        return PoseSource::Unreadable;
    }
    const std::size_t size = input.lookAhead(kPoseFileSniffSize);
    FrameFormat picture = FrameFormat::None;
    switch (poseFileKindOf(input.next(), size)) {
    case PoseFileKind::PositionFile: break;
    case PoseFileKind::PngPicture: picture = FrameFormat::Png; break;
    case PoseFileKind::JpegPicture: picture = FrameFormat::Jpeg; break;
    case PoseFileKind::Gltf: return openGltfPose(path, input, text, reason);
    }
    // A pipe that went quiet before its first bytes is no file of any kind yet.
    if (picture == FrameFormat::None && input.failure().empty())
        return PoseSource::PositionStream;
    if (picture != FrameFormat::None && readPoseText(input, picture, text))
        return PoseSource::PoseText;
    if (!input.failure().empty()) {
        reason = std::string(path) + ": " + input.failure();
        return PoseSource::Unreadable;
    }
    return PoseSource::NoPoseInImage;
}
