/*
 * Filters text down to bytes allowed in file names, creates and deletes temporary files, and cuts
 * the folder part from a path. The functions do not depend on one another; the only state kept
 * between calls is one random generator per thread for temporary names.
 */
#include "archive/FileNames.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <unistd.h>

namespace {
bool IsFileNameByte(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    // strchr also finds the zero that ends its string, so a zero byte has to be ruled out first.
    return c != 0 && std::strchr("$%_@{}~!#()`", c) != nullptr;
}

std::string TempFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = (tmp && *tmp) ? tmp : "/tmp";
    // "/var/tmp/" becomes "/var/tmp", since the file name brings its own slash; the size test
    // keeps a plain "/" from becoming empty.
    if (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}
} // namespace

std::string FilterFileName(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (IsFileNameByte(static_cast<unsigned char>(c)))
            out.push_back(c);
    }
    return out;
}

std::string CreateTempFilePath() {
    std::string folder = TempFolder();
    static thread_local std::mt19937 random{std::random_device{}()};
    // O_EXCL makes the name ours: a file that appeared meanwhile is never reused.
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, "/XBO%08X.tmp", unsigned(random()));
        std::string path = folder + name;
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        // Only a name already taken is worth another try; an error such as a missing folder would
        // come back for each name.
        if (errno != EEXIST)
            break;
    }
    return {};
}

bool RemoveFile(const std::string& path) {
    return !path.empty() && ::unlink(path.c_str()) == 0;
}

std::string ParentPath(std::string_view path, bool keepSeparator) {
    if (path.empty())
        return {};
    // For "a/b/" the trailing slash is skipped and the loop passes "b", leaving end at 2: the
    // result is "a/" with the separator kept and "a" without it.
    size_t end = path.size();
    if (IsSeparator(path[end - 1]))
        --end;
    while (end > 0 && !IsSeparator(path[end - 1]))
        --end;
    if (end == 0)
        return {};
    // path[end - 1] is the separator before the last component.
    return std::string(path.substr(0, keepSeparator ? end : end - 1));
}
