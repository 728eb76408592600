// The toolkit's file choosers as the File commands ask with them, taking a typed name as the field shows it.
//
// Two faults of the toolkit's Fl_File_Chooser, in FLTK 1.3.8 (the version Debian 12 ships); its plain
// fl_file_chooser has them too.
//
// Typing. On every change of its name field the chooser turns a relative text into a full path against
// the process's working folder, not the folder it shows, and puts the path back with the cursor at its
// start. The next key lands in front of it, so "p", "l", "a" typed over the preselected folder "/tmp/x/"
// give "/tmp/x/a/tmp/x/l/tmp/x/p". After expanding "~" or "$NAME" it selects the whole path, so the next
// key replaces it. A name in the root folder ("/" and what follows) is as bad: the chooser then leaves
// every folder for its list of file systems and empties the field. The mend sees each change before the
// chooser does, and puts the full path in the field itself, in the folder shown, with the cursor where
// the user left it; the chooser then finds nothing to redo.
//
// A pick. A file clicked in the list puts its path in the field with the cursor at the end and nothing
// selected, and the chooser opens so next time: the next name typed is added to it ("r16.rayr19.ray").
// Every other opening offers its text selected; the mend selects it at every opening.
//
// The mends depend on the dialog's widgets as the toolkit builds them up to 1.3.8, so they are used with
// those versions only. FLTK 1.4's chooser, as its source reads, still takes a pick so.
#include "app/FileChooser.h"

#include <FL/Enumerations.H>
#include <FL/Fl.H>
#include <FL/Fl_File_Chooser.H>
#include <FL/Fl_File_Input.H>
#include <FL/filename.H>

#include <cstring>

namespace {

// The last toolkit version whose chooser the mends are made for: 1.3.8.
const int kLastToolkitMended = 10308;

// The chooser's own handler of its name field, the same for every chooser.
Fl_Callback* toolkitNameCallback = nullptr;

Fl_File_Input* nameFieldIn(Fl_Group& group)
{
    for (int i = 0; i < group.children(); ++i) {
        Fl_Widget* child = group.child(i);
        if (!child)
            continue;
        if (auto* field = dynamic_cast<Fl_File_Input*>(child))
            return field;
        if (Fl_Group* inner = child->as_group())
            if (Fl_File_Input* field = nameFieldIn(*inner))
                return field;
    }
    return nullptr;
}

void putTypedNameInFolder(Fl_Input& field, Fl_File_Chooser& chooser)
{
    const std::string typed = field.value();
    const char* shown = chooser.directory();
    if (typed.empty() || !shown || !*shown)
        return;
    const std::string name = typedNameInFolder(typed, shown);
    // A name in the root folder: go there first, as the chooser itself goes to a folder typed, so that
    // its own step finds itself there already. A deleting key changes no folder, here as there.
    const bool deleting = Fl::event_key() == FL_BackSpace || Fl::event_key() == FL_Delete;
    const bool toRoot = !deleting && name.rfind('/') == 0 && std::strcmp(shown, "/") != 0;
    if (name == typed && !toRoot)
        return;
    const int shift = int(name.size()) - int(typed.size());
    const int position = field.position() + shift;
    const int mark = field.mark() + shift;
    if (toRoot)
        chooser.directory("/"); // its new list puts "/" in the field
    field.value(name.c_str());
    field.position(position, mark);
}

// The name field's callback: the mend, then the chooser's own handling (completion, folders, Enter).
void takeTypedName(Fl_Widget* widget, void* data)
{
    auto* field = static_cast<Fl_Input*>(widget);
    // The dialog's window carries its chooser as user data, as its own callbacks find it.
    auto* chooser = static_cast<Fl_File_Chooser*>(field->window()->user_data());
    putTypedNameInFolder(*field, *chooser);
    toolkitNameCallback(widget, data);
}

// Puts the mend between the chooser's name field and its handler, once; does nothing with a toolkit
// that the mend is not made for. The field, when mended.
Fl_File_Input* mendNameField(Fl_File_Chooser& chooser)
{
    if (Fl::api_version() > kLastToolkitMended)
        return nullptr;
    Fl_File_Input* field = nameFieldIn(*chooser.newButton->window());
    if (field && field->callback() != takeTypedName) {
        toolkitNameCallback = field->callback();
        field->callback(takeTypedName, field->user_data());
    }
    return field;
}

} // namespace

std::string typedNameInFolder(const std::string& typed, const std::string& folder)
{
    std::string name = typed;
    if (name.find_first_of("~$") != std::string::npos) {
        char expanded[FL_PATH_MAX];
        fl_filename_expand(expanded, sizeof expanded, name.c_str());
        name = expanded;
    }
    if (name.empty() || name[0] == '/' || folder.empty())
        return name;
    return folder + (folder.back() == '/' ? "" : "/") + name;
}

void askWithChooser(Fl_File_Chooser& chooser)
{
    Fl_File_Input* field = mendNameField(chooser);
    chooser.show();
    // Selected as at every other opening, with the cursor at the end, where the name shows.
    if (field)
        field->position(field->size(), 0);
    while (chooser.shown())
        Fl::wait();
}

const char* chooseFileName(Fl_File_Chooser*& chooser, const char* title, const char* pattern)
{
    if (!chooser) {
        chooser = new Fl_File_Chooser(".", pattern, Fl_File_Chooser::CREATE, title);
    } else {
        const char* lastPattern = chooser->filter();
        const bool samePattern = lastPattern && std::strcmp(lastPattern, pattern) == 0;
        chooser->filter(pattern);
        chooser->label(title);
        // The toolkit's own shared chooser offers the last name's folder without its final slash, which
        // the chooser then reads as a name in the folder above. The folder with its slash is a folder and
        // an empty name: the chooser opens in it, the field preselected.
        const char* folder = chooser->directory();
        if (!samePattern && folder && *folder)
            chooser->value((std::string(folder) + "/").c_str());
    }
    askWithChooser(*chooser);
    return chooser->value();
}
