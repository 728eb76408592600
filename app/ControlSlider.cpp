// The slider of one control: a value slider whose box shows the value with the decimals of its step.
#include "app/ControlSlider.h"

#include <cmath>
#include <cstdio>

int decimalsOfStep(double step)
{
    const float single = float(std::fabs(step));
    if (!(single > 0) || !std::isfinite(single))
        return -1;
    double scale = 1;
    for (int decimals = 0; decimals <= 9; ++decimals, scale *= 10)
        if (float(std::round(single * scale) / scale) == single)
            return decimals;
    return -1;
}

int ControlSlider::format(char* buffer)
{
    const int decimals = decimalsOfStep(step());
    if (decimals < 0)
        return Fl_Value_Slider::format(buffer);
    // Rounded first, so that a value just below zero shows as 0.0 and not -0.0.
    const double scale = std::pow(10.0, decimals);
    double shown = std::round(value() * scale) / scale;
    if (shown == 0)
        shown = 0;
    // The toolkit hands a 128-byte buffer.
    return std::snprintf(buffer, 128, "%.*f", decimals, shown);
}
