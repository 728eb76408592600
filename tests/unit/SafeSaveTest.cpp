// Saving: refused and done where a plain overwrite is, the file kept what it was, odd targets, names, links, failing
// calls.
#include "files/SafeSave.h"

#include "support/Ext4Disk.h"
#include "support/FailingCalls.h"
#include "support/ScratchFolder.h"
#include "support/TestPipeWaiter.h"
#include "support/Unprivileged.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <poll.h>
#include <random>
#include <sched.h>
#include <sstream>
#include <string>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string kOld = "the old content, byte for byte\n";
const std::string kLonger = "new content, and more of it than the old file held\n";
const std::string kShorter = "new\n";

std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void makeFile(const std::string& path, const std::string& text, mode_t mode = 0644)
{
    std::ofstream(path, std::ios::binary) << text;
    chmod(path.c_str(), mode);
}

// "saved", or the reason the save gave.
std::string save(const std::string& path, const std::string& text)
{
    std::string error;
    return saveBytes(path.c_str(), text.data(), text.size(), error) ? "saved" : error;
}

std::string reason(const std::string& path, int err) { return path + ": " + std::strerror(err); }

// Everything that tells one file from another but its content and times.
struct Identity {
    dev_t device;
    ino_t inode;
    uid_t owner;
    gid_t group;
    mode_t mode;
    nlink_t links;
    std::map<std::string, std::string> attributes; // ACLs included
};

Identity identityOf(const std::string& path)
{
    struct stat info = {};
    stat(path.c_str(), &info);
    Identity id{info.st_dev, info.st_ino, info.st_uid, info.st_gid, info.st_mode, info.st_nlink, {}};
    char names[4096];
    ssize_t length = listxattr(path.c_str(), names, sizeof names);
    for (ssize_t at = 0; at < length; at += std::strlen(names + at) + 1) {
        char value[4096];
        ssize_t size = getxattr(path.c_str(), names + at, value, sizeof value);
        id.attributes[names + at] = std::string(value, size > 0 ? std::size_t(size) : 0);
    }
    return id;
}

// An access ACL that also lets user 65534 read: owner rw, that user r, group r, mask r, others nothing.
std::string aclGrantingReadTo65534()
{
    std::string acl;
    auto put = [&](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            acl += char((value >> (8 * i)) & 0xff);
    };
    put(2, 4); // version
    const std::uint32_t anyone = 0xffffffff;
    const std::uint32_t entries[][3] = {
        {0x01, 6, anyone}, {0x02, 4, 65534}, {0x04, 4, anyone}, {0x10, 4, anyone}, {0x20, 0, anyone}};
    for (const auto& entry : entries) {
        put(entry[0], 2);
        put(entry[1], 2);
        put(entry[2], 4);
    }
    return acl;
}

class SafeSaveTest : public ScratchFolder {
protected:
    void TearDown() override
    {
        for (const pid_t child : children) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        ScratchFolder::TearDown();
    }
    std::vector<pid_t> children;
    std::string path(const std::string& name) const { return folder + "/" + name; }
};

struct IdentityCase {
    const char* name;
    std::function<bool(const std::string& file)> arrange; // false when it could not be arranged
    bool sameInode; // only a file nobody could tell from a new one may be replaced
};

