// The small window with Cancel that a File command shows while it waits for the program at a named pipe's other end.
#ifndef APP_PIPEWAITWINDOW_H
#define APP_PIPEWAITWINDOW_H

#include <string>

struct PipeWait;

// "Waiting for a program to read NAME…" for a save, "Waiting for a program to
// write NAME…" for an open: NAME is the pipe's own name, without its folder.
std::string pipeWaitText(const PipeWait& wait);

// From now on a File command that waits on a named pipe for more than a moment
// shows the window, modal, and goes on handling the toolkit's events, so every
// window keeps redrawing, until the other end comes or Cancel (or Escape, or
// closing the window) gives the wait up: the command then fails with its usual
// alert.
void waitForPipesInWindow();

#endif
