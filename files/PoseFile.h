// Opening a pose from a file of any kind that carries one, told apart by its first bytes and read as a bounded stream.
#ifndef FILES_POSEFILE_H
#define FILES_POSEFILE_H

#include "files/PositionFile.h"
#include "files/RegularFile.h"

#include <cstddef>
#include <string>

// The kinds of file a pose is taken from.
enum class PoseFileKind {
    PositionFile, // anything that is none of the others: read loosely, as text
    PngPicture,
    JpegPicture,
    Gltf, // a .glb, or JSON text (a .gltf); tarvel-render's carry their pose
};

// The most first bytes that poseFileKindOf looks at.
const std::size_t kPoseFileSniffSize = 8;

// The kind of a file by its first bytes (size of them, fewer only when the
// file is shorter), whatever its name. A new kind that carries a pose is told
// apart here, and read in openPoseSource.
PoseFileKind poseFileKindOf(const unsigned char* first, std::size_t size);

// What Open Position File made of a file.
enum class PoseOpened {
    Restored,         // from a position file, or from the pose text of a picture
    Unreadable,       // reason holds the file's name and why
    NoPoseInImage,    // a picture without pose text; nothing changed
    NotAPositionFile, // neither a picture nor a file that starts with a number; nothing changed
};

// The first step of reading a pose: what the file turned out to be.
enum class PoseSource {
    PoseText,       // a picture's pose, in text
    PositionStream, // a position file, with input ready at its first byte
    NoPoseInImage,
    Unreadable, // reason holds the file's name and why
};

// Opens path into input, tells its kind and, for a picture, reads its pose
// text (and nothing after it).
PoseSource openPoseSource(const char* path, BoundedInput& input, std::string& text, std::string& reason);

// The pose of a position file or of a picture, without a word on standard
// error. Nothing changes unless the result is Restored.
template <class Controls>
PoseOpened readPoseFile(const char* path, Camera& camera, Controls& controls, std::string& reason)
{
    BoundedInput input(kLargestPoseFile);
    std::string text;
    switch (openPoseSource(path, input, text, reason)) {
    case PoseSource::PoseText:
        return readPositionText(text, camera, controls) ? PoseOpened::Restored : PoseOpened::NotAPositionFile;
    case PoseSource::NoPoseInImage: return PoseOpened::NoPoseInImage;
    case PoseSource::Unreadable: return PoseOpened::Unreadable;
    case PoseSource::PositionStream: break;
    }
    switch (readPositionStream(path, input, camera, controls, reason)) {
    case PositionFileRead::Read: return PoseOpened::Restored;
    case PositionFileRead::NotAPositionFile: return PoseOpened::NotAPositionFile;
    case PositionFileRead::Unreadable: break;
    }
    return PoseOpened::Unreadable;
}

// Open Position File: a picture (known by its first bytes, whatever its name)
// gives the pose it carries; any other file is read as a position file. When
// Unreadable, the standard-error line that names the file has been written,
// and reason (if given) holds the file's name and why.
template <class Controls>
PoseOpened openPoseFile(const char* path, Camera& camera, Controls& controls, std::string* reason = nullptr)
{
    std::string why;
    const PoseOpened opened = readPoseFile(path, camera, controls, why);
    if (opened == PoseOpened::Unreadable) {
        reportUnreadablePositionFile(path);
        if (reason)
            *reason = why;
    }
    return opened;
}

#endif
