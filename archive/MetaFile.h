#pragma once
// The Xbox meta files (titlemeta.xbx, savemeta.xbx): UTF-16LE text after a byte-order mark,
// lines of key=value ended by CR LF. Read the same way from the card and from save archives.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The file's text in the program's 8-bit code page: the bytes after the first two, up to the
// first zero character. A file of fewer than four bytes has no text.
std::string MetaFileText(std::span<const uint8_t> bytes);

// The value of the first line whose start matches `key` (e.g. "TitleName=") without regard to
// case, up to the line's CR LF or the end of the text. Empty when the key is followed at once by
// CR LF; nullopt when no line starts with the key.
std::optional<std::string> FindMetaValue(std::string_view text, std::string_view key);
// The same, straight from the meta file's bytes.
std::optional<std::string> FindMetaValueInFile(std::span<const uint8_t> bytes, std::string_view key);

// A title folder's name read as the title id: hexadecimal digits up to the first character that
// is not one; 0 when there is none. More digits than fit give 0xFFFFFFFF.
uint32_t ParseTitleId(std::string_view folderName);
