// The window class and icon that every window of the program carries, so a desktop groups and shows them as its own.
#ifndef APP_WINDOWIDENTITY_H
#define APP_WINDOWIDENTITY_H

// The X window class, as named by StartupWMClass in the desktop entry.
extern const char* const kWindowClass;

// Makes the class and the icon the defaults of windows created from now on.
void useProgramWindowIdentity();

#endif
