// Opening a pose from a file of any kind: told by its first bytes, read as a bounded stream, from pipes too, in bounded memory.
#include "files/FrameImage.h"
#include "files/ImagePose.h"
#include "files/PoseFile.h"
#include "support/ScratchFolder.h"
#include "support/TestPipeWaiter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

struct ControlTable {
    std::vector<double> values;
    int ControlCount() const { return int(values.size()); }
    double ControlValue(int index) const { return values[index]; }
    void SetControlValue(int index, double value) { values[index] = value; }
};

const char* const kPose = "0.5 1.5 -12 0.25 1 -2 3\n3 2.5\n";
const ControlTable kStart{{9, 9, 9, 9, 9}};

// The text of the pose that a fresh camera and kStart read kPose into.
std::string poseText()
{
    Camera camera;
    ControlTable controls = kStart;
    readPositionText(kPose, camera, controls);
    return positionFileText(camera, controls);
}

std::string startText() { return positionFileText(Camera(), kStart); }

Bytes picture(FrameFormat format, const std::string& pose = kPose)
{
    const Bytes pixels(23 * 17 * 3, 0x60);
    Bytes bytes;
    std::string error;
    EXPECT_TRUE(encodeFrameImage(pixels.data(), 23, 17, format, 90, bytes, error)) << error;
    if (!pose.empty()) {
        EXPECT_TRUE(addPoseText(bytes, pose));
    }
    return bytes;
}

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// What Open Position File makes of a file, and the pose it leaves.
struct Opened {
    PoseOpened result;
    std::string pose;
    std::string reason;
};

Opened openAt(const std::string& path)
{
    Camera camera;
    ControlTable controls = kStart;
    std::string reason;
    testing::internal::CaptureStderr();
    const PoseOpened result = openPoseFile(path.c_str(), camera, controls, &reason);
    testing::internal::GetCapturedStderr();
    return {result, positionFileText(camera, controls), reason};
}

int openDescriptors()
{
    int count = 0;
    DIR* folder = opendir("/proc/self/fd");
    while (dirent* entry = readdir(folder))
        count += entry->d_name[0] != '.';
    closedir(folder);
    return count;
}

class PoseFile : public ScratchFolder {
protected:
    std::string put(const std::string& name, const Bytes& bytes)
    {
        const std::string path = folder + "/" + name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return path;
    }
    std::string fifo(const std::string& name)
    {
        const std::string path = folder + "/" + name;
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
        return path;
    }
};

TEST(PoseFileKindOf, TellsPicturesByTheirSignatureAndTakesAnythingElseAsAPositionFile)
{
    const struct {
        std::string first;
        PoseFileKind kind;
    } cases[] = {
        {std::string("\x89PNG\r\n\x1a\n", 8), PoseFileKind::PngPicture},
        {"\xff\xd8\xff", PoseFileKind::JpegPicture},
        {std::string("\x89PNG\r\n\x1a", 7), PoseFileKind::PositionFile}, // cut short
        {"\xff\xd8", PoseFileKind::PositionFile},
        {"0.2 3.14", PoseFileKind::PositionFile},
        {"", PoseFileKind::PositionFile},
    };
    for (const auto& c : cases)
        EXPECT_EQ(poseFileKindOf(reinterpret_cast<const unsigned char*>(c.first.data()), c.first.size()), c.kind)
            << c.first;
    EXPECT_GE(kPoseFileSniffSize, 8u);
}

// Every way an open can end, many times over: not one descriptor may stay open.
TEST_F(PoseFile, OpensLeaveNoDescriptorOpen)
{
    const std::string cases[] = {
        put("pose.pos", bytesOf(kPose)),
        put("posed.png", picture(FrameFormat::Png)),
        put("posed.jpg", picture(FrameFormat::Jpeg)),
        put("plain.png", picture(FrameFormat::Png, "")),
        put("binary.pos", Bytes(100, 0)),
        fifo("quiet.pos"), // waited on until the waiter gives up
        folder + "/missing.pos",
        folder,
        "/dev/null",
    };
    TestPipeWaiter givesUp(1);
    alarm(20);
    const int before = openDescriptors();
    for (int round = 0; round < 50; ++round)
        for (const std::string& path : cases) {
            openAt(path);
            Camera camera;
            ControlTable controls = kStart;
            testing::internal::CaptureStderr();
            readPositionFileFrom(path.c_str(), camera, controls);
            testing::internal::GetCapturedStderr();
            std::string text;
            findPoseInImageFile(path.c_str(), text);
        }
    EXPECT_EQ(openDescriptors(), before);
    alarm(0);
}