TEST_F(SafeSaveTest, OverwritingKeepsWhatTheFileIs)
{
    std::vector<IdentityCase> cases = {
        {"mode 0640", [](const std::string& f) { return chmod(f.c_str(), 0640) == 0; }, false},
        {"mode 0755", [](const std::string& f) { return chmod(f.c_str(), 0755) == 0; }, false},
        {"a second hard link", [](const std::string& f) { return link(f.c_str(), (f + ".link").c_str()) == 0; }, true},
        {"an extended attribute",
         [](const std::string& f) { return setxattr(f.c_str(), "user.origin", "pose", 4, 0) == 0; }, true},
        {"an ACL",
         [](const std::string& f) {
             const std::string acl = aclGrantingReadTo65534();
             return setxattr(f.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
         },
         true},
    };
    if (geteuid() == 0) {
        cases.push_back({"another user's file, saved by root",
                         [](const std::string& f) { return chown(f.c_str(), 65534, 65534) == 0; }, true});
        cases.push_back({"another group", [](const std::string& f) { return chown(f.c_str(), 0, 65534) == 0; }, true});
    }
    for (const IdentityCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = path("pose.pos");
        makeFile(file, kOld);
        ASSERT_TRUE(c.arrange(file));
        const Identity before = identityOf(file);

        // Longer, then shorter: the file must not keep the old tail.
        for (const std::string& text : {kLonger, kShorter}) {
            ASSERT_EQ(save(file, text), "saved");
            EXPECT_EQ(fileText(file), text);
            const Identity after = identityOf(file);
            EXPECT_EQ(after.owner, before.owner);
            EXPECT_EQ(after.group, before.group);
            EXPECT_EQ(after.mode, before.mode);
            EXPECT_EQ(after.links, before.links);
            EXPECT_EQ(after.attributes, before.attributes);
            if (c.sameInode) {
                EXPECT_EQ(after.inode, before.inode);
            }
        }
        if (before.links == 2) {
            EXPECT_EQ(fileText(file + ".link"), kShorter);
        }
        std::remove((file + ".link").c_str());
        std::remove(file.c_str());
        EXPECT_TRUE(listing().empty()) << "left behind: " << listing().front();
    }
}

// Root may write anything, so these are tried as an ordinary user, with the
// user's own file in the user's own folder unless said otherwise.
TEST_F(SafeSaveTest, RefusedAndSavedExactlyWhereAPlainOverwriteWouldBe)
{
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    const std::string own = path("own"), locked = path("locked");
    ASSERT_EQ(mkdir(own.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(locked.c_str(), 0755), 0);
    makeFile(own + "/read-only.pos", kOld, 0444);
    makeFile(locked + "/writable.pos", kOld, 0666);
    ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
    for (const std::string& mine : {own, own + "/read-only.pos", locked + "/writable.pos"})
        ASSERT_TRUE(handToUnprivilegedUser(mine)) << mine;
    const ino_t writableInode = identityOf(locked + "/writable.pos").inode;

    const struct {
        std::string target;
        std::string outcome;
    } cases[] = {
        {own + "/read-only.pos", reason(own + "/read-only.pos", EACCES)},
        {locked + "/new.pos", reason(locked + "/new.pos", EACCES)},
        {locked + "/writable.pos", "saved"},
    };
    for (const auto& c : cases) {
        std::string output;
        ASSERT_TRUE(runUnprivileged([&] { return save(c.target, kLonger); }, output)) << output;
        EXPECT_EQ(output, c.outcome);
    }
    EXPECT_EQ(fileText(own + "/read-only.pos"), kOld);
    EXPECT_EQ(identityOf(own + "/read-only.pos").mode & 07777, 0444u);
    EXPECT_EQ(fileText(locked + "/writable.pos"), kLonger);
    EXPECT_EQ(identityOf(locked + "/writable.pos").inode, writableInode);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"locked", "own", "read-only.pos", "writable.pos"}));
}

