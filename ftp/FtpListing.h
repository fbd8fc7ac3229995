#pragma once
// The lines of an FTP LIST reply as consoles write them: the Unix "ls -l" style and the DOS
// style. Consoles know no MLSD and no SIZE, so a file's size is the one its LIST line gives.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct FtpEntry {
    std::string name;   // the console's bytes, as they are
    bool folder = false;
    uint64_t size = 0;  // 0 for a folder
};

// One line, its line end removed; none for a line that names no entry ("total 12"), for "." and
// "..", and for a name that could steer a path elsewhere (see IsPlainFtpName).
std::optional<FtpEntry> ParseFtpListLine(std::string_view line);

// A name that stays where it is put: not empty, not "." or "..", no "/" or "\", no control
// character (a CR or LF would end an FTP command), no ":" (a drive on Windows).
bool IsPlainFtpName(std::string_view name);
