// The JPEG quality dialog: its window, the number it returns, and a close that means cancel.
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

namespace {

// Runs `act` on the dialog's window from inside the dialog's own wait.
struct WhileAsking {
    std::function<void(Fl_Window*)> act;
    static void run(void* data)
    {
        Fl_Window* window = Fl::first_window();
        if (!window || !window->shown()) {
            Fl::repeat_timeout(0.01, run, data);
            return;
        }
        static_cast<WhileAsking*>(data)->act(window);
    }
};

int ask(Dialog2& dialog, std::function<void(Fl_Window*)> act)
{
    WhileAsking action{std::move(act)};
    Fl::add_timeout(0, WhileAsking::run, &action);
    int quality = dialog.askQuality();
    Fl::remove_timeout(WhileAsking::run, &action);
    return quality;
}

Fl_Int_Input* entryOf(Fl_Window* window)
{
    return static_cast<Fl_Int_Input*>(window->child(1));
}
Fl_Button* okOf(Fl_Window* window)
{
    return static_cast<Fl_Button*>(window->child(2));
}

TEST(QualityDialog, ShowsItsWindowAndReturnsTheEntryOnOk)
{
    Dialog2 dialog(0, 0, 0, 0, "ok");
    EXPECT_EQ(Fl_Group::current(), nullptr);

    std::string title, prompt, initial, okLabel;
    int geometry[3][4] = {};
    int quality = ask(dialog, [&](Fl_Window* window) {
        title = window->label();
        ASSERT_EQ(window->children(), 3);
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
        okOf(window)->do_callback();
    });
    EXPECT_TRUE(dialog.done);
    EXPECT_EQ(quality, 95);
    EXPECT_EQ(title, "Enter JPEG quality setting");
    EXPECT_EQ(prompt, "Enter JPEG quality setting");
    EXPECT_EQ(initial, "95");
    EXPECT_EQ(okLabel, "Ok");
    const int expected[3][4] = {{100, 20, 0, 0}, {85, 30, 30, 20}, {75, 60, 50, 20}};
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(geometry[i][k], expected[i][k]) << "widget " << i << " coordinate " << k;
    EXPECT_EQ(Fl::first_window(), nullptr); // the window is gone afterwards
}

TEST(QualityDialog, ConvertsTheEntryWithAtoiAndNoRangeCheck)
{
    const struct {
        const char* text;
        int quality;
    } cases[] = {{"", 0}, {"0", 0}, {"100", 100}, {"250", 250}, {"-7", -7}, {"007", 7}, {"12abc", 12}, {"x", 0}};
    for (const auto& c : cases) {
        Dialog2 dialog(0, 0, 0, 0, "ok");
        int quality = ask(dialog, [&](Fl_Window* window) {
            entryOf(window)->value(c.text);
            okOf(window)->do_callback();
        });
        EXPECT_TRUE(dialog.done) << c.text;
        EXPECT_EQ(quality, c.quality) << '"' << c.text << '"';
    }
}

TEST(QualityDialog, ClosingTheWindowLeavesDoneUnset)
{
    Dialog2 dialog(0, 0, 0, 0, "ok");
    ask(dialog, [](Fl_Window* window) { window->do_callback(); }); // what a close request does
    EXPECT_FALSE(dialog.done);
    EXPECT_EQ(Fl::first_window(), nullptr);
}

} // namespace