// A pipe that no program reads is waited on, as a plain open would, until the
// waiter gives up; the rest is refused at once. The alarm ends the test should
// anything wait for ever.
TEST_F(SafeSaveTest, WhatIsNotARegularFileIsRefusedAtOnce)
{
    ASSERT_EQ(mkfifo(path("lonely.pipe").c_str(), 0666), 0);
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path("socket").c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(mkdir(path("folder").c_str(), 0755), 0);

    std::vector<std::pair<std::string, std::string>> cases = {
        {path("lonely.pipe"), "cancelled while waiting for a program to read it"},
        {path("socket"), "Is a socket, not a regular file"},
        {path("folder"), std::strerror(EISDIR)},
    };
    if (geteuid() == 0 && mknod(path("block").c_str(), S_IFBLK | 0600, makedev(7, 0)) == 0)
        cases.push_back({path("block"), "Is a block device, not a regular file"});
    TestPipeWaiter givesUp(2);
    alarm(20);
    for (const auto& c : cases)
        EXPECT_EQ(save(c.first, kLonger), c.first + ": " + c.second);
    EXPECT_EQ(givesUp.waitsEnded, 1);
    EXPECT_EQ(givesUp.last.path, path("lonely.pipe"));
    EXPECT_TRUE(givesUp.last.forReader);
    // A character device takes the bytes in place, and says when it cannot.
    EXPECT_EQ(save("/dev/null", kLonger), "saved");
    EXPECT_EQ(save("/dev/full", kLonger), reason("/dev/full", ENOSPC));
    alarm(0);

    close(listener);
    struct stat info;
    ASSERT_EQ(lstat(path("lonely.pipe").c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    ASSERT_EQ(lstat(path("socket").c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(listing().size(), cases.size());
}

enum class PipeReader { ReadsAll, ComesLate, PausesReading, StopsReading, ClosesItsEnd };

// A program reading its input from a named pipe gets all of it, more than the
// pipe holds at once, whether it opens its end late or pauses part way: the
// save waits for it, turn after turn of the waiter, as a plain open and write
// would. One that stops reading keeps the save waiting until the waiter gives
// up; one that goes away fails the save at once, and never ends the program
// with SIGPIPE.
TEST_F(SafeSaveTest, APipeThatAProgramReadsIsWrittenAsAPlainOpenWould)
{
    std::string big;
    for (int i = 0; big.size() < 300000; ++i)
        big += "sphere " + std::to_string(i) + "\n";
    const struct {
        PipeReader reader;
        std::string outcome;
    } cases[] = {
        {PipeReader::ReadsAll, "saved"},
        {PipeReader::ComesLate, "saved"},
        {PipeReader::PausesReading, "saved"},
        {PipeReader::StopsReading, "cancelled while waiting for a program to read it"},
        {PipeReader::ClosesItsEnd, std::strerror(EPIPE)},
    };
    const std::string pipe = path("scene.pipe");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0666), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.reader));
        int toParent[2];
        ASSERT_EQ(::pipe(toParent), 0);
        int opened[2];
        ASSERT_EQ(::pipe(opened), 0);
        int go[2]; // the waiter's word to a late or pausing reader that it may go on
        ASSERT_EQ(::pipe(go), 0);
        const pid_t reader = fork();
        if (reader == 0) {
            char word;
            if (c.reader == PipeReader::ComesLate && read(go[0], &word, 1) != 1)
                _exit(1);
            // Opened at once, so that the parent knows when; the first bytes
            // are waited for (a pipe that no writer has opened yet reads as
            // ended, but does not poll as ended), then read as any program would.
            const int in = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
            if (in < 0 || write(opened[1], "o", 1) != 1)
                _exit(1);
            pollfd data = {in, POLLIN, 0};
            if (poll(&data, 1, 20000) != 1 || fcntl(in, F_SETFL, 0) != 0)
                _exit(1);
            if (c.reader == PipeReader::ClosesItsEnd) { // after the first bytes
                char first[4096];
                _exit(read(in, first, sizeof first) > 0 ? 0 : 1);
            }
            if (c.reader == PipeReader::StopsReading) {
                sleep(30);
                _exit(0);
            }
            std::size_t matched = 0;
            bool same = true;
            char chunk[4096];
            if (c.reader == PipeReader::PausesReading) {
                const ssize_t n = read(in, chunk, sizeof chunk);
                if (n <= 0 || read(go[0], &word, 1) != 1)
                    _exit(1);
                same = std::memcmp(chunk, big.data(), std::size_t(n)) == 0;
                matched = std::size_t(n);
            }
            // Only the verdict goes back, so that the reader never waits on the parent.
            for (ssize_t n; (n = read(in, chunk, sizeof chunk)) > 0; matched += std::size_t(n))
                same = same && matched + std::size_t(n) <= big.size() &&
                    std::memcmp(chunk, big.data() + matched, std::size_t(n)) == 0;
            const char verdict = same && matched == big.size() ? 'y' : 'n';
            _exit(write(toParent[1], &verdict, 1) == 1 ? 0 : 1);
        }
        close(toParent[1]);
        close(opened[1]);
        close(go[0]);
        char byte;
        if (c.reader != PipeReader::ComesLate) {
            ASSERT_EQ(read(opened[0], &byte, 1), 1); // the reader has its end open
        }
        close(opened[0]);

        // The late or pausing reader goes on only at the waiter's third turn of a wait.
        const bool toldToGo = c.reader == PipeReader::ComesLate || c.reader == PipeReader::PausesReading;
        TestPipeWaiter waiter(c.reader == PipeReader::StopsReading ? 5 : 0);
        int told = 0;
        if (toldToGo)
            waiter.atTurn = [&] { told += write(go[1], "g", 1) == 1; };
        alarm(20);
        const std::string outcome = save(pipe, big);
        alarm(0);
        close(go[1]);
        if (toldToGo) {
            EXPECT_GE(told, 1);
        }
        EXPECT_EQ(outcome, c.outcome == "saved" ? c.outcome : pipe + ": " + c.outcome);
        if (c.outcome == "saved") {
            char verdict = 'n';
            EXPECT_EQ(read(toParent[0], &verdict, 1), 1);
            EXPECT_EQ(verdict, 'y') << "the reader got other bytes";
        }
        kill(reader, SIGKILL);
        waitpid(reader, nullptr, 0);
        close(toParent[0]);
    }
    EXPECT_EQ(listing(), std::vector<std::string>{"scene.pipe"});
}

TEST_F(SafeSaveTest, EveryNameUpToTheLimitIsSaved)
{
    for (std::size_t length : {1, 14, 247, 248, 254, 255}) {
        const std::string file = path(std::string(length, 'p'));
        EXPECT_EQ(save(file, kOld), "saved") << length;
        EXPECT_EQ(save(file, kLonger), "saved") << length;
        EXPECT_EQ(fileText(file), kLonger) << length;
        EXPECT_EQ(listing(), std::vector<std::string>{std::string(length, 'p')});
        std::remove(file.c_str());
    }
    const std::string tooLong = path(std::string(256, 'p'));
    EXPECT_EQ(save(tooLong, kOld), reason(tooLong, ENAMETOOLONG));
    EXPECT_TRUE(listing().empty());
}

