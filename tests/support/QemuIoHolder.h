#pragma once
// For tests: QEMU's qemu-io holding an image open (and so QEMU's image lock on it) until the
// holder goes. Usable only when qemu-io is installed (Debian's qemu-utils).

#include <csignal>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

class QemuIoHolder {
public:
    static bool Available() { return ::access(kTool, X_OK) == 0; }

    // Returns once qemu-io has opened the image (it has answered a command), or on failure.
    explicit QemuIoHolder(const std::string& image) {
        int in[2], out[2];
        if (::pipe(in) != 0)
            return;
        if (::pipe(out) != 0) {
            ::close(in[0]), ::close(in[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const char* argv[] = {kTool, "-f", "raw", image.c_str(), nullptr};
        const bool spawned = posix_spawn(&pid_, kTool, &actions, nullptr, const_cast<char**>(argv), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        if (!spawned) {
            pid_ = -1;
            ::close(out[0]);
            return;
        }
        // "info" answers with the format's name only after the image is open and locked.
        const char command[] = "info\n";
        if (::write(input_, command, sizeof command - 1) == ssize_t(sizeof command - 1)) {
            std::string seen;
            char buffer[256];
            for (ssize_t n; seen.find("format name") == std::string::npos && (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
                seen.append(buffer, size_t(n));
            holding_ = seen.find("format name") != std::string::npos;
        }
        output_ = out[0];
    }
    ~QemuIoHolder() {
        if (input_ >= 0)
            ::close(input_);  // end of input: qemu-io quits and lets go of the image
        if (output_ >= 0)
            ::close(output_);
        if (pid_ > 0) {
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    QemuIoHolder(const QemuIoHolder&) = delete;
    QemuIoHolder& operator=(const QemuIoHolder&) = delete;

    bool Holding() const { return holding_; }

private:
    static constexpr const char* kTool = "/usr/bin/qemu-io";
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    bool holding_ = false;
};
