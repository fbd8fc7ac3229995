#pragma once
// File names made from save names, the temporary files of every transfer, and paths inside
// archives.

#include <string>
#include <string_view>

// `text` with every byte removed that is not an ASCII letter, digit or one of $ % _ @ { } ~ ! # ( ) `
// (so blanks, dots, hyphens, control bytes and every byte from 0x80 up are dropped). May be empty.
std::string FilterFileName(std::string_view text);

// Creates a new empty file in the temporary folder (TMPDIR, else /tmp) and returns its full path:
// "XBO" followed by a hexadecimal number, ".tmp", created exclusively with mode 0600. Empty when
// no file could be created. The caller writes over it and deletes it when done.
std::string CreateTempFilePath();

// Deletes a file (never a folder); true when it was deleted.
bool RemoveFile(const std::string& path);

// The folder part of a path separated by "/" or "\": one trailing separator is ignored, and the
// separator before the last component is kept when `keepSeparator` is set. Empty when the path
// has no such separator.
std::string ParentPath(std::string_view path, bool keepSeparator);
