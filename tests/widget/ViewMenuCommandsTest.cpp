// The seven View menu commands on real widgets: each stores its choice and asks for a deferred redraw.
#include "app/ModelerApplication.h"
#include "app/ModelerFrame.h"
#include "draw/DrawState.h"
#include "support/CountingView.h"
#include "view/ModelerView.h"

#include <FL/Fl.H>
#include <FL/Fl_Menu_Bar.H>

#include <gtest/gtest.h>

namespace {

// Calls the menu callbacks directly on a shown frame and checks DrawState, the view's damage and
// its draw count after each. A command must only mark the view as damaged; the draw has to wait
// for the flush that follows. The frame is shown first because the counting starts from a
// completed first draw.
TEST(ViewMenuCommands, StoreTheChoiceAndRedrawTheViewLater)
{
    ModelerApplication* app = ModelerApplication::Instance();
    app->Init(makeCountingView, nullptr, 0);
    ModelerFrame* frame = app->Frame();
    frame->Show();
    CountingView& view = *static_cast<CountingView*>(frame->view);
    for (int i = 0; i < 200 && view.draws == 0; ++i)
        Fl::wait(0.05);
    ASSERT_GT(view.draws, 0) << "the view never drew";

    // Each row lists the whole state, so order matters: Wireframe relies on the quality already
    // being Medium, and the quality rows on Normal having been chosen just before.
    struct {
        const char* label;
        Fl_Callback* command;
        DrawMode mode;
        Quality quality;
    } table[] = {
        {"Wireframe", WireframeModeCommand, Wireframe, Medium},
        {"Flat Shaded", FlatShadedModeCommand, FlatShaded, Medium},
        {"Normal", NormalModeCommand, Normal, Medium},
        {"High Quality", HighQualityCommand, Normal, High},
        {"Low Quality", LowQualityCommand, Normal, Low},
        {"Poor Quality", PoorQualityCommand, Normal, Poor},
        {"Medium Quality", MediumQualityCommand, Normal, Medium},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.label);
        // Drains pending redraws so that before is a settled count.
        Fl::flush();
        int before = view.draws;
        row.command(frame->menuBar, nullptr);
        EXPECT_EQ(DrawState::Instance()->drawMode, row.mode);
        EXPECT_EQ(DrawState::Instance()->quality, row.quality);
        EXPECT_EQ(view.draws, before) << "the command drew at once instead of asking for a redraw";
        EXPECT_NE(view.damage(), 0) << "no redraw was asked for";
        Fl::flush();
        EXPECT_EQ(view.draws, before + 1);
    }
    ModelerApplication::Destroy();
}

} // namespace