// Writes bytes into a pipe: its end is open before the reader comes, as a
// writer blocked in its own open would be. finish() closes it once the
// reader has taken every byte, as a writer that is done would.
class PipeWriter {
public:
    PipeWriter(const std::string& path, const Bytes& bytes) : fd(open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC))
    {
        EXPECT_GE(fd, 0);
        write(bytes);
    }
    void write(const Bytes& bytes) { EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
    ~PipeWriter()
    {
        if (closer.joinable())
            closer.join();
        else if (fd >= 0)
            close(fd);
    }
    void finish()
    {
        closer = std::thread([this] {
            int unread = 1;
            while (ioctl(fd, FIONREAD, &unread) == 0 && unread > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            close(fd);
        });
    }

private:
    int fd;
    std::thread closer;
};

TEST_F(PoseFile, PipesWithAWriterAreRead)
{
    alarm(20);
    const std::string path = fifo("pose.pos");
    {
        PipeWriter writer(path, bytesOf(kPose));
        writer.finish();
        const Opened opened = openAt(path);
        EXPECT_EQ(opened.result, PoseOpened::Restored) << opened.reason;
        EXPECT_EQ(opened.pose, poseText());
    }
    // A writer that keeps its end open after the pose: a picture is read no
    // further than its pose, so the reading does not wait for the rest.
    for (FrameFormat format : {FrameFormat::Png, FrameFormat::Jpeg}) {
        PipeWriter writer(path, picture(format));
        const Opened opened = openAt(path);
        EXPECT_EQ(opened.result, PoseOpened::Restored) << opened.reason;
        EXPECT_EQ(opened.pose, poseText());
    }
    alarm(0);
}

// A pipe is read as a plain read reads it: a writer that comes late, or stops
// part way with its end open, is waited on as long as it takes, turn after
// turn of the waiter; a wait that the waiter gives up changes nothing.
TEST_F(PoseFile, APipesWriterIsWaitedOnUntilItWritesOrTheWaitIsGivenUp)
{
    alarm(20);
    const std::string path = fifo("pose.pos");
    const Bytes pose = bytesOf(kPose), png = picture(FrameFormat::Png);
    const struct {
        const char* name;
        bool late; // the writer opens its end only at the waiter's third turn
        Bytes first, rest;
    } cases[] = {
        {"a writer that comes late", true, {}, pose},
        {"a writer that has written nothing yet", false, {}, pose},
        {"a position file in two parts", false, Bytes(pose.begin(), pose.begin() + 10), Bytes(pose.begin() + 10, pose.end())},
        {"a picture in two parts", false, Bytes(png.begin(), png.begin() + 20), Bytes(png.begin() + 20, png.end())},
    };
    for (const auto& c : cases)
        for (const bool givenUp : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (givenUp ? ", given up" : ""));
            std::optional<PipeWriter> writer;
            if (!c.late)
                writer.emplace(path, c.first);
            TestPipeWaiter waiter(givenUp ? 3 : 0);
            waiter.atTurn = [&] {
                if (givenUp)
                    return;
                if (!writer)
                    writer.emplace(path, c.first);
                writer->write(c.rest);
                writer->finish();
            };
            const Opened opened = openAt(path);
            EXPECT_EQ(waiter.waitsEnded, 1);
            EXPECT_EQ(waiter.last.path, path);
            EXPECT_FALSE(waiter.last.forReader);
            if (givenUp) {
                EXPECT_EQ(opened.result, PoseOpened::Unreadable);
                EXPECT_EQ(opened.reason, path + ": cancelled while waiting for a program to write it");
                EXPECT_EQ(opened.pose, startText());
            } else {
                EXPECT_EQ(opened.result, PoseOpened::Restored) << opened.reason;
                EXPECT_EQ(opened.pose, poseText());
            }
        }
    alarm(0);
}

