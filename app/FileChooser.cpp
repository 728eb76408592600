// The toolkit's file choosers as the File commands ask with them, taking a typed name as the field shows it.
//
// Three faults of the toolkit's Fl_File_Chooser, in FLTK 1.3.8 (the version Debian 12 ships); its plain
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
// Completion. As a name is typed the chooser completes it to the files whose names start with it, the
// rest selected, and Enter takes the field whole: "planet" typed beside "planet.ray" saves over
// planet.ray. The mend remembers the rest the chooser offered; when Enter comes to the field of a save
// while that rest is still offered as it was, it takes the rest away first, so that the name typed is
// saved. An open takes the rest, as the chooser offers it. Tab (which leaves the field as it shows),
// End or Right (which accept the rest), a click on OK or on the file in the list still take it.
//
// A pick. A file clicked in the list puts its path in the field with the cursor at the end and nothing
// selected, and the chooser opens so next time: the next name typed is added to it ("r16.rayr19.ray").
// Every other opening offers its text selected; the mend selects it at every opening.
//
// The mends depend on the dialog's widgets as the toolkit builds them up to 1.3.8, so they are used with
// those versions only. FLTK 1.4's chooser, as its source reads, still completes and takes a pick so.
#include "app/FileChooser.h"

#include <FL/Enumerations.H>
#include <FL/Fl.H>
#include <FL/Fl_File_Chooser.H>
#include <FL/Fl_File_Input.H>
#include <FL/filename.H>

#include <algorithm>
#include <cstring>

namespace {

// The last toolkit version whose chooser the mends are made for: 1.3.8.
const int kLastToolkitMended = 10308;

// The chooser's own handler of its name field, the same for every chooser.
Fl_Callback* toolkitNameCallback = nullptr;

// The chooser being answered, from its showing to its answer. Its window is modal, so one at a time.
struct Asking {
    Fl_Input* field;
    bool saving;
    // The field as it stood when the chooser last offered the rest of a name, selected after the name
    // typed; empty when it offers none.
    std::string offered;
    int offeredPosition = 0;
    int offeredMark = 0;
};
Asking* asking = nullptr;

// The toolkit's event dispatch that ours hands every event on to (none: the toolkit's own handling).
Fl_Event_Dispatch nextDispatch = nullptr;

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

// After the chooser's own handling of a change: the rest of a name that it put after the name typed,
// selected, if it did.
void noteOfferedRest(Asking& answer, const std::string& typed)
{
    const Fl_Input& field = *answer.field;
    const std::string shown = field.value();
    const int restStart = std::min(field.position(), field.mark());
    const int restEnd = std::max(field.position(), field.mark());
    answer.offered.clear();
    if (restStart == int(typed.size()) && restEnd == int(shown.size()) && restEnd > restStart &&
        shown.compare(0, typed.size(), typed) == 0) {
        answer.offered = shown;
        answer.offeredPosition = field.position();
        answer.offeredMark = field.mark();
    }
}

// The name field's callback: the mend, then the chooser's own handling (completion, folders, Enter).
void takeTypedName(Fl_Widget* widget, void* data)
{
    auto* field = static_cast<Fl_Input*>(widget);
    // The dialog's window carries its chooser as user data, as its own callbacks find it.
    auto* chooser = static_cast<Fl_File_Chooser*>(field->window()->user_data());
    putTypedNameInFolder(*field, *chooser);
    const std::string typed = field->value();
    toolkitNameCallback(widget, data);
    if (asking && asking->field == field)
        noteOfferedRest(*asking, typed);
}

// Sees every event before the toolkit handles it: Enter in the name field of a save, while the chooser
// still offers the rest of a name as it did, first takes that rest away. The field handles Enter by
// selecting its whole text before its callback runs, so the callback cannot tell an offered rest from
// an accepted one.
int takeTypedNameOnEnter(int event, Fl_Window* window)
{
    const bool enter = Fl::event_key() == FL_Enter || Fl::event_key() == FL_KP_Enter;
    if (event == FL_KEYBOARD && enter && asking && asking->saving && Fl::focus() == asking->field &&
        !asking->offered.empty()) {
        Fl_Input& field = *asking->field;
        if (asking->offered == field.value() && field.position() == asking->offeredPosition &&
            field.mark() == asking->offeredMark)
            field.value(asking->offered.c_str(), std::min(asking->offeredPosition, asking->offeredMark));
        asking->offered.clear();
    }
    return nextDispatch ? nextDispatch(event, window) : Fl::handle_(event, window);
}

// Puts the mend between the chooser's name field and its handler, once; does nothing with a toolkit
// that the mend is not made for. The field, when mended.
// Another fault of the toolkit's chooser (FLTK 1.3.8, and the same code since): to show a preview it keeps a
// pointer to its name field's text, lets pending events run (Fl::check) and then reads the name there. A
// key typed meanwhile can make the field move its text to a larger buffer, and the preview reads freed
// memory. A buffer as large as the longest path never moves: once the field has held a text that long it
// keeps the room.
void reserveRoomForAnyPath(Fl_Input& field)
{
    const std::string text = field.value();
    field.value(std::string(FL_PATH_MAX + 16, ' ').c_str());
    field.value(text.c_str());
}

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

void askWithChooser(Fl_File_Chooser& chooser, NameUse use)
{
    if (Fl_File_Input* name = nameFieldIn(*chooser.newButton->window()))
        reserveRoomForAnyPath(*name);
    Fl_File_Input* field = mendNameField(chooser);
    Asking answer{field, use == NameUse::Save, "", 0, 0};
    Asking* outer = asking;
    if (field) {
        // Selected as at every other opening, with the cursor at the end, where the name shows. Done
        // before the chooser shows: while it lists its folder there it already handles the keys typed.
        field->position(field->size(), 0);
        asking = &answer;
        if (!outer) {
            nextDispatch = Fl::event_dispatch();
            Fl::event_dispatch(takeTypedNameOnEnter);
        }
    }
    chooser.show();
    while (chooser.shown())
        Fl::wait();
    if (field) {
        asking = outer;
        if (!outer)
            Fl::event_dispatch(nextDispatch);
    }
}

const char* chooseFileName(Fl_File_Chooser*& chooser, const char* title, const char* pattern, NameUse use)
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
    askWithChooser(*chooser, use);
    return chooser->value();
}