// A plain open takes any path shorter than PATH_MAX, whatever the length of
// its last name; so does a save, though its temporary's name is longer.
TEST_F(SafeSaveTest, AWholePathUpToTheLimitIsSaved)
{
    for (const std::size_t length : {std::size_t(PATH_MAX - 2), std::size_t(PATH_MAX - 1), std::size_t(PATH_MAX)}) {
        SCOPED_TRACE(length);
        std::string file = folder;
        while (file.size() + 1 + 200 + std::strlen("/p") < length) {
            file += "/" + std::string(200, 'd');
            ASSERT_TRUE(mkdir(file.c_str(), 0755) == 0 || errno == EEXIST);
        }
        file += "/" + std::string(length - file.size() - 1 - std::strlen("/p"), 'e');
        ASSERT_TRUE(mkdir(file.c_str(), 0755) == 0 || errno == EEXIST);
        file += "/p";
        ASSERT_EQ(file.size(), length);

        const int plain = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        const int plainErr = errno;
        if (plain >= 0) {
            close(plain);
            ASSERT_EQ(unlink(file.c_str()), 0);
        }
        EXPECT_EQ(save(file, kOld), plain >= 0 ? "saved" : reason(file, plainErr));
        EXPECT_EQ(save(file, kLonger), plain >= 0 ? "saved" : reason(file, plainErr));
        if (plain >= 0) {
            EXPECT_EQ(fileText(file), kLonger);
            EXPECT_EQ(unlink(file.c_str()), 0);
        }
        EXPECT_EQ(plain >= 0, length < PATH_MAX);
    }
}

// What a killed save leaves is found by the next save of the same name; a
// save still under way is left alone.
TEST_F(SafeSaveTest, AKilledSaveLeavesNothingTheNextSaveDoesNotRemove)
{
    const std::string file = path("scene.ray");
    for (const int killed : {1, 2}) {
        SCOPED_TRACE(killed);
        for (int i = 0; i < killed; ++i) {
            int ready[2];
            ASSERT_EQ(pipe(ready), 0);
            const pid_t child = fork();
            if (child == 0) {
                SafeSave save;
                if (save.open(file.c_str()) && write(ready[1], "o", 1) == 1)
                    std::fputs("half a scene", save.stream());
                pause(); // until killed
                _exit(0);
            }
            close(ready[1]);
            char byte;
            ASSERT_EQ(read(ready[0], &byte, 1), 1);
            close(ready[0]);
            children.push_back(child);
        }
        // All under way at once, each with a name of its own, then all killed.
        for (const pid_t child : children) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        children.clear();
        ASSERT_EQ(listing().size(), std::size_t(killed)) << "nothing was left to find";

        SafeSave underWay;
        ASSERT_TRUE(underWay.open(file.c_str()));
        std::fputs(kOld.c_str(), underWay.stream());
        EXPECT_EQ(save(file, kLonger), "saved");
        EXPECT_EQ(listing().size(), 2u) << "the save under way lost its temporary, or a leftover stayed";
        ASSERT_TRUE(underWay.commit()) << underWay.error();
        EXPECT_EQ(fileText(file), kOld);
        EXPECT_EQ(listing(), std::vector<std::string>{"scene.ray"});
        ASSERT_EQ(unlink(file.c_str()), 0);
    }
}

TEST_F(SafeSaveTest, SymbolicLinksAreWrittenThroughAndALoopIsAnError)
{
    ASSERT_EQ(symlink("b", path("a").c_str()), 0);
    ASSERT_EQ(symlink("a", path("b").c_str()), 0);
    ASSERT_EQ(symlink("self", path("self").c_str()), 0);
    ASSERT_EQ(symlink("made.pos", path("dangling").c_str()), 0);
    makeFile(path("real.pos"), kOld, 0640);
    ASSERT_EQ(symlink(path("real.pos").c_str(), path("through").c_str()), 0);

    EXPECT_EQ(save(path("a"), kLonger), reason(path("a"), ELOOP));
    EXPECT_EQ(save(path("self"), kLonger), reason(path("self"), ELOOP));
    EXPECT_EQ(save(path("dangling"), kLonger), "saved");
    EXPECT_EQ(save(path("through"), kLonger), "saved");

    char target[64];
    for (const auto& link : std::map<std::string, std::string>{
             {"a", "b"}, {"b", "a"}, {"self", "self"}, {"dangling", "made.pos"}, {"through", path("real.pos")}}) {
        ssize_t length = readlink(path(link.first).c_str(), target, sizeof target);
        EXPECT_EQ(std::string(target, length > 0 ? std::size_t(length) : 0), link.second) << link.first;
    }
    EXPECT_EQ(fileText(path("made.pos")), kLonger);
    EXPECT_EQ(fileText(path("real.pos")), kLonger);
    EXPECT_EQ(identityOf(path("real.pos")).mode & 07777, 0640u);
    EXPECT_EQ(listing(), (std::vector<std::string>{"a", "b", "dangling", "made.pos", "real.pos", "self", "through"}));
}

