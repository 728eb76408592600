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
// old file whole, byte for byte and with its size:
// - a new file, or one that a new file could not be told apart from (one name,
//   the user's own owner and group, its mode, extended attributes and ext4
//   attribute flags taken over), is written beside it under a hidden name,
//   synced and renamed over it, and the folder synced. A hidden file left by a
//   save that was killed is removed by the next save of the same name.
// - any other file (more names, another owner, attributes, flags or ACLs that a
//   new file would not get, a folder the user may not write, no room for a
//   second copy) keeps its identity and is written in place. Saves of one file
//   in place take turns (an advisory lock); the old bytes that the new content
//   covers are read into memory and the new length is reserved without
//   changing the size first; a write, sync or close that fails then has the
//   old bytes written back, and the error says when even that failed. Another
//   program that writes the file while its old bytes are read fails the save
//   before anything is written. A crash while the new bytes go to the disk can
//   leave a mixture of old and new there: the window is one write and one sync,
//   with all other work done before it.
// - a character device (/dev/full, say) is written in place, and a named pipe
//   that a program reads is written as a plain open would; one that nobody
//   reads, a socket, a block device or a folder is refused at once, and a
//   reader that takes nothing for a second fails the save.
// Every write, sync and close is checked.
class SafeSave {
public:
    SafeSave() = default;
    ~SafeSave();
    SafeSave(const SafeSave&) = delete;
    SafeSave& operator=(const SafeSave&) = delete;

    // False, with error() set, when the file cannot be written.
    bool open(const char* path);
    // The same, for content too large to hold in memory (a video): where the
    // target is renamed into place, stream() writes straight into the hidden
    // temporary beside it, whose descriptor reads too (for a writer that
    // reads back what it wrote). A target written in place, a pipe or a device
    // still collects in memory, since its old bytes must stay until the end.
    bool openStreamed(const char* path);
    // Whether stream() goes to the temporary on disk.
    bool streamsToDisk() const { return streamed; }
    FILE* stream() const { return collected; }
    bool isOpen() const { return collected != nullptr; }

    // Puts what was written in place. False, with error() set, when anything
    // failed; no temporary file is left either way.
    bool commit();
    // The same with these bytes in place of anything written to stream(): bytes
    // that are in memory already are not copied into the stream first.
    bool commit(const void* data, std::size_t size);
    // Forgets what was written; the target stays as it was.
    void abandon();

    // The file's name (the file a link leads to, where it does), a colon and the reason.
    const std::string& error() const { return reason; }

private:
    enum class Target { Device, Pipe, NewFile, ExistingFile };

    bool fail(int err);
    bool refuse(const char* why);
    int finishStreamed();
    int putOnDisk(const char* data, std::size_t size);
    int putOnDiskAs(const char* data, std::size_t size); // by the kind of target
    int replaceExisting(const char* data, std::size_t size);
    // A temporary beside a file that a new one can replace, made and given the
    // file's identity; false, and none left, where that cannot be.
    bool makeReplacement();
    void dropTemporary(); // closed and removed, its lock let go
    int writeInPlace(const char* data, std::size_t size);

    FILE* collected = nullptr; // the memory stream the caller writes to, or the temporary's
    bool streamed = false;     // collected is the temporary's
    char* bytes = nullptr;
    std::size_t byteCount = 0;
    Target target = Target::NewFile;
    std::string targetPath; // links followed, once they could be
    std::string targetName; // its last component, in folderFd
    int folderFd = -1;      // the target's folder, so that no path grows past the limit
    int targetFd = -1;      // the existing file, pipe or device, open for writing
    int keepFd = -1;        // the existing file again, to read the old bytes and put them back
    struct stat targetInfo = {};
    int temporaryFd = -1; // the temporary a new or replaced file is written to
    int temporaryLock = -1; // held while the temporary is in use, so that no other save removes it
    std::string temporaryName;
    std::string putBackFailure; // why the old bytes of a file written in place could not be restored
    std::string reason;
};

// Removes the hidden temporary files that killed saves of path left beside it,
// never one that a running save holds: for a process that has seen its savers
// killed (the rendering workers) and will not save those files again.
void removeLeftTemporaries(const char* path);

// Writes the bytes to path with SafeSave; false with the reason on failure.
bool saveBytes(const char* path, const void* data, std::size_t size, std::string& error);

#endif
