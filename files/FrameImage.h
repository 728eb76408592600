// The frame image writer: a bottom-up RGB read-back of the view, saved upright as PNG or JPEG.
#ifndef FILES_FRAMEIMAGE_H
#define FILES_FRAMEIMAGE_H

#include <string>
#include <vector>

enum class FrameFormat { None, Png, Jpeg };

// ".png" or ".jpg" exactly and case-sensitively; anything else is None.
FrameFormat frameFormatOf(const char* extension);

// pixels: height rows of width packed RGB triples, bottom row first (OpenGL's
// order). planar: 3 x width x height bytes, the red, green and blue planes one
// after the other, each with its rows from the top.
void planarFromReadBack(const unsigned char* pixels, int width, int height, unsigned char* planar);

// The file's bytes, encoded in memory so that no name can make the encoder
// write anywhere else and a full disk cannot end the process. quality is used
// for JPEG only. False with the reason on failure.
bool encodeFrameImage(const unsigned char* pixels, int width, int height, FrameFormat format, int quality,
                      std::vector<unsigned char>& bytes, std::string& error);

// Saves the frame under exactly path, replacing a file only once the whole new
// one is written. An extension that names neither format writes nothing and is
// not an error. A non-empty poseText (a position file's text) goes into the file
// beside the pixels. False, with a reason that names the file, on failure.
bool writeFrameImage(const char* path, const unsigned char* pixels, int width, int height, const char* extension,
                     int quality, std::string& error, const std::string& poseText = std::string());

class ModelerView;

// Draws the view once, directly, into its back buffer and reads the pixels
// back: height rows of width RGB triples, bottom row first. The pack state is
// left at OpenGL's defaults.
std::vector<unsigned char> readBackFrame(ModelerView& view);

#endif
