// The application singleton that owns the model's slider controls and its two windows.
#ifndef APP_MODELERAPPLICATION_H
#define APP_MODELERAPPLICATION_H

class Fl_Box;
class Fl_Value_Slider;
class ModelerFrame;
class ModelerView;

// One slider control: its label and the single-precision bounds, step and initial value.
struct ControlSpec {
    char name[128];
    float minimum;
    float maximum;
    float step;
    float value;

    ControlSpec();
    ControlSpec(const char* name, float minimum, float maximum, float step, float value);
    ControlSpec& operator=(const ControlSpec& other);
    void Set(const char* name, float minimum, float maximum, float step, float value);
};

// Makes the model's view; called once by Init with the model window's geometry.
typedef ModelerView* (*ViewFactory)(int x, int y, int w, int h, const char* label);

class ModelerApplication {
public:
    static ModelerApplication* Instance();
    ~ModelerApplication();
    ModelerApplication(const ModelerApplication&) = delete;
    ModelerApplication& operator=(const ModelerApplication&) = delete;

    // The rows are not copied: the name boxes show the caller's names, so the
    // caller keeps the array alive while the application runs.
    void Init(ViewFactory factory, const ControlSpec* controls, int count);
    // Only the sliders, outside any window, for a program that draws the model
    // offscreen: nothing here opens the display. Run, ShowControl and
    // HideControl need Init instead.
    void InitControlsOnly(const ControlSpec* controls, int count);
    int Run();

    // Indices are taken on trust: 0 to ControlCount() - 1.
    double ControlValue(int index) const;
    void SetControlValue(int index, double value);
    int ControlCount() const { return controlCount; }
    void ShowControl(int index);
    void HideControl(int index);

    ModelerFrame* Frame() const { return frame; }
    bool Animating() const { return animating; }
    void SetAnimating(bool on) { animating = on; }

    // Ends the process-wide instance; Instance() must not be called afterwards.
    static void Destroy();

private:
    ModelerApplication();
    void makeSlider(const ControlSpec& control, int index, int width);

    ModelerFrame* frame = nullptr;
    int controlCount = -1;
    Fl_Box** labelBoxes = nullptr;
    Fl_Value_Slider** sliders = nullptr;
    bool animating = false;

    static ModelerApplication* instance;
};

#endif
