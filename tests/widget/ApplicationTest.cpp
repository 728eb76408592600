// The application singleton before and after Init, and the control sliders it builds.
#include "app/ModelerApplication.h"
#include "app/ModelerFrame.h"
#include "view/ModelerView.h"

#include <FL/Fl_Browser.H>
#include <FL/Fl_Pack.H>
#include <FL/Fl_Value_Slider.H>
#include <FL/Fl_Window.H>

#include <gtest/gtest.h>

namespace {

ModelerView* makePlainView(int x, int y, int w, int h, const char* label)
{
    return new ModelerView(x, y, w, h, label);
}

// Each test starts from a fresh singleton.
class Application : public ::testing::Test {
protected:
    void TearDown() override { ModelerApplication::Destroy(); }
    Fl_Value_Slider* slider(int index)
    {
        return static_cast<Fl_Value_Slider*>(ModelerApplication::Instance()->Frame()->sliderPack->child(2 * index + 1));
    }
};

TEST_F(Application, RefusesToRunBeforeInit)
{
    ModelerApplication* app = ModelerApplication::Instance();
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
    EXPECT_EQ(frame->modelWindow->children(), 1);
    EXPECT_EQ(frame->view->w(), 340);
    EXPECT_EQ(frame->view->h(), 296);
    EXPECT_EQ(frame->view->label(), nullptr);
    EXPECT_EQ(frame->modelWindow->resizable(), frame->view);
}

TEST_F(Application, SetControlValueStoresUnclampedWithoutCallback)
{
    ControlSpec rows[2] = {ControlSpec("First", 0, 1, 0.1f, 0.5f), ControlSpec("Second", -5, 5, 0.1f, 0)};
    ModelerApplication* app = ModelerApplication::Instance();
    app->Init(makePlainView, rows, 2);

    static int callbacks = 0;
    slider(1)->callback([](Fl_Widget*, void*) { ++callbacks; });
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
    EXPECT_EQ(frame->sliderPack->child(2)->label(), rows[1].name); // shown from the caller's row
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(frame->sliderPack->child(i)->visible()) << i;
    EXPECT_EQ(slider(0)->minimum(), double(-0.1f));

    // A float step of 0.1 makes the toolkit show nine decimals.
    char text[64];
    slider(0)->format(text);
    EXPECT_STREQ(text, "0.500000000");

    app->ShowControl(1);
    EXPECT_TRUE(frame->sliderPack->child(2)->visible());
    EXPECT_TRUE(frame->sliderPack->child(3)->visible());
    app->HideControl(1);
    EXPECT_FALSE(frame->sliderPack->child(3)->visible());
}

TEST(ControlSpec, DefaultsAndSelfAssignment)
{
    ControlSpec row;
    EXPECT_EQ(row.minimum, 0);
    EXPECT_EQ(row.maximum, 1);
    EXPECT_EQ(row.step, 0.1f);
    EXPECT_EQ(row.value, 0);
    ControlSpec named("Seat Size", 1, 5, 0.1f, 1);
    named = named;
    EXPECT_STREQ(named.name, "Seat Size");
    row = named;
    EXPECT_STREQ(row.name, "Seat Size");
    EXPECT_EQ(row.maximum, 5);
}

} // namespace