enum class Target { New, Replaced, InPlace, Device };

struct CallCase {
    const char* name;
    SystemCall call;
    int err;
    int passing;
    Target target;
    std::size_t newSize;
    bool oldKept;
    int failures = 1; // 2: putting the old bytes back fails as well
};

const std::string kOldFile(12000, 'o');

// A save that does not check each of these calls would report success here;
// one that does not keep the old bytes of a file written in place, or that
// keeps a reservation, would change the file or the free space. freeBytes is
// null where other programs share the file system.
void expectFailingCallsToKeepTheOldFile(const std::string& folder, const std::function<long long()>& freeBytes)
{
    const CallCase cases[] = {
        {"write, new file", SystemCall::Write, ENOSPC, 0, Target::New, 30000, true},
        {"write, replaced file", SystemCall::Write, EIO, 0, Target::Replaced, 30000, true},
        {"write, device", SystemCall::Write, EIO, 0, Target::Device, 30000, false},
        {"sync, new file", SystemCall::Fsync, EIO, 0, Target::New, 30000, true},
        {"sync, replaced file", SystemCall::Fsync, EIO, 0, Target::Replaced, 30000, true},
        {"close, new file", SystemCall::Close, EIO, 0, Target::New, 30000, true},
        {"close, replaced file", SystemCall::Close, EIO, 0, Target::Replaced, 30000, true},
        {"close, device", SystemCall::Close, EIO, 0, Target::Device, 30000, false},
        // In place, longer and shorter: the new bytes are there, all or some,
        // when the call fails, and the file's length has changed.
        {"write, in place, longer", SystemCall::Write, EDQUOT, 0, Target::InPlace, 30000, true},
        {"write, in place, shorter", SystemCall::Write, EIO, 0, Target::InPlace, 5000, true},
        {"sync, in place, longer", SystemCall::Fsync, EIO, 0, Target::InPlace, 30000, true},
        {"sync, in place, shorter", SystemCall::Fsync, EIO, 0, Target::InPlace, 5000, true},
        {"close, in place, longer", SystemCall::Close, EIO, 0, Target::InPlace, 30000, true},
        {"close, in place, shorter", SystemCall::Close, EIO, 0, Target::InPlace, 5000, true},
        {"sync and its put-back sync, in place", SystemCall::Fsync, EIO, 0, Target::InPlace, 5000, false, 2},
        // The rename is done by then, but not known to be on disk.
        {"sync of the folder, new file", SystemCall::Fsync, EIO, 1, Target::New, 30000, false},
        {"sync of the folder, replaced file", SystemCall::Fsync, EIO, 1, Target::Replaced, 30000, false},
    };
    for (const CallCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = c.target == Target::Device ? "/dev/null" : folder + "/pose.pos";
        const std::string other = folder + "/link.pos";
        if (c.target == Target::Replaced || c.target == Target::InPlace)
            makeFile(file, kOldFile);
        if (c.target == Target::InPlace) {
            ASSERT_EQ(link(file.c_str(), other.c_str()), 0);
        }
        const long long freeBefore = freeBytes ? freeBytes() : 0;

        std::string outcome;
        {
            FailingCall failing(c.call, c.err, c.passing, c.failures);
            outcome = save(file, std::string(c.newSize, 'n'));
            EXPECT_EQ(failing.failures(), c.failures);
        }
        if (c.failures == 2) {
            EXPECT_EQ(outcome, reason(file, c.err) + "; the old content could not be put back: " + std::strerror(c.err));
        } else {
            EXPECT_EQ(outcome, reason(file, c.err));
        }
        if (c.oldKept && c.target == Target::New) {
            EXPECT_NE(access(file.c_str(), F_OK), 0) << "a new file was left after a failed save";
        } else if (c.oldKept) {
            EXPECT_TRUE(fileText(file) == kOldFile) << "the old bytes were not kept";
            struct stat info = {};
            EXPECT_EQ(stat(file.c_str(), &info), 0);
            EXPECT_EQ(info.st_size, off_t(kOldFile.size()));
            if (freeBytes) {
                EXPECT_EQ(freeBytes(), freeBefore);
            }
        }
        // Never the device: the test may run as root.
        std::remove(other.c_str());
        std::remove((folder + "/pose.pos").c_str());
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            left.push_back(entry.path().filename().string());
        EXPECT_TRUE(left.empty()) << "left behind: " << left.front();
    }
}

