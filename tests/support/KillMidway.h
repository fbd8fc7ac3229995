#pragma once
// For tests of crash safety: a child process repeats `round` until it is killed with SIGKILL,
// `delay` after its first round ended. True when the child started and died by that signal.

#include <csignal>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

inline bool KillMidway(const std::function<void()>& round, useconds_t delay) {
    int ready[2];
    if (::pipe(ready) != 0)
        return false;
    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        ::close(ready[0]);
        bool told = false;
        for (;;) {
            round();
            if (!told)
                told = ::write(ready[1], "x", 1) == 1;
        }
    }
    ::close(ready[1]);
    char c;
    const bool started = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
    if (started)
        ::usleep(delay);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return started && WIFSIGNALED(status);
}
