// The application singleton before and after Init, and the control sliders it builds.
#include "app/ModelerApplication.h"
#include "app/ModelerFrame.h"
#include "model/UnicycleControl.h"
#include "view/ModelerView.h"

#include <FL/Fl_Browser.H>
#include <FL/Fl_Pack.H>
#include <FL/Fl_Value_Slider.H>
#include <FL/Fl_Window.H>

#include <gtest/gtest.h>

namespace {

ModelerView* makePlainView(int x, int y, int w, int h, const char* label) { return new ModelerView(x, y, w, h, label); }

// Each test starts from a fresh singleton.
class Application : public ::testing::Test {
protected:
    void TearDown() override { ModelerApplication::Destroy(); }
    // The pack holds two children per control, the name box at 2 * index and the slider at 2 *
    // index + 1, so slider(1) is child 3. The cast is unchecked: call this only after Init, with
    // an index below the control count.
    Fl_Value_Slider* slider(int index)
    {
        return static_cast<Fl_Value_Slider*>(ModelerApplication::Instance()->Frame()->sliderPack->child(2 * index + 1));
    }
};

TEST_F(Application, RefusesToRunBeforeInit)
{
    ModelerApplication* app = ModelerApplication::Instance();
    // Before Init the count is -1, which keeps "not initialized" distinct from an application
    // initialized with zero controls.
    EXPECT_EQ(app->ControlCount(), -1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(app->Run(), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: ModelerApplication must be initialized before Run()!\n");
}

TEST_F(Application, InitWithNoControlsStillReplacesThePlaceholderView)
{
    ModelerApplication* app = ModelerApplication::Instance();
    app->Init(makePlainView, nullptr, 0);
    ModelerFrame* frame = app->Frame();
    EXPECT_EQ(app->ControlCount(), 0);
    EXPECT_EQ(frame->controlBrowser->size(), 0);
    EXPECT_EQ(frame->sliderPack->children(), 0);
    // One child means the new view took the placeholder's place instead of being added beside it.
    EXPECT_EQ(frame->modelWindow->children(), 1);
    EXPECT_EQ(frame->view->w(), 340);
    EXPECT_EQ(frame->view->h(), 296);
    EXPECT_EQ(frame->view->label(), nullptr);
    // The window's resizable widget has to move to the new view as well, since it would otherwise
    // still refer to the replaced one.
    EXPECT_EQ(frame->modelWindow->resizable(), frame->view);
}

TEST_F(Application, SetControlValueStoresUnclampedWithoutCallback)
{
    ControlSpec rows[2] = {ControlSpec("First", 0, 1, 0.1f, 0.5f), ControlSpec("Second", -5, 5, 0.1f, 0)};
    ModelerApplication* app = ModelerApplication::Instance();
    app->Init(makePlainView, rows, 2);

    // A static can be used without a capture, and only a captureless lambda converts to the plain
    // function pointer that the toolkit's callback takes.
    static int callbacks = 0;
    slider(1)->callback([](Fl_Widget*, void*) { ++callbacks; });
    // The value is above the maximum of 5 and is no multiple of the 0.1 step, so either clamping
    // or rounding would show up in the exact comparison below.
    app->SetControlValue(1, 7.123456789);
    EXPECT_EQ(app->ControlValue(1), 7.123456789);
    EXPECT_EQ(app->ControlValue(0), 0.5);
    EXPECT_EQ(callbacks, 0);
}

TEST_F(Application, BuildsHiddenNameBoxAndSliderPerControl)
{
    ControlSpec rows[2] = {ControlSpec("First", -0.1f, 1.5f, 0.1f, 0.5f), ControlSpec("Second", 0, 360, 0.1f, 0)};
    ModelerApplication* app = ModelerApplication::Instance();
    app->Init(makePlainView, rows, 2);
    ModelerFrame* frame = app->Frame();

    ASSERT_EQ(frame->controlBrowser->size(), 2);
    EXPECT_STREQ(frame->controlBrowser->text(2), "Second");
    ASSERT_EQ(frame->sliderPack->children(), 4);
    // EXPECT_EQ on two char pointers compares addresses, so a label copied into new storage would
    // fail even with the same text.
    EXPECT_EQ(frame->sliderPack->child(2)->label(), rows[1].name); // shown from the caller's row
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(frame->sliderPack->child(i)->visible()) << i;
    // The bound is a float widened to double, about -0.1000000015, so comparing with the literal
    // -0.1 would fail.
    EXPECT_EQ(slider(0)->minimum(), double(-0.1f));

    // Showing control 1 has to reveal both of its children, the name box at 2 and the slider at 3.
    app->ShowControl(1);
    EXPECT_TRUE(frame->sliderPack->child(2)->visible());
    EXPECT_TRUE(frame->sliderPack->child(3)->visible());
    app->HideControl(1);
    EXPECT_FALSE(frame->sliderPack->child(3)->visible());
}

// The unicycle's fourteen controls as the user gets them: the browser's lines and the
// sliders' bounds, steps and start values, each a float widened to double.
TEST_F(Application, UnicycleControlsReachTheirSliders)
{
    const struct {
        const char* label;
        float minimum, maximum, step, value;
    } expected[] = {
        {"Eyes: X Position", -0.1f, 1.5f, 0.1f, 0},
        {"Eyes: Y Position", -1.5f, 1.5f, 0.1f, 0},
        {"Rotation Angle", 0, 360, 0.1f, 0},
        {"Seat Size", 1, 5, 0.1f, 1},
        {"Shaft Depth", 1, 5, 0.1f, 1},
        {"Stem Height", 0.1f, 1, 0.1f, 0.5f},
        {"X Position", -5, 5, 0.1f, 0},
        {"Y Position", -5, 5, 0.1f, 0},
        {"Z Position", -5, 5, 0.1f, 0},
        {"Wheel Diameter", 1, 5, 0.1f, 1},
        {"Light: X Position", -5, 5, 0.1f, 0},
        {"Light: Y Position", 0, 5, 0.1f, 0},
        {"Light: Z Position", -5, 5, 0.1f, 0},
        {"Stem Coil Stiffness", 0.5f, 2, 0.1f, 1},
    };
    // The loop below indexes both arrays up to UNICYCLE_CONTROL_COUNT, so a control added without
    // a row here stops the build instead of reading past the table.
    static_assert(std::size(expected) == UNICYCLE_CONTROL_COUNT);
    ControlSpec rows[UNICYCLE_CONTROL_COUNT];
    fillUnicycleControls(rows);
    ModelerApplication* app = ModelerApplication::Instance();
    app->Init(makePlainView, rows, UNICYCLE_CONTROL_COUNT);
    ModelerFrame* frame = app->Frame();
    // An ASSERT, because the loop's lookups by index make no sense if the sizes differ.
    ASSERT_EQ(frame->controlBrowser->size(), UNICYCLE_CONTROL_COUNT);
    for (int i = 0; i < UNICYCLE_CONTROL_COUNT; ++i) {
        const auto& e = expected[i];
        EXPECT_STREQ(frame->controlBrowser->text(i + 1), e.label) << i;
        EXPECT_STREQ(frame->sliderPack->child(2 * i)->label(), e.label) << i;
        EXPECT_EQ(slider(i)->minimum(), double(e.minimum)) << e.label;
        EXPECT_EQ(slider(i)->maximum(), double(e.maximum)) << e.label;
        EXPECT_EQ(slider(i)->value(), double(e.value)) << e.label;
        // Turning 0.1f into a fraction can change it slightly, so step() need not equal
        // double(0.1f). Passing the expected step through a second slider applies the same
        // conversion to both sides.
        Fl_Value_Slider stepOnly(0, 0, 10, 10); // the toolkit keeps a step as a fraction
        stepOnly.step(double(e.step));
        EXPECT_EQ(slider(i)->step(), stepOnly.step()) << e.label;
    }
}

TEST_F(Application, SliderBoxShowsTheDecimalsOfItsStep)
{
    // The number of decimals follows the step, not the value: a step of 0.25 needs two, so 1 shows
    // as "1.00", while a step of 1 shows 3 without a point. A tiny negative such as -0.00001
    // rounds to zero and must lose its sign, giving "0.0" and not "-0.0".
    const struct {
        float step;
        double value;
        const char* shown;
    } cases[] = {
        {0.1f, 0.5, "0.5"},
        {0.1f, -0.1f, "-0.1"},
        {0.1f, 360, "360.0"},
        {0.1f, -0.00001, "0.0"},
        {1, 3, "3"},
        {0.01f, 0.25, "0.25"},
        {0.25f, 1, "1.00"},
        {0.001f, 2.5f, "2.500"},
        {0.1f, 2.4000000357627869, "2.4"},
    };
    const int count = sizeof cases / sizeof cases[0];
    ControlSpec rows[count];
    // The range from -5 to 400 contains every value in the table, so the cases test formatting
    // alone.
    for (int i = 0; i < count; ++i)
        rows[i] = ControlSpec("Control", -5, 400, cases[i].step, 0);
    ModelerApplication* app = ModelerApplication::Instance();
    app->Init(makePlainView, rows, count);

    for (int i = 0; i < count; ++i) {
        app->SetControlValue(i, cases[i].value);
        // format() is given no length, so the buffer must be large enough for whatever text it
        // writes.
        char text[128];
        slider(i)->format(text);
        EXPECT_STREQ(text, cases[i].shown) << "step " << cases[i].step << ", value " << cases[i].value;

        // Only the text changes: the step and the values a drag or a key gives are the toolkit's.
        Fl_Value_Slider plain(0, 0, 225, 20);
        plain.step(double(cases[i].step));
        EXPECT_EQ(slider(i)->step(), plain.step());
        // 0.5437 lies between steps, so rounding has work to do: a step of 0.1 gives about 0.5 and
        // a step of 1 gives 1.
        EXPECT_EQ(slider(i)->round(0.5437), plain.round(0.5437));
        // Three steps up from 1.0 come to about 1.3 with a step of 0.1, and to 4 with a step of 1.
        EXPECT_EQ(slider(i)->increment(1.0, 3), plain.increment(1.0, 3));
        EXPECT_EQ(slider(i)->w(), 225);
        EXPECT_EQ(slider(i)->h(), 20);
    }
}

// Sliders made without windows belong to the application alone: the sanitized build's
// leak check fails this test if they outlive it.
TEST_F(Application, ControlsWithoutWindowsHoldValuesAndGoWithTheApplication)
{
    ControlSpec rows[2] = {ControlSpec("First", 0, 1, 0.1f, 0.5f), ControlSpec("Second", -5, 5, 0.1f, 0)};
    ModelerApplication* app = ModelerApplication::Instance();
    // This test reads values through ControlValue, because the slider() helper goes through
    // Frame() and its pack.
    app->InitControlsOnly(rows, 2);
    app->SetControlValue(1, 3.25);
    EXPECT_EQ(app->ControlValue(0), 0.5);
    EXPECT_EQ(app->ControlValue(1), 3.25);
    testing::internal::CaptureStderr();
    // Having controls is not enough for Run: after InitControlsOnly it refuses with the same
    // message and result as before any initialization.
    EXPECT_EQ(app->Run(), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: ModelerApplication must be initialized before Run()!\n");
}

TEST(ControlSpec, DefaultsAndSelfAssignment)
{
    ControlSpec row;
    EXPECT_EQ(row.minimum, 0);
    EXPECT_EQ(row.maximum, 1);
    EXPECT_EQ(row.step, 0.1f);
    EXPECT_EQ(row.value, 0);
    ControlSpec named("Seat Size", 1, 5, 0.1f, 1);
    // Self-assignment must leave the name readable; an operator that released its own name before
    // copying would lose it here.
    named = named;
    EXPECT_STREQ(named.name, "Seat Size");
    // Assigning over a default row must replace its fields, so the maximum goes from 1 to 5.
    row = named;
    EXPECT_STREQ(row.name, "Seat Size");
    EXPECT_EQ(row.maximum, 5);
}

} // namespace
