// The program's window class, the icon decoded from the PNG bytes compiled in, and the title of its alerts.
#include "app/WindowIdentity.h"

#include "tarvel/WindowIconPng.h"

#include <FL/Fl_Image.H>
#include <FL/Fl_Window.H>
#include <FL/fl_ask.H>
#include <png.h>

#include <vector>

const char* const kWindowClass = "tarvel-modeler";
const char* const kProgramName = "Tarvel Modeler";

namespace {

// Decodes the icon to RGBA; an icon that cannot be decoded leaves the toolkit's default.
Fl_RGB_Image* decodeIcon(std::vector<unsigned char>& pixels)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, kWindowIconPng, sizeof kWindowIconPng))
        return nullptr;
    image.format = PNG_FORMAT_RGBA;
    pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return nullptr;
    }
    return new Fl_RGB_Image(pixels.data(), int(image.width), int(image.height), 4);
}

} // namespace

void useProgramWindowIdentity()
{
    Fl_Window::default_xclass(kWindowClass);
    // The toolkit's message boxes are titled with nothing otherwise; a desktop would list them unnamed.
    fl_message_title_default(kProgramName);
    // The toolkit copies the default icon, so the pixels need only live through this call.
    std::vector<unsigned char> pixels;
    if (Fl_RGB_Image* icon = decodeIcon(pixels)) {
        Fl_Window::default_icon(icon);
        delete icon;
    }
}
