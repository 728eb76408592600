// Saving a file so that a failed save never destroys the file it was to replace.
#ifndef FILES_SAFESAVE_H
#define FILES_SAFESAVE_H

#include <cstddef>
#include <cstdio>
#include <string>
#include <sys/stat.h>

// A save is refused and done exactly where opening the file for writing would
// be: open() opens the target (a symbolic link is followed to the file it
// names) and says no when the user may not write it. What the caller writes is
// collected in memory and put on disk by commit(), so a failed save leaves the
// old file whole:
// - a new file, or one that a new file could not be told apart from (one name,
//   the user's own owner and group, its mode and extended attributes taken
//   over), is written beside it and renamed over it, and the folder synced;
// - any other file (more names, another owner, attributes or ACLs that a new
//   file would not get, a folder the user may not write, no room for a second
//   copy) keeps its identity and is written in place, after its new length has
//   been reserved, so that a full disk is found before anything is overwritten;
// - a character device (/dev/full, say) is written in place; a pipe, a socket,
//   a block device or a folder is refused at once, without waiting on it.
// Every write, sync and close is checked.
class SafeSave {
public:
    SafeSave() = default;
    ~SafeSave();
    SafeSave(const SafeSave&) = delete;
    SafeSave& operator=(const SafeSave&) = delete;

    // False, with error() set, when the file cannot be written.
    bool open(const char* path);
    FILE* stream() const { return collected; }
    bool isOpen() const { return collected != nullptr; }

    // Puts what was written in place. False, with error() set, when anything
    // failed; no temporary file is left either way.
    bool commit();
    // Forgets what was written; the target stays as it was.
    void abandon();

    // The file's name (the file a link leads to, where it does), a colon and the reason.
    const std::string& error() const { return reason; }

private:
    enum class Target { Device, NewFile, ExistingFile };

    bool fail(int err);
    bool refuse(const char* why);
    int putOnDisk(const char* data, std::size_t size);

    FILE* collected = nullptr; // the memory stream the caller writes to
    char* bytes = nullptr;
    std::size_t byteCount = 0;
    Target target = Target::NewFile;
    std::string targetPath; // links followed, once they could be
    int targetFd = -1;      // the existing file or device, open for writing
    struct stat targetInfo = {};
    int temporaryFd = -1; // a new file's temporary
    std::string temporaryPath;
    std::string reason;
};

// Writes the bytes to path with SafeSave; false with the reason on failure.
bool saveBytes(const char* path, const void* data, std::size_t size, std::string& error);

#endif
