#pragma once
// What the card service, its import and its export share: the names of the files a title and a
// save folder hold, and the room an import keeps free. Only card/CardService.cpp,
// card/CardImport.cpp and card/CardExport.cpp include it.

#include <cstdint>
#include <string>
#include <string_view>

#include "archive/FileNames.h"
#include "fatx/FatXFilesystem.h"
#include "picture/PictureFiles.h"

namespace card_files {

inline constexpr const char* kTitleMetaName = "titlemeta.xbx";
inline constexpr const char* kSaveMetaName = "savemeta.xbx";
inline constexpr const char* kTitleImageName = kTitlePictureFile;
inline constexpr const char* kSaveImageName = kSavePictureFile;
// An import leaves this many clusters free at least.
inline constexpr int64_t kReservedClusters = 3;

// Where a file or folder is written before it takes the place of the one of its name.
inline std::string TemporaryName(std::string_view name) {
    std::string temporary(1, '~');
    temporary.append(name.substr(0, FatXFilesystem::kMaxNameLength - 1));
    return temporary;
}

} // namespace card_files
