// Program entry: the unicycle's controls handed to the application, then its event loop.
#include "app/MemoryReuse.h"
#include "app/ModelerApplication.h"
#include "model/UnicycleControl.h"
#include "model/UnicycleModel.h"

int main(int, char**)
{
    keepFreedMemoryForReuse();
    // The name boxes show these names directly, so the rows live until main returns.
    ControlSpec controls[UNICYCLE_CONTROL_COUNT];
    fillUnicycleControls(controls);

    ModelerApplication* app = ModelerApplication::Instance();
    app->Init(makeUnicycleView, controls, UNICYCLE_CONTROL_COUNT);
    int result = app->Run();
    ModelerApplication::Destroy();
    return result;
}
