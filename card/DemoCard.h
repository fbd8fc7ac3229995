#pragma once
// Card images for the command-line tool and for running without an adapter: a blank image, and
// a formatted demo card with a few made-up titles and saves laid out as a real memory unit
// holds them.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class FatXFilesystem;

inline constexpr const char* kDemoCardName = "Demo card";
inline constexpr uint64_t kDefaultImageBlocks = 16384;
inline constexpr uint32_t kDefaultImageBlockSize = 512;

// A meta file as the Xbox writes it: UTF-16LE after a byte-order mark, each line ended by CR LF.
std::vector<uint8_t> MakeMetaFile(std::string_view lines);

// Writes the demo titles and saves onto a mounted volume. 1 on success, 0 on any failure.
int WriteDemoContent(FatXFilesystem& card);

// A new zero-filled image of `blocks` blocks; refuses to replace an existing file.
bool CreateBlankCardImage(const std::string& path, uint64_t blocks, uint32_t blockSize, std::string& error);
// A new standard-size image holding the formatted demo card "Demo card".
bool CreateDemoCardImage(const std::string& path, std::string& error);
