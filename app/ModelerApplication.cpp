// The application singleton: controls, their sliders and the run of the event loop.
#include "app/ModelerApplication.h"

#include "app/ControlSlider.h"
#include "app/ModelerFrame.h"
#include "app/PipeWaitWindow.h"
#include "view/ModelerView.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Browser.H>
#include <FL/Fl_Pack.H>
#include <FL/Fl_Value_Slider.H>
#include <FL/Fl_Window.H>

#include <cstdio>
#include <cstring>

ControlSpec::ControlSpec() : minimum(0), maximum(1), step(0.1f), value(0) {}

ControlSpec::ControlSpec(const char* name, float minimum, float maximum, float step, float value)
{
    Set(name, minimum, maximum, step, value);
}

ControlSpec& ControlSpec::operator=(const ControlSpec& other)
{
    // The guard matters because Set would otherwise run strncpy with the same array as source and
    // destination, which the language leaves undefined.
    if (this != &other)
        Set(other.name, other.minimum, other.maximum, other.step, other.value);
    return *this;
}

void ControlSpec::Set(const char* newName, float newMinimum, float newMaximum, float newStep, float newValue)
{
    // At most 127 characters are copied, so a longer name is cut. strncpy writes no terminator in
    // that case, hence the explicit one on the next line.
    std::strncpy(name, newName, sizeof name - 1);
    name[sizeof name - 1] = '\0';
    minimum = newMinimum;
    maximum = newMaximum;
    step = newStep;
    value = newValue;
}

ModelerApplication* ModelerApplication::instance = nullptr;

ModelerApplication::ModelerApplication() = default;

ModelerApplication* ModelerApplication::Instance()
{
    if (!instance)
        instance = new ModelerApplication();
    return instance;
}

void ModelerApplication::Destroy()
{
    delete instance;
    instance = nullptr;
}

// The frame takes its windows, and so every name box and slider, with it;
// sliders made without windows are the application's own.
ModelerApplication::~ModelerApplication()
{
    if (!frame && sliders)
        for (int i = 0; i < controlCount; ++i)
            delete sliders[i];
    delete frame;
    // Only the arrays of pointers are freed here, not the widgets. After InitControlsOnly, frame
    // and labelBoxes are still null, and deleting null does nothing.
    delete[] labelBoxes;
    delete[] sliders;
}

void ModelerApplication::Init(ViewFactory factory, const ControlSpec* controls, int count)
{
    animating = false;
    controlCount = count;
    frame = new ModelerFrame();
    labelBoxes = new Fl_Box*[count];
    sliders = new Fl_Value_Slider*[count];

    int packWidth = frame->sliderPack->w();
    // Until end(), each widget constructed joins the pack, so every name box is followed by its
    // own slider.
    frame->sliderPack->begin();
    for (int i = 0; i < count; ++i) {
        // Browser lines count from 1: control i is line i + 1, which is how ControlBrowserChanged
        // maps a selection back to an index.
        frame->controlBrowser->add(controls[i].name);

        Fl_Box* box = new Fl_Box(0, 0, packWidth, 20, controls[i].name);
        box->labelsize(10);
        box->hide();
        box->box(FL_FLAT_BOX);
        labelBoxes[i] = box;

        makeSlider(controls[i], i, packWidth);
    }
    frame->sliderPack->end();

    // The frame's constructor put a plain ModelerView here. It leaves the window before the
    // factory's view takes its place and becomes the resizable widget.
    frame->modelWindow->remove(frame->view);
    delete frame->view;

    frame->modelWindow->begin();
    frame->view = factory(0, 0, frame->modelWindow->w(), frame->modelWindow->h(), nullptr);
    frame->modelWindow->resizable(frame->view);
    frame->modelWindow->end();
}

// The browser measures its lines with the display's fonts, so it stays out;
// sliders and their values need no display.
void ModelerApplication::InitControlsOnly(const ControlSpec* controls, int count)
{
    animating = false;
    controlCount = count;
    sliders = new Fl_Value_Slider*[count];
    for (int i = 0; i < count; ++i)
        makeSlider(controls[i], i, 225);
}

void ModelerApplication::makeSlider(const ControlSpec& control, int index, int width)
{
    Fl_Value_Slider* slider = new ControlSlider(0, 0, width, 20);
    slider->type(FL_HOR_SLIDER);
    slider->bounds(control.minimum, control.maximum);
    // The float step widens to a double, so 0.1f arrives as about 0.100000001;
    // ControlSlider::format still shows one decimal.
    slider->step(control.step);
    slider->value(control.value);
    slider->hide();
    sliders[index] = slider;
    slider->callback(SliderChanged);
}

int ModelerApplication::Run()
{
    // Controls made by InitControlsOnly have no windows to show.
    if (controlCount == -1 || !frame) {
        std::fprintf(stderr, "ERROR: ModelerApplication must be initialized before Run()!\n");
        return -1;
    }
    Fl::visual(FL_DOUBLE);
    waitForPipesInWindow();
    frame->Show();
    // The first tick is due at once; AnimationTick then re-arms itself every 0.025 seconds, 40
    // times a second.
    Fl::add_timeout(0, AnimationTick);
    // Returns once no window is shown, which is how ModelerFrame::Hide ends the program.
    return Fl::run();
}

double ModelerApplication::ControlValue(int index) const { return sliders[index]->value(); }

// Setting a value from code neither clamps it to the bounds nor runs SliderChanged, so the caller
// asks for the redraw, as openPositionFileAt does.
void ModelerApplication::SetControlValue(int index, double value) { sliders[index]->value(value); }

void ModelerApplication::ShowControl(int index)
{
    labelBoxes[index]->show();
    sliders[index]->show();
    // The pack gives hidden children no room, so the rows below move and the whole window is
    // redrawn.
    frame->mainWindow->redraw();
}

void ModelerApplication::HideControl(int index)
{
    labelBoxes[index]->hide();
    sliders[index]->hide();
    frame->mainWindow->redraw();
}