TEST_F(SafeSaveTest, AFailingWriteSyncOrCloseFailsTheSave) { expectFailingCallsToKeepTheOldFile(folder, nullptr); }

TEST(SafeSaveOnExt4, AFailingWriteSyncOrCloseKeepsTheOldFileAndTheFreeSpace)
{
    Ext4Disk disk;
    ATTACH_EXT4_OR_SKIP(disk);
    expectFailingCallsToKeepTheOldFile(disk.folder(), [&] { return disk.freeBytes(); });
}

long flagsOf(const std::string& file)
{
    const int fd = open(file.c_str(), O_RDONLY);
    int flags = 0;
    const bool read = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (fd >= 0)
        close(fd);
    return read ? flags : -1;
}

// The attribute flags that an owner may set with chattr stay with a file that
// a save replaces.
TEST(SafeSaveOnExt4, AFileKeepsItsAttributeFlags)
{
    Ext4Disk disk;
    ATTACH_EXT4_OR_SKIP(disk);
    const std::string file = disk.folder() + "/pose.pos";
    for (const int flags : {FS_NODUMP_FL, FS_NOATIME_FL, FS_SYNC_FL, FS_NODUMP_FL | FS_NOATIME_FL}) {
        SCOPED_TRACE(flags);
        makeFile(file, kOld);
        const int fd = open(file.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        int set = int(flagsOf(file)) | flags;
        ASSERT_EQ(ioctl(fd, FS_IOC_SETFLAGS, &set), 0) << std::strerror(errno);
        close(fd);
        const long before = flagsOf(file);
        ASSERT_EQ(before & flags, flags);

        EXPECT_EQ(save(file, kLonger), "saved");
        EXPECT_EQ(fileText(file), kLonger);
        EXPECT_EQ(flagsOf(file), before);
        ASSERT_EQ(unlink(file.c_str()), 0);
    }
}

// Fills the disk that folder is on, but for about `left` bytes.
void fillDisk(const std::string& folder, off_t left)
{
    const int filler = open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(filler, 0);
    const std::string block(1024, 'x');
    off_t size = 0;
    for (ssize_t n; (n = write(filler, block.data(), block.size())) > 0;)
        size += n;
    ASSERT_EQ(ftruncate(filler, std::max(off_t(0), size - left)), 0);
    ASSERT_EQ(fsync(filler), 0);
    close(filler);
}

// The same disk full to several degrees, for a file replaced by rename and
// one written in place: a save that does not fit fails and leaves the file
// and the free space as they were; one that fits where the old bytes are is
// saved.
TEST(SafeSaveOnExt4, AFullDiskKeepsTheOldFileAndTheFreeSpace)
{
    Ext4Disk disk;
    ATTACH_EXT4_OR_SKIP(disk);
    const std::string file = disk.folder() + "/pose.pos", other = disk.folder() + "/other-name.pos";
    const std::string old(1240, 'o'), smaller(1000, 's');
    for (const off_t left : {off_t(0), off_t(1024), off_t(6000), off_t(40000)}) {
        for (const bool inPlace : {false, true}) {
            SCOPED_TRACE(std::to_string(left) + " bytes left, " + (inPlace ? "in place" : "by rename"));
            makeFile(file, old);
            if (inPlace) {
                ASSERT_EQ(link(file.c_str(), other.c_str()), 0);
            }
            fillDisk(disk.folder(), left);
            const long long freeBefore = disk.freeBytes();
            ASSERT_LE(freeBefore, left + 4096);

            EXPECT_EQ(save(file, std::string(std::size_t(freeBefore) + 20000, 'n')), reason(file, ENOSPC));
            EXPECT_TRUE(fileText(file) == old) << "the old bytes were not kept";
            struct stat info = {};
            ASSERT_EQ(stat(file.c_str(), &info), 0);
            EXPECT_EQ(info.st_size, off_t(old.size()));
            EXPECT_EQ(disk.freeBytes(), freeBefore);

            EXPECT_EQ(save(file, smaller), "saved");
            EXPECT_EQ(fileText(file), smaller);
            if (inPlace) {
                EXPECT_EQ(fileText(other), smaller);
            }
            std::remove(other.c_str());
            std::remove(file.c_str());
            std::remove((disk.folder() + "/filler").c_str());
            std::vector<std::string> left;
            for (const auto& entry : std::filesystem::directory_iterator(disk.folder()))
                left.push_back(entry.path().filename().string());
            EXPECT_TRUE(left.empty()) << "left behind: " << left.front();
        }
    }
}

// Only a file's owner may set its times back: a save of someone else's file
// that cannot fit must not touch them at all. Under root the file is root's
// and the save runs as another user; an ordinary user saves a file of its own.
TEST(SafeSaveOnExt4, AFullDiskKeepsTheTimesOfAnotherUsersFileWrittenInPlace)
{
    Ext4Disk disk;
    ATTACH_EXT4_OR_SKIP(disk);
    const std::string file = disk.folder() + "/shared.pos", inside = disk.folderInside() + "/shared.pos";
    ASSERT_EQ(chmod(disk.folder().c_str(), 0777), 0);
    makeFile(file, std::string(1240, 'o'), 0666);
    ASSERT_EQ(chmod(file.c_str(), 0666), 0);
    const timespec longAgo[2] = {{1600000000, 0}, {1600000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), longAgo, 0), 0);
    fillDisk(disk.folder(), 0);
    std::string output;
    const std::string holder = "/proc/" + std::to_string(disk.namespaceHolder()) + "/ns/mnt";
    const auto enterDisksNamespace = [&] {
        const int ns = open(holder.c_str(), O_RDONLY | O_CLOEXEC);
        return disk.namespaceHolder() < 0 || (ns >= 0 && setns(ns, CLONE_NEWNS) == 0);
    };
    ASSERT_TRUE(runUnprivileged([&] { return save(inside, std::string(200000, 'n')); }, output, enterDisksNamespace))
        << output;
    EXPECT_EQ(output, reason(inside, ENOSPC));
    struct stat info = {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mtim.tv_sec, 1600000000);
    EXPECT_EQ(fileText(file), std::string(1240, 'o'));
}

