// The shown model view: which mouse events it takes, what they do to the camera, and the animation tick.
#include "app/ModelerApplication.h"
#include "app/ModelerFrame.h"
#include "support/CountingView.h"
#include "view/ModelerView.h"

#include <FL/Fl.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Pack.H>
#include <FL/Fl_Window.H>

#include <gtest/gtest.h>

#include <chrono>

namespace {

void pumpEvents(double seconds)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end)
        Fl::wait(0.005);
}

class ShownView : public ::testing::Test {
protected:
    void SetUp() override
    {
        app = ModelerApplication::Instance();
        app->Init(makeCountingView, nullptr, 0);
        app->Frame()->Show();
        view = static_cast<CountingView*>(app->Frame()->view);
        pumpEvents(0.2);
        view->draws = 0;
    }
    void TearDown() override { ModelerApplication::Destroy(); }

    int send(int event, int button, int x, int y)
    {
        Fl::e_keysym = FL_Button + button;
        Fl::e_x = x;
        Fl::e_y = y;
        int used = view->handle(event);
        bool damaged = view->damage() != 0;
        Fl::flush();
        EXPECT_EQ(damaged, used == 1) << "event " << event << ": redraw requested exactly when used";
        return used;
    }

    ModelerApplication* app = nullptr;
    CountingView* view = nullptr;
};

TEST_F(ShownView, ButtonsPickTheDragAndOtherEventsAreRefused)
{
    struct {
        int button;
        DragKind kind;
    } buttons[] = {{1, DragOrbit}, {2, DragPan}, {3, DragDolly}};
    for (auto b : buttons) {
        EXPECT_EQ(send(FL_PUSH, b.button, 10, 10), 1);
        EXPECT_EQ(view->camera.dragKind, b.kind);
        EXPECT_EQ(send(FL_RELEASE, b.button, 10, 10), 1);
        EXPECT_EQ(view->camera.dragKind, DragNone);
    }
    // A left press, then a release of the right button still ends the drag.
    send(FL_PUSH, 1, 0, 0);
    send(FL_RELEASE, 3, 0, 0);
    EXPECT_EQ(view->camera.dragKind, DragNone);

    for (int event : {FL_MOVE, FL_ENTER, FL_LEAVE, FL_KEYDOWN, FL_MOUSEWHEEL, FL_FOCUS})
        EXPECT_EQ(send(event, 1, 0, 0), 0) << "event " << event;
}

TEST_F(ShownView, DragOrbitsTheCamera)
{
    send(FL_PUSH, 1, 100, 100);
    send(FL_DRAG, 1, 190, 145);
    send(FL_RELEASE, 1, 190, 145);
    EXPECT_NEAR(view->camera.azimuth, 3.1415927 - 1, 1e-5);
    EXPECT_NEAR(view->camera.elevation, 0.7, 1e-5);
}

TEST_F(ShownView, AnimationRedrawsOnlyWhileEnabled)
{
    Fl::add_timeout(0, AnimationTick);
    pumpEvents(0.3);
    EXPECT_EQ(view->draws, 0) << "redrawn with animation off";

    app->SetAnimating(true);
    pumpEvents(0.3);
    EXPECT_GE(view->draws, 4) << "a tick every 0.025 s should redraw about 12 times in 0.3 s";

    app->SetAnimating(false);
    pumpEvents(0.05);
    view->draws = 0;
    pumpEvents(0.3);
    EXPECT_EQ(view->draws, 0) << "redraws went on after animation was turned off";
    Fl::remove_timeout(AnimationTick);
}

TEST_F(ShownView, AnimateEnableFollowsTheMenuToggle)
{
    animateEnableItem->set();
    AnimateEnableCommand(nullptr, nullptr);
    EXPECT_TRUE(app->Animating());
    animateEnableItem->clear();
    AnimateEnableCommand(nullptr, nullptr);
    EXPECT_FALSE(app->Animating());
}

// The whole path a user takes: the running program's own tick, and Animate > Enable picked
// in the menu bar as a click on it does. Steps run from timeouts inside Run's event loop.
struct AnimationRun {
    ModelerFrame* frame;
    CountingView* view;
    int drawsBeforeEnable = -1, drawsWhileEnabled = -1, drawsAfterDisable = -1;

    void pickEnable() { frame->menuBar->picked(frame->menuBar->find_item("Animate/Enable")); }
    static AnimationRun& of(void* data) { return *static_cast<AnimationRun*>(data); }

    static void firstFrame(void* data)
    {
        AnimationRun& run = of(data);
        if (run.view->draws == 0) {
            Fl::repeat_timeout(0.05, firstFrame, data);
            return;
        }
        run.view->draws = 0;
        Fl::add_timeout(0.3, beforeEnable, data);
    }
    static void beforeEnable(void* data)
    {
        AnimationRun& run = of(data);
        run.drawsBeforeEnable = run.view->draws;
        run.view->draws = 0;
        run.pickEnable();
        Fl::add_timeout(0.5, whileEnabled, data);
    }
    static void whileEnabled(void* data)
    {
        AnimationRun& run = of(data);
        run.drawsWhileEnabled = run.view->draws;
        run.pickEnable();
        Fl::add_timeout(0.1, disabled, data);
    }
    // A redraw asked for by the last tick may still be under way.
    static void disabled(void* data)
    {
        of(data).view->draws = 0;
        Fl::add_timeout(0.3, afterDisable, data);
    }
    static void afterDisable(void* data)
    {
        AnimationRun& run = of(data);
        run.drawsAfterDisable = run.view->draws;
        run.frame->Hide(); // ends Run
    }
};

TEST(RunningApplication, AnimateEnableInTheMenuRedrawsUntilTurnedOff)
{
    ModelerApplication* app = ModelerApplication::Instance();
    app->Init(makeCountingView, nullptr, 0);
    AnimationRun run{app->Frame(), static_cast<CountingView*>(app->Frame()->view)};
    // Once the first frame is drawn, a while without animation, then Enable.
    Fl::add_timeout(0, AnimationRun::firstFrame, &run);
    EXPECT_EQ(app->Run(), 0);
    EXPECT_EQ(run.drawsBeforeEnable, 0) << "redrawn with animation off";
    // A tick every 0.025 s redraws about 20 times in 0.5 s; a loaded machine may miss some.
    EXPECT_GE(run.drawsWhileEnabled, 5) << "Animate > Enable does not redraw the view";
    EXPECT_EQ(run.drawsAfterDisable, 0) << "redraws went on after Animate > Enable was turned off";
    EXPECT_FALSE(animateEnableItem->value());
    ModelerApplication::Destroy();
}

} // namespace

namespace {

TEST(ShownApplication, OnlyTheSliderItselfRedrawsTheView)
{
    ControlSpec rows[1] = {ControlSpec("Seat Size", 1, 5, 0.1f, 1)};
    ModelerApplication* app = ModelerApplication::Instance();
    app->Init(makeCountingView, rows, 1);
    app->Frame()->Show();
    CountingView* view = static_cast<CountingView*>(app->Frame()->view);
    pumpEvents(0.2);
    view->draws = 0;

    app->SetControlValue(0, 9.5); // outside the bounds, stored as given
    pumpEvents(0.1);
    EXPECT_EQ(app->ControlValue(0), 9.5);
    EXPECT_EQ(view->draws, 0) << "SetControlValue redrew the view";

    app->Frame()->sliderPack->child(1)->do_callback(); // as a moved slider does
    pumpEvents(0.1);
    EXPECT_EQ(view->draws, 1);
    ModelerApplication::Destroy();
}

} // namespace
