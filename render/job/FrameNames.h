// The numbered names of a sequence's files: a pattern such as out_%04d.png and the name of each frame.
#ifndef RENDER_FRAMENAMES_H
#define RENDER_FRAMENAMES_H

#include <string>

// A pattern of a sequence holds exactly one %d, %Nd or %0Nd; %% stands for a
// percent sign. Empty when it does, else the reason.
std::string framePatternProblem(const std::string& pattern);
// Whether the name holds no percent sign but those of %%: a name for one file of a whole sequence.
bool holdsNoFrameNumber(const std::string& name);
// The pattern with its conversion replaced by the frame number. Formatted here,
// never by printf, so no pattern can make it read what is not there.
std::string frameFileName(const std::string& pattern, int frame);

#endif