// btrfs writes even an overwrite to new blocks, so a file written in place
// can run out of room halfway, and so can its old bytes going back: a save
// that cannot fit is refused before a byte is overwritten.
TEST(SafeSaveOnBtrfs, AFullDiskKeepsAFileWrittenInPlace)
{
    Ext4Disk disk("btrfs");
    ATTACH_EXT4_OR_SKIP(disk);
    const std::string file = disk.folder() + "/model.glb";
    std::string old(3000000, '\0');
    std::mt19937 noise(7);
    for (char& c : old)
        c = char(noise());
    makeFile(file, old);
    ASSERT_EQ(link(file.c_str(), (disk.folder() + "/other-name.glb").c_str()), 0);
    // Full to the last block: small files for the data, empty ones for what is left of the metadata.
    const std::string block(4096, 'x');
    for (int i = 0;; ++i) {
        std::ofstream filler(disk.folder() + "/f" + std::to_string(i), std::ios::binary);
        if (!(filler << block) || !filler.flush())
            break;
    }
    for (int i = 0; std::ofstream(disk.folder() + "/g" + std::to_string(i)) && i < 100000; ++i) {
    }
    sync();
    EXPECT_EQ(save(file, std::string(3200000, 'n')), reason(file, ENOSPC));
    EXPECT_TRUE(fileText(file) == old) << "the old bytes were not kept";
}

