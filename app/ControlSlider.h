// The slider of one control: a value slider whose box shows the value with the decimals of its step.
#ifndef APP_CONTROLSLIDER_H
#define APP_CONTROLSLIDER_H

#include <FL/Fl_Value_Slider.H>

// The fewest decimals (0 to 9) that write step so that it reads back as the same
// single-precision number: 0.1f gives 1, 1 gives 0, 0.01f gives 2, 0.25f gives 2.
// -1 for a step of 0, or one that needs more than nine decimals.
int decimalsOfStep(double step);

// The toolkit writes a float step of 0.1 with nine decimals (0.100000001), which
// the 35-pixel value box clips to "000000". Only the text changes: the step, the
// values the slider produces and its geometry are the toolkit's.
class ControlSlider : public Fl_Value_Slider {
public:
    ControlSlider(int x, int y, int w, int h) : Fl_Value_Slider(x, y, w, h) {}
    int format(char* buffer) override;
};

#endif
