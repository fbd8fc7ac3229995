#pragma once
// For the save store tests: a save's files by name, and the new copy an overwrite writes.

#include <map>
#include <string>
#include <vector>

#include "savestore/SaveFolders.h"

using Files = std::map<std::string, std::string>;

inline const Files kNew{{"SaveMeta.xbx", std::string("\xFF\xFEN\0e\0w\0!\0", 10)},
                        {"other.dat", std::string(33333, 'n')},
                        {"empty", ""}};

inline std::vector<StoreFile> AsStoreFiles(const Files& files) {
    std::vector<StoreFile> out;
    for (const auto& [name, bytes] : files)
        out.push_back({name, bytes});
    return out;
}
