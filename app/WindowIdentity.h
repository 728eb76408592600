// The class, icon and name that every window of the program carries, so a desktop groups and shows them as its own.
#ifndef APP_WINDOWIDENTITY_H
#define APP_WINDOWIDENTITY_H

// The X window class, as named by StartupWMClass in the desktop entry.
extern const char* const kWindowClass;

// The program's name: the title of the control window and of every alert box.
extern const char* const kProgramName;

// Makes the class and the icon the defaults of windows created from now on, and the name the title of alerts.
void useProgramWindowIdentity();

#endif
