// The kinds of output by the name's extension, and the words every part of the tool shares.
#include "render/job/RenderOptions.h"

#include <cctype>

// Turns an output name into the kind of file to write, and lists the known extensions for
// messages. The lookup and the list walk the same table, so a row added there reaches both. A name
// is lowered before it is compared, so a row with a capital letter would never match. A name that
// fits no row gives ImageFormat::None.
std::string lowerCase(std::string text)
{
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

namespace {

bool endsWith(const std::string& text, const std::string& end)
{
    // The size test comes first because the unsigned subtraction would wrap for a name shorter
    // than the extension.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

struct OutputExtension {
    const char* extension; // lower case, with its dot
    ImageFormat kind;
};

const OutputExtension kOutputExtensions[] = {
    {".png", ImageFormat::Png},
    {".jpg", ImageFormat::Jpeg},
    {".jpeg", ImageFormat::Jpeg},
    {".glb", ImageFormat::Glb},
    {".gltf", ImageFormat::Gltf},
    {".obj", ImageFormat::Obj},
    {".stl", ImageFormat::Stl},
    {".3mf", ImageFormat::ThreeMf},
    {".mp4", ImageFormat::Mp4},
    {".webm", ImageFormat::Webm},
    {".gif", ImageFormat::Gif},
    {".pos", ImageFormat::PositionFile},
};

} // namespace

ImageFormat imageFormatOfName(const std::string& name)
{
    const std::string lower = lowerCase(name);
    for (const OutputExtension& known : kOutputExtensions)
        if (endsWith(lower, known.extension))
            return known.kind;
    return ImageFormat::None;
}

std::string outputExtensions()
{
    std::string list;
    const std::size_t count = sizeof kOutputExtensions / sizeof kOutputExtensions[0];
    // The last row is joined by "or" without a comma, so three rows would read .png, .jpg or
    // .jpeg.
    for (std::size_t i = 0; i < count; ++i)
        list += std::string(i == 0 ? "" : i + 1 == count ? " or " : ", ") + kOutputExtensions[i].extension;
    return list;
}

bool isVideo(ImageFormat format)
{
    return format == ImageFormat::Mp4 || format == ImageFormat::Webm || format == ImageFormat::Gif;
}

const char* const kTryHelp = "Try 'tarvel-render --help' for more information.";
