// Opening a file to read only when it is a regular file, without ever waiting on a pipe or a device.
#ifndef FILES_REGULARFILE_H
#define FILES_REGULARFILE_H

#include <fstream>
#include <string>
#include <sys/types.h>

// Why a file of this mode is no file to save into or read from: null for a
// regular file, else the reason ("Is a named pipe, not a regular file", say).
const char* notRegularFileReason(mode_t mode);

// Opens path for reading when it is a regular file. A pipe would hold a plain
// open until a writer came and a device may never end, so whatever else is
// refused at once; false, with the reason (without the name) in why.
bool openRegularFile(const char* path, std::ifstream& in, std::ios::openmode mode, std::string& why);

#endif
