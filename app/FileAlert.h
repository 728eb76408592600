// The alert of a File command that failed: the command's own first line, then the file's name and the reason.
#ifndef APP_FILEALERT_H
#define APP_FILEALERT_H

#include <functional>
#include <string>

// The width in pixels of the first n bytes of a text, in the alert's font.
using TextWidth = std::function<double(const char* text, int n)>;

// The text itself when it is at most maxWidth wide; otherwise its start and its
// end around "...", as much of both as fits. Cuts fall between characters, never
// inside a UTF-8 sequence.
std::string shortenInMiddle(const std::string& text, int maxWidth, const TextWidth& width);

// One line of a label: control characters show as '?', '@' is doubled (the
// toolkit would read it as the start of a symbol), and a line wider than
// maxWidth is shortened in the middle.
std::string labelLine(const std::string& text, int maxWidth, const TextWidth& width);

// Three lines: the headline as given, the file's name, and the reason. The name
// and the reason are shortened in the middle to maxWidth; a reason that starts
// with the name followed by ": " loses that part, so the name is not said twice.
// Control characters in them show as '?', and '@' is doubled, since the toolkit
// would otherwise read it as the start of a symbol.
std::string fileAlertText(const char* headline, const char* path, const std::string& reason, int maxWidth,
                          const TextWidth& width);

// Shows fileAlertText in the toolkit's alert box, sized so that it fits on the screen.
void alertFileFailure(const char* headline, const char* path, const std::string& reason);

#endif
