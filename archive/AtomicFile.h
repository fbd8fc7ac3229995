#pragma once
// Replacing files the user keeps (the index, archives) without a moment where a crash or a
// full disk could leave a torn file: write a new file beside the old one, flush it to disk,
// rename it over the old one, flush the folder.

#include <filesystem>
#include <string>
#include <string_view>

// Writes `bytes` to `target` so that `target` holds either its old content or all of the new.
bool WriteFileAtomically(const std::filesystem::path& target, std::string_view bytes);

// Creates a new empty file with a unique name beside `target` (same folder, so a rename can
// replace `target`); an empty path when it cannot.
std::filesystem::path CreateSiblingTempFile(const std::filesystem::path& target);

// Flushes the finished file `written` and renames it over `target`. On failure `written` is
// removed and `target` is unchanged.
bool CommitFileAtomically(const std::filesystem::path& written, const std::filesystem::path& target);

// Flushes a file's data to disk; false when it cannot be opened or flushed.
bool FlushFile(const std::filesystem::path& path);

// Copies `source` to `target` the same way: `target` holds its old content or the whole copy.
bool CopyFileAtomically(const std::filesystem::path& source, const std::filesystem::path& target);

// Puts the finished file `written` into `folder` as `stem` + `extension`, or the first free one of
// "stem (2)" + extension, "stem (3)" ... (up to 999): a file already there is never replaced.
// From another file system the file is copied beside its place first. The path it took, or
// empty (and `written` removed) when none could be taken.
std::filesystem::path MoveToFreeName(const std::filesystem::path& written, const std::filesystem::path& folder,
                                     const std::string& stem, const std::string& extension);
