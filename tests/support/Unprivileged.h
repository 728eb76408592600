// Runs a step of a test as an ordinary user, so that file permissions hold even when the tests run as root.
#ifndef TESTS_SUPPORT_UNPRIVILEGED_H
#define TESTS_SUPPORT_UNPRIVILEGED_H

#include <functional>
#include <grp.h>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

// The user and group that root drops to: nobody and nogroup.
const uid_t kUnprivilegedId = 65534;

// The user the step runs as: 65534 under root, the user itself otherwise.
inline uid_t unprivilegedUser() { return geteuid() == 0 ? kUnprivilegedId : geteuid(); }

// Gives a file or folder that a test made to the user its unprivileged steps run as.
inline bool handToUnprivilegedUser(const std::string& path)
{
    return geteuid() != 0 || chown(path.c_str(), kUnprivilegedId, kUnprivilegedId) == 0;
}

// Runs step in a child process that, under root, has dropped every group and
// become user and group 65534. What step returns comes back as output; false,
// with the reason as output, when the child could not drop or did not finish.
// enter, when given, runs first, still as root (to join a mount namespace, say).
inline bool runUnprivileged(const std::function<std::string()>& step, std::string& output,
                            const std::function<bool()>& enter = nullptr)
{
    int result[2];
    if (pipe(result) != 0) {
        output = "no pipe to the child";
        return false;
    }
    pid_t child = fork();
    if (child == 0) {
        close(result[0]);
        const bool dropped = geteuid() != 0 || ((!enter || enter()) &&
            (setgroups(0, nullptr) == 0 && setresgid(kUnprivilegedId, kUnprivilegedId, kUnprivilegedId) == 0 &&
             setresuid(kUnprivilegedId, kUnprivilegedId, kUnprivilegedId) == 0));
        const std::string text = dropped ? step() : "cannot become user 65534";
        for (std::size_t sent = 0; sent < text.size();) {
            ssize_t n = write(result[1], text.data() + sent, text.size() - sent);
            if (n <= 0)
                _exit(1);
            sent += std::size_t(n);
        }
        _exit(dropped ? 0 : 2);
    }
    close(result[1]);
    output.clear();
    char chunk[512];
    for (ssize_t n; (n = read(result[0], chunk, sizeof chunk)) > 0;)
        output.append(chunk, std::size_t(n));
    close(result[0]);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        output = "the unprivileged step did not finish: " + output;
        return false;
    }
    return true;
}

#endif
