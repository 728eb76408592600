// Pictures that remember their pose: position-file text in a PNG text chunk or in JPEG comments.
#ifndef FILES_IMAGEPOSE_H
#define FILES_IMAGEPOSE_H

#include "files/FrameImage.h"
#include "files/PositionFile.h"

#include <cstddef>
#include <streambuf>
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

// The pose text stored by addPoseText, read from the picture's first byte on
// and no further than the pose: false when there is none before a PNG's end
// or a JPEG's first scan, when its chunk's CRC does not match, or when the
// pose itself is cut short.
bool readPoseText(std::streambuf& in, FrameFormat format, std::string& text);

// The same over bytes in memory, of either format. Reads nothing outside the bytes.
bool findPoseText(const unsigned char* bytes, std::size_t size, std::string& text);

// What an image file says of its pose.
enum class ImagePose {
    NotAnImage, // cannot be read, or does not start like a PNG or JPEG
    NoPose,     // a picture, but without pose text (or with damaged text)
    Found,
};

// Looks for the pose text in the file at path, reading no more than the pose.
ImagePose findPoseInImageFile(const char* path, std::string& text);

// "no pose stored in PATH": what to tell a user who opened a picture without a pose.
std::string noPoseMessage(const char* path);

// Adds the text to the image file at path, which is replaced only once the new
// one is whole. False, with a reason that names the file, when it cannot be
// read, is no PNG or JPEG, or cannot be saved.
bool addPoseTextToImageFile(const char* path, const std::string& text, std::string& error);

#endif