TEST_F(SafeSaveTest, AFullDiskKeepsAFileWrittenInPlaceAndTakesWhatFits)
{
    ASSERT_TRUE(mountTinyDisk());
    const std::string linked = path("linked.pos"), single = path("single.pos");
    const std::string old(3000, 'o');
    makeFile(linked, old);
    ASSERT_EQ(link(linked.c_str(), path("other-name.pos").c_str()), 0);
    makeFile(single, old);
    { // Fill every block that is left.
        const int filler = open(path("filler").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(filler, 0);
        const std::string block(4096, 'x');
        while (write(filler, block.data(), block.size()) > 0) {
        }
        close(filler);
    }
    const std::string bigger(20000, 'n');
    EXPECT_EQ(save(linked, bigger), reason(linked, ENOSPC));
    EXPECT_EQ(fileText(linked), old);
    EXPECT_EQ(fileText(path("other-name.pos")), old);
    EXPECT_EQ(save(single, bigger), reason(single, ENOSPC));
    EXPECT_EQ(fileText(single), old);

    // No room for a second copy, but the new content fits where the old was.
    for (const std::string& file : {linked, single}) {
        EXPECT_EQ(save(file, kLonger), "saved") << file;
        EXPECT_EQ(fileText(file), kLonger) << file;
    }
    EXPECT_EQ(fileText(path("other-name.pos")), kLonger);
    EXPECT_EQ(listing(), (std::vector<std::string>{"filler", "linked.pos", "other-name.pos", "single.pos"}));
}

// A save that keeps only the old bytes its content covers fits in the memory
// of a small save, whatever the size of the file it is written over.
TEST_F(SafeSaveTest, ASmallSaveOverAHugeFileInPlaceKeepsOnlyTheBytesItCovers)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space, so no memory limit can hold it";
#endif
    const std::string huge = path("huge.pos");
    makeFile(huge, "the start of a file of 3 GiB");
    ASSERT_EQ(truncate(huge.c_str(), off_t(3) << 30), 0); // sparse: no disk is filled
    ASSERT_EQ(link(huge.c_str(), path("other-name.pos").c_str()), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit oneGigabyte{rlim_t(1) << 30, rlim_t(1) << 30};
        if (setrlimit(RLIMIT_AS, &oneGigabyte) != 0)
            _exit(10);
        try {
            _exit(save(huge, kLonger) == "saved" ? 0 : 11);
        } catch (...) {
            _exit(12);
        }
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no limit; 11: the save failed; 12: it threw";
    EXPECT_EQ(fileText(path("other-name.pos")), kLonger);
}

// Several programs saving one file at once, each its own content a number of
// times: every save succeeds, and the file is always one save's content whole.
TEST_F(SafeSaveTest, SavesOfOneFileAtOnceTakeTurnsInPlaceAndByRename)
{
    const std::string contents[] = {std::string(30000, 'a'), std::string(100, 'b'), std::string(20000, 'c'),
                                    std::string(5000, 'd')};
    for (const bool inPlace : {true, false}) {
        SCOPED_TRACE(inPlace ? "in place" : "by rename");
        const std::string file = path("shared.pos");
        makeFile(file, "the first content");
        if (inPlace) {
            ASSERT_EQ(link(file.c_str(), path("other-name.pos").c_str()), 0);
        }
        // All start at once, when the parent closes the pipe they wait on.
        int start[2];
        ASSERT_EQ(pipe(start), 0);
        std::vector<pid_t> savers;
        for (const std::string& content : contents) {
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                close(start[1]);
                char go;
                if (read(start[0], &go, 1) != 0)
                    _exit(2);
                for (int i = 0; i < 100; ++i)
                    if (save(file, content) != "saved")
                        _exit(1);
                _exit(0);
            }
            savers.push_back(child);
        }
        close(start[0]);
        close(start[1]);
        for (const pid_t saver : savers) {
            int status = 0;
            ASSERT_EQ(waitpid(saver, &status, 0), saver);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a save failed";
        }
        const std::string result = fileText(file);
        EXPECT_NE(std::find(std::begin(contents), std::end(contents), result), std::end(contents))
            << "a mixture of " << result.size() << " bytes";
        std::remove(path("other-name.pos").c_str());
        std::remove(file.c_str());
    }
}

// A video is written into the hidden temporary as it is made, so that memory
// stays flat; a target written in place still collects in memory.
TEST_F(SafeSaveTest, AStreamedSaveGoesToItsTemporaryAsItIsWritten)
{
    const std::string file = path("v.mp4");
    const std::string content(300000, 'v');
    for (const bool oldFile : {false, true}) {
        SCOPED_TRACE(oldFile ? "over an old file" : "a new file");
        if (oldFile)
            makeFile(file, "the old video", 0640);
        for (const bool kept : {true, false}) {
            SafeSave save;
            ASSERT_TRUE(save.openStreamed(file.c_str())) << save.error();
            EXPECT_TRUE(save.streamsToDisk());
            ASSERT_EQ(std::fwrite(content.data(), 1, content.size(), save.stream()), content.size());
            std::fflush(save.stream());
            const std::vector<std::string> during = listing();
            ASSERT_EQ(during.size(), oldFile ? 2u : 1u);
            const std::string temporary = path(during[0] == "v.mp4" ? during[1] : during[0]);
            EXPECT_EQ(fileText(temporary), content) << "the bytes were not on disk before the commit";
            if (kept) {
                EXPECT_TRUE(save.commit()) << save.error();
                EXPECT_EQ(fileText(file), content);
                if (oldFile) {
                    EXPECT_EQ(identityOf(file).mode & 07777, 0640u);
                }
            } else {
                save.abandon();
                if (oldFile) {
                    EXPECT_EQ(fileText(file), "the old video");
                } else {
                    EXPECT_NE(access(file.c_str(), F_OK), 0);
                }
            }
            EXPECT_EQ(listing(), oldFile || kept ? std::vector<std::string>{"v.mp4"} : std::vector<std::string>{});
            if (oldFile)
                makeFile(file, "the old video", 0640);
            else
                std::remove(file.c_str());
        }
    }
    // A second name: written in place, from memory, at the commit.
    makeFile(file, "the old video");
    ASSERT_EQ(link(file.c_str(), path("other-name.mp4").c_str()), 0);
    SafeSave save;
    ASSERT_TRUE(save.openStreamed(file.c_str()));
    EXPECT_FALSE(save.streamsToDisk());
    std::fputs("new", save.stream());
    EXPECT_TRUE(save.commit()) << save.error();
    EXPECT_EQ(fileText(path("other-name.mp4")), "new");
}

} // namespace
