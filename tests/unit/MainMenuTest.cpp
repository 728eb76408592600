// The main menu table: labels, flags, radio groups and the marks at start.
#include "app/ModelerFrame.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Walks the menu array in step with a table of 20 expected rows, comparing labels, flags,
// shortcuts and user data, then checks that two entries are tied to the right commands.
TEST(MainMenu, TableHasEveryItemWithItsFlags)
{
    struct {
        const char* label;
        int flags;
    } expected[] = {
        {"File", FL_SUBMENU},
        {"Save Raytracer File", 0},
        {"Save Image File", FL_MENU_DIVIDER},
        {"Open Position File", 0},
        {"Save Position File", FL_MENU_DIVIDER},
        {"Exit", 0},
        {nullptr, 0},
        {"View", FL_SUBMENU},
        {"Normal", 0x0c},
        {"Flat Shaded", 0x08},
        {"Wireframe", 0x88},
        {"High Quality", 0x08},
        {"Medium Quality", 0x0c},
        {"Low Quality", 0x08},
        {"Poor Quality", 0x08},
        {nullptr, 0},
        {"Animate", FL_SUBMENU},
        {"Enable", FL_MENU_TOGGLE},
        {nullptr, 0},
        {nullptr, 0},
    };
    // Rows with a nullptr label close a submenu or the whole menu and count as entries too, so
    // font and size are checked only where a label exists.
    for (int i = 0; i < 20; ++i) {
        const Fl_Menu_Item& item = mainMenu[i];
        if (expected[i].label)
            EXPECT_STREQ(item.label(), expected[i].label) << "item " << i;
        else
            EXPECT_EQ(item.label(), nullptr) << "item " << i;
        EXPECT_EQ(item.flags, expected[i].flags) << "item " << i;
        EXPECT_EQ(item.shortcut(), 0);
        EXPECT_EQ(item.user_data(), nullptr);
        if (item.label()) {
            EXPECT_EQ(item.labelsize(), 14);
            EXPECT_EQ(item.labelfont(), 0);
        }
    }
    // Index 17 is Enable and 5 is Exit, counted from 0 with the closing rows included. Inserting
    // an entry before them shifts these numbers.
    EXPECT_EQ(animateEnableItem, &mainMenu[17]);
    EXPECT_EQ(mainMenu[5].callback(), ExitCommand);
    EXPECT_EQ(mainMenu[17].callback(), AnimateEnableCommand);
}

} // namespace
