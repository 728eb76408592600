// Saving a file so that a failed save never destroys the file it was to replace.
#ifndef FILES_SAFESAVE_H
#define FILES_SAFESAVE_H

#include <cstddef>
#include <cstdio>
#include <string>

// A regular file (or one yet to be made) is written to a temporary file beside
// it and renamed over it only once every byte is known to be on disk; the
// target's permissions are kept and a symbolic link is written through to the
// file it names. Anything else (a device such as /dev/full, a pipe) is written
// in place, since it cannot be replaced. Every write error is detected.
class SafeSave {
public:
    SafeSave() = default;
    ~SafeSave();
    SafeSave(const SafeSave&) = delete;
    SafeSave& operator=(const SafeSave&) = delete;

    // False, with error() set, when the file cannot be created.
    bool open(const char* path);
    FILE* stream() const { return file; }
    bool isOpen() const { return file != nullptr; }

    // Flushes, syncs, closes and puts the file in place. False, with error()
    // set, when anything failed; the temporary file is gone either way.
    bool commit();
    // Closes and removes the temporary file; the target stays as it was.
    void abandon();

    const std::string& error() const { return reason; }

private:
    bool fail(const std::string& what, int err);

    FILE* file = nullptr;
    std::string targetPath;
    std::string tempPath; // empty when writing in place
    std::string reason;
};

// Writes the bytes to path with SafeSave; false with the reason on failure.
bool saveBytes(const char* path, const void* data, std::size_t size, std::string& error);

#endif
