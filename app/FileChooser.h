// The toolkit's file choosers as the File commands ask with them, taking a typed name as the field shows it.
#ifndef APP_FILECHOOSER_H
#define APP_FILECHOOSER_H

#include <string>

class Fl_File_Chooser;

// What the name asked for is for: a save never replaces a file whose whole name was neither typed nor
// picked, where an open may take the rest of a name that the chooser offers.
enum class NameUse { Save, Open };

// Asks with the chooser that the scene and position commands share, made on first use in the current
// folder. Under the pattern of its last use its field offers the last name chosen; under another, the
// folder it showed last, with the final slash, so that a typed name lands in that folder. Returns the
// full path chosen, which the chooser owns until its next use, or null when the user cancelled.
const char* chooseFileName(Fl_File_Chooser*& chooser, const char* title, const char* pattern, NameUse use);

// Shows the chooser and waits until the user has answered it: its value is then the answer. Meanwhile
// its name field keeps what the user types where the user types it, offers its text selected, and in a
// save takes Enter for the name typed; see FileChooser.cpp for the toolkit's faults that this mends.
void askWithChooser(Fl_File_Chooser& chooser, NameUse use);

// What the name field should hold for `typed`: "~" and "$NAME" expanded as the toolkit's chooser does,
// and a relative name taken in `folder`, the folder the chooser shows.
std::string typedNameInFolder(const std::string& typed, const std::string& folder);

#endif
