// The alert of a File command that failed: the command's own first line, then the file's name and the reason.
#include "app/FileAlert.h"

#include <FL/Fl.H>
#include <FL/fl_ask.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <cstring>

namespace {

const char* const kEllipsis = "...";

bool continuesCharacter(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// A file's name may hold line breaks and other control characters of its own.
std::string withoutControlCharacters(std::string text)
{
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return text;
}

// The toolkit reads "@" in a label as the start of a symbol and drops the rest
// of the line; "@@" shows one "@".
std::string withSymbolsEscaped(const std::string& text)
{
    std::string escaped;
    for (char c : text) {
        escaped += c;
        if (c == '@')
            escaped += '@';
    }
    return escaped;
}

std::string withoutLeadingName(const std::string& reason, const std::string& path)
{
    const std::string prefix = path + ": ";
    if (!path.empty() && reason.compare(0, prefix.size(), prefix) == 0)
        return reason.substr(prefix.size());
    return reason;
}

} // namespace

std::string shortenInMiddle(const std::string& text, int maxWidth, const TextWidth& width)
{
    if (width(text.c_str(), int(text.size())) <= maxWidth)
        return text;
    // Head and tail take a character in turn, so both ends stay in sight: the
    // folder and the file's own name. Widths are summed a character at a time,
    // which keeps a name of thousands of characters quick to fit.
    const double room = maxWidth - width(kEllipsis, int(std::strlen(kEllipsis)));
    std::size_t head = 0, tail = text.size();
    double used = 0;
    for (bool growHead = true; head < tail; growHead = !growHead) {
        // The next character on the growing side, [from, to); the sides never cross.
        std::size_t from = head, to = tail;
        if (growHead) {
            to = head + 1;
            while (to < tail && continuesCharacter(text[to]))
                ++to;
        } else {
            from = tail - 1;
            while (from > head && continuesCharacter(text[from]))
                --from;
        }
        const double added = width(text.c_str() + from, int(to - from));
        if (used + added > room)
            break;
        used += added;
        if (growHead)
            head = to;
        else
            tail = from;
    }
    return text.substr(0, head) + kEllipsis + text.substr(tail);
}

std::string labelLine(const std::string& text, int maxWidth, const TextWidth& width)
{
    return withSymbolsEscaped(shortenInMiddle(withoutControlCharacters(text), maxWidth, width));
}

std::string fileAlertText(const char* headline, const char* path, const std::string& reason, int maxWidth,
                          const TextWidth& width)
{
    const std::string name = path ? path : "";
    auto line = [&](const std::string& text) { return labelLine(text, maxWidth, width); };
    std::string text = std::string(headline) + "\n" + line(name);
    const std::string why = withoutLeadingName(reason, name);
    if (!why.empty())
        text += "\n" + line(why);
    return text;
}

void alertFileFailure(const char* headline, const char* path, const std::string& reason)
{
    fl_open_display();
    const Fl_Fontsize size = fl_message_size_ == -1 ? FL_NORMAL_SIZE : fl_message_size_;
    const TextWidth width = [size](const char* text, int n) {
        fl_font(fl_message_font_, size);
        return fl_width(text, n);
    };
    // The alert adds its icon and margins, about 80 pixels, to the widest line;
    // beyond 600 pixels a line is hard to read anyway.
    const int maxWidth = std::max(200, std::min(600, Fl::w() - 120));
    fl_alert("%s", fileAlertText(headline, path, reason, maxWidth, width).c_str());
}
