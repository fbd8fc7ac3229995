#pragma once
// For tests: a loop device over an image file, as a memory unit or a disk on a USB cable shows
// up, for as long as the object lives. Empty when the machine gives none (not root, no loop
// support): the test then skips itself.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/CliRunner.h"

class LoopDevice {
public:
    explicit LoopDevice(const std::string& image) {
        if (::geteuid() != 0)
            return;
        const std::string command = "losetup -f --show " + ShellQuote(image) + " 2>/dev/null";
        if (FILE* out = ::popen(command.c_str(), "r")) {
            char line[256] = {};
            if (std::fgets(line, sizeof line, out))
                path_ = std::string(line).substr(0, std::string(line).find('\n'));
            ::pclose(out);
        }
    }
    ~LoopDevice() {
        if (!path_.empty() && std::system(("losetup -d " + ShellQuote(path_)).c_str()) != 0)
            std::fprintf(stderr, "could not free %s\n", path_.c_str());
    }
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};
