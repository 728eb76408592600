// Pictures that remember their pose: position-file text in a PNG text chunk or in JPEG comments.
#ifndef FILES_IMAGEPOSE_H
#define FILES_IMAGEPOSE_H

#include "files/FrameImage.h"
#include "files/PositionFile.h"

#include <cstddef>
#include <string>
#include <vector>

// The PNG text chunk's keyword, and the first line of every JPEG comment that
// carries a piece of the pose, which tells it from comments of other programs.
extern const char* const kPoseKeyword;

// Png or Jpeg by the file's first bytes (its signature), whatever its name;
// None for anything else, a short or empty file included.
FrameFormat imageFormatOfBytes(const unsigned char* bytes, std::size_t size);

// Adds text to an encoded image, pixels untouched: a PNG gets a tEXt chunk right
// after its header chunk, a JPEG one or more comment segments after its leading
// application segments (so a JFIF header stays first). False, with the image
// unchanged, when the bytes are not a well-formed start of a PNG or JPEG.
bool addPoseText(std::vector<unsigned char>& image, const std::string& text);

// The pose text stored by addPoseText, or false when there is none: not a PNG
// or JPEG, no pose chunk or comment, a chunk whose CRC does not match, or a
// chunk or segment that runs past the end. Reads nothing outside the bytes.
bool findPoseText(const unsigned char* bytes, std::size_t size, std::string& text);

// What an image file says of its pose.
enum class ImagePose {
    NotAnImage, // cannot be read, or does not start like a PNG or JPEG
    NoPose,     // a picture, but without pose text (or with damaged text)
    Found,
};

// Reads the file at path and looks for the pose text in it.
ImagePose findPoseInImageFile(const char* path, std::string& text);

// "no pose stored in PATH": what to tell a user who opened a picture without a pose.
std::string noPoseMessage(const char* path);

// Adds the text to the image file at path, which is replaced only once the new
// one is whole. False, with a reason that names the file, when it cannot be
// read, is no PNG or JPEG, or cannot be saved.
bool addPoseTextToImageFile(const char* path, const std::string& text, std::string& error);

// What Open Position File made of a file.
enum class PoseOpened {
    Restored,         // from a position file, or from the pose text of a picture
    Unreadable,       // the standard-error line that names the file has been written
    NoPoseInImage,    // a picture without pose text; nothing changed
    NotAPositionFile, // neither a picture nor a file that starts with a number; nothing changed
};

// A picture (known by its first bytes, whatever its name) gives the pose it
// carries; any other file is read as a position file. When Unreadable, reason
// (if given) holds the file's name and why.
template <class Controls>
PoseOpened openPoseFile(const char* path, Camera& camera, Controls& controls, std::string* reason = nullptr)
{
    std::string text;
    switch (findPoseInImageFile(path, text)) {
    case ImagePose::Found: readPositionText(text, camera, controls); return PoseOpened::Restored;
    case ImagePose::NoPose: return PoseOpened::NoPoseInImage;
    case ImagePose::NotAnImage: break;
    }
    switch (readPositionFileFrom(path, camera, controls, reason)) {
    case PositionFileRead::Read: return PoseOpened::Restored;
    case PositionFileRead::NotAPositionFile: return PoseOpened::NotAPositionFile;
    case PositionFileRead::Unreadable: break;
    }
    return PoseOpened::Unreadable;
}

#endif
