// The JPEG quality dialog: its window, the numbers it takes and refuses, and a close that means cancel.
#include "files/QualityDialog.h"

// Before the toolkit's headers, which bring X11's None and Status macros.
#include <gtest/gtest.h>

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Int_Input.H>
#include <FL/Fl_Text_Display.H>
#include <FL/Fl_Window.H>

#include <functional>
#include <string>
#include <vector>

namespace {

// Runs each step on the dialog's window from inside the dialog's own wait. A
// step runs only once the dialog has taken the one before: while `done` is
// still set the dialog has not yet looked at the entry. The toolkit runs a late
// timeout's repeat at once, so the turns of the wait alone do not keep steps apart.
struct WhileAsking {
    Dialog2& dialog;
    std::vector<std::function<void(Fl_Window*)>> steps;
    std::size_t next = 0;
    int turnsAfterLastStep = 0;
    static void run(void* data)
    {
        WhileAsking* asking = static_cast<WhileAsking*>(data);
        Fl_Window* window = Fl::first_window();
        if (!window || !window->shown() || asking->dialog.done) {
            Fl::repeat_timeout(0.01, run, data);
            return;
        }
        if (asking->next < asking->steps.size()) {
            asking->steps[asking->next++](window);
        } else if (++asking->turnsAfterLastStep > 300) {
            // A failed step may leave the dialog waiting; end it rather than hang.
            ADD_FAILURE() << "the dialog still waits after its last step";
            window->hide();
            return;
        }
        Fl::repeat_timeout(0.01, run, data);
    }
};

int ask(Dialog2& dialog, std::vector<std::function<void(Fl_Window*)>> steps)
{
    WhileAsking asking{dialog, std::move(steps)};
    Fl::add_timeout(0, WhileAsking::run, &asking);
    int quality = dialog.askQuality();
    Fl::remove_timeout(WhileAsking::run, &asking);
    EXPECT_EQ(asking.next, asking.steps.size()) << "the dialog ended before every step ran";
    return quality;
}

Fl_Int_Input* entryOf(Fl_Window* window) { return static_cast<Fl_Int_Input*>(window->child(1)); }
Fl_Button* okOf(Fl_Window* window) { return static_cast<Fl_Button*>(window->child(2)); }
Fl_Widget* hintOf(Fl_Window* window) { return window->child(3); }

std::function<void(Fl_Window*)> enterAndPressOk(const char* text)
{
    return [text](Fl_Window* window) {
        entryOf(window)->value(text);
        okOf(window)->do_callback();
    };
}

TEST(QualityDialog, ShowsItsWindowAndReturnsTheEntryOnOk)
{
    Dialog2 dialog(0, 0, 0, 0, "ok");
    EXPECT_EQ(Fl_Group::current(), nullptr);

    std::string title, prompt, initial, okLabel;
    int geometry[3][4] = {};
    bool hintShown = true;
    int quality = ask(dialog, {[&](Fl_Window* window) {
                          title = window->label();
                          ASSERT_EQ(window->children(), 4);
                          EXPECT_EQ(window->w(), 200);
                          EXPECT_EQ(window->h(), 100);
                          prompt = window->child(0)->label();
                          EXPECT_NE(dynamic_cast<Fl_Text_Display*>(window->child(0)), nullptr);
                          EXPECT_NE(dynamic_cast<Fl_Int_Input*>(window->child(1)), nullptr);
                          initial = entryOf(window)->value();
                          okLabel = okOf(window)->label();
                          for (int i = 0; i < 3; ++i) {
                              Fl_Widget* w = window->child(i);
                              int box[4] = {w->x(), w->y(), w->w(), w->h()};
                              std::copy(box, box + 4, geometry[i]);
                          }
                          hintShown = hintOf(window)->visible();
                          okOf(window)->do_callback();
                      }});
    EXPECT_TRUE(dialog.done);
    EXPECT_EQ(quality, 95);
    EXPECT_EQ(title, "Enter JPEG quality setting");
    EXPECT_EQ(prompt, "Enter JPEG quality setting");
    EXPECT_EQ(initial, "95");
    EXPECT_EQ(okLabel, "Ok");
    EXPECT_FALSE(hintShown) << "the refusal line is shown before anything was refused";
    const int expected[3][4] = {{100, 20, 0, 0}, {85, 30, 30, 20}, {75, 60, 50, 20}};
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(geometry[i][k], expected[i][k]) << "widget " << i << " coordinate " << k;
    EXPECT_EQ(Fl::first_window(), nullptr); // the window is gone afterwards
}

TEST(QualityDialog, AcceptsWholeNumbersFromOneToHundred)
{
    const struct {
        const char* text;
        int quality;
    } cases[] = {{"1", 1}, {"100", 100}, {"95", 95}, {"50", 50}, {"007", 7}};
    for (const auto& c : cases) {
        Dialog2 dialog(0, 0, 0, 0, "ok");
        EXPECT_EQ(ask(dialog, {enterAndPressOk(c.text)}), c.quality) << '"' << c.text << '"';
        EXPECT_TRUE(dialog.done) << c.text;
    }
}

// Anything else is refused with a line in the dialog, which waits for a valid entry.
TEST(QualityDialog, RefusesEverythingElseAndWaits)
{
    for (const char* text : {"", "0", "101", "250", "1000", "-5", "-7", "12abc", "abc", " 5", "5 ", "99999999999"}) {
        Dialog2 dialog(0, 0, 0, 0, "ok");
        std::string hint;
        bool stillShown = false, doneAfterRefusal = true;
        int quality = ask(dialog,
                          {enterAndPressOk(text),
                           [&](Fl_Window* window) {
                               stillShown = window->shown();
                               doneAfterRefusal = dialog.done;
                               if (hintOf(window)->visible())
                                   hint = hintOf(window)->label();
                           },
                           enterAndPressOk("42")});
        EXPECT_TRUE(stillShown) << '"' << text << '"';
        EXPECT_FALSE(doneAfterRefusal) << '"' << text << '"';
        EXPECT_EQ(hint, "Enter a whole number, 1 to 100") << '"' << text << '"';
        EXPECT_EQ(quality, 42) << '"' << text << '"';
    }
}

TEST(QualityDialog, RefusalLineFitsInTheWindow)
{
    Dialog2 dialog(0, 0, 0, 0, "ok");
    ask(dialog, {enterAndPressOk(""), [](Fl_Window* window) {
                     Fl_Widget* hint = hintOf(window);
                     ASSERT_TRUE(hint->visible());
                     int w = 0, h = 0;
                     hint->measure_label(w, h);
                     EXPECT_GE(hint->x(), 0);
                     EXPECT_LE(hint->x() + hint->w(), window->w());
                     EXPECT_GE(hint->y(), okOf(window)->y() + okOf(window)->h()) << "it covers the Ok button";
                     EXPECT_LE(hint->y() + hint->h(), window->h());
                     EXPECT_LE(w, hint->w()) << "the text is wider than its line";
                     EXPECT_LE(h, hint->h());
                     window->do_callback();
                 }});
}

TEST(QualityDialog, ClosingTheWindowLeavesDoneUnset)
{
    // Closed at once, and closed after a refused entry: both are a cancel.
    for (bool refusedFirst : {false, true}) {
        Dialog2 dialog(0, 0, 0, 0, "ok");
        std::vector<std::function<void(Fl_Window*)>> steps;
        if (refusedFirst)
            steps.push_back(enterAndPressOk("0"));
        steps.push_back([](Fl_Window* window) { window->do_callback(); }); // what a close request does
        EXPECT_EQ(ask(dialog, steps), 0);
        EXPECT_FALSE(dialog.done) << refusedFirst;
        EXPECT_EQ(Fl::first_window(), nullptr);
    }
}

} // namespace
