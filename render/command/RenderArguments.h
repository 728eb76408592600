// The command line of tarvel-render read into its options: the option table, each option's checks, the help.
// render/command/: this, the help and the entry point. It may use every other folder of render/, and none uses it.
#ifndef RENDER_RENDERARGUMENTS_H
#define RENDER_RENDERARGUMENTS_H

#include "render/job/RenderOptions.h"

#include <string>
#include <vector>

struct ControlSpec;

// Every failure here is a usage error: the reason, naming the option or argument
// as it was typed (an abbreviation by its full name).
struct ParsedArguments {
    bool ok = false;
    std::string error;
    RenderOptions options;
};

// args without the program name; controls are the model's rows, for --set.
// Options as GNU tools take them: long ones abbreviated to any unambiguous
// start, "--name=value" or "--name value", short ones bundled ("-hj4"), options
// and poses in any order, "--" before poses that start with a dash.
ParsedArguments parseRenderArguments(const std::vector<std::string>& args, const ControlSpec* controls,
                                     int controlCount);

// The control a --set names: its index, or its label in any case; -1 for none.
int findControl(const std::string& name, const ControlSpec* controls, int controlCount);

// Whether value may be set on the control: within its range as --list-controls
// shows it, both ends included, compared as the control table holds them
// (single precision), so that "0.1" is a minimum of 0.1.
bool withinControlRange(const ControlSpec& control, double value);

std::string renderUsage();

#endif