// Only what could take long or take much memory is refused: a file larger than
// the bound, a number longer than any; a long file of good lines, or one long
// only in white space, is read whole. A refusal says which it was.
TEST_F(PoseFile, OnlyFilesTooLargeOrNumbersTooLongAreRefused)
{
    const std::string pose = "0.2 3.1 -20 0 0 0 0\n"; // 20 bytes
    std::string lines = pose;
    for (int i = 1; i < 200000; ++i)
        lines += "4 1.5\n";
    lines += "4 2.5\n"; // the last pair wins
    ASSERT_EQ(lines.size(), 1200020u);

    const std::string longest(kLongestNumber - 1, '0');
    const struct {
        const char* name;
        std::string text;
        std::string poseRead; // empty: refused
        std::string reason;   // what the refusal says
    } cases[] = {
        {"lines.pos", lines, pose + "4 2.5\n", ""},
        {"newlines.pos", kPose + std::string(1 << 20, '\n'), kPose, ""},
        {"spaces-then-end.pos", kPose + std::string(kLargestPoseFile, ' ') + "end", "", "larger than 100 MB"},
        {"longest.pos", pose + "3 " + longest + "7\n", pose + "3 7\n", ""},
        {"long-value.pos", pose + "3 " + longest + "07\n", "", "a number of 4097 digits"},
        {"long-index.pos", pose + longest + "003 7\n", "", "a number of 4098 digits"},
        {"long-camera.pos", "0.5 1.5 -12 " + std::string(50000000, '7'), "", "a number of 50000000 digits"},
        // The reading ends before the long number, so it is never read.
        {"long-after-the-end.pos", kPose + ("end " + longest) + "00 1", kPose, ""},
    };
    for (const auto& c : cases) {
        const Opened opened = openAt(put(c.name, bytesOf(c.text)));
        if (c.poseRead.empty()) {
            EXPECT_EQ(opened.result, PoseOpened::Unreadable) << c.name;
            EXPECT_NE(opened.reason.find(c.reason), std::string::npos) << c.name << ": " << opened.reason;
            EXPECT_EQ(opened.pose, startText()) << c.name;
            continue;
        }
        EXPECT_EQ(opened.result, PoseOpened::Restored) << c.name << ": " << opened.reason;
        Camera camera;
        ControlTable controls = kStart;
        readPositionText(c.poseRead, camera, controls);
        EXPECT_EQ(opened.pose, positionFileText(camera, controls)) << c.name;
    }
}

// Files of three gigabytes, with holes for their bulk: each is answered from
// its first bytes, in a child process whose address space is far smaller
// than the file, where reading it whole would end the program.
TEST_F(PoseFile, HugeFilesAreAnsweredWithinAMemoryLimit)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space: no limit below a file's size can hold";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space: no limit below a file's size can hold";
#endif
#endif
    const off_t huge = off_t(3) << 30;
    auto sparse = [&](const std::string& name, const Bytes& start) {
        const std::string path = put(name, start);
        EXPECT_EQ(truncate(path.c_str(), huge), 0);
        return path;
    };
    const Bytes png = picture(FrameFormat::Png, ""), jpeg = picture(FrameFormat::Jpeg, "");
    const struct {
        std::string path;
        PoseOpened expected;
    } cases[] = {
        {sparse("pose.pos", bytesOf(kPose)), PoseOpened::Restored},
        {sparse("posed.png", picture(FrameFormat::Png)), PoseOpened::Restored},
        {sparse("posed.jpg", picture(FrameFormat::Jpeg)), PoseOpened::Restored},
        // The signature and the header chunk or segment, then nothing but zeros.
        {sparse("header.png", Bytes(png.begin(), png.begin() + 33)), PoseOpened::NoPoseInImage},
        {sparse("header.jpg", Bytes(jpeg.begin(), jpeg.begin() + 20)), PoseOpened::NoPoseInImage},
        {sparse("hole.pos", Bytes()), PoseOpened::NotAPositionFile},
    };
    for (const auto& c : cases) {
        const pid_t child = fork();
        if (child == 0) {
            const rlimit limit = {rlim_t(512) << 20, rlim_t(512) << 20};
            setrlimit(RLIMIT_AS, &limit);
            const Opened opened = openAt(c.path);
            const bool posed = opened.pose == (opened.result == PoseOpened::Restored ? poseText() : startText());
            _exit(int(opened.result) + (posed ? 0 : 10));
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << c.path << " ended the program by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), int(c.expected)) << c.path;
    }
}

} // namespace
