// The unicycle's draw pass.
#include "model/UnicycleModel.h"

UnicycleModel::UnicycleModel(int x, int y, int w, int h, const char* label)
    : ModelerView(x, y, w, h, label)
{
}

void UnicycleModel::draw()
{
    ModelerView::draw();
}

ModelerView* makeUnicycleView(int x, int y, int w, int h, const char* label)
{
    return new UnicycleModel(x, y, w, h, label);
}
