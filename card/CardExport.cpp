// The card service's export: a save folder and its title's files as a save archive.

#include "card/CardService.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <utility>

#include "archive/ArchiveReader.h"
#include "archive/ArchiveWriter.h"
#include "archive/FileNames.h"
#include "archive/MetaFile.h"
#include "archive/SaveArchive.h"
#include "base/AsciiCase.h"
#include "base/MessageRoutine.h"
#include "card/CardFiles.h"
#include "resources/Questions.h"
#include "savestore/FatxSaveStore.h"
#include "savestore/SaveFolders.h"

using namespace card_files;

// ---------------------------------------------------------------------------------------------
// Export

namespace {
// A name read from the card that an archive can carry: what every reader of archives refuses
// (".." and the like, a slash, a control byte) must not be written into one.
bool SafeArchiveName(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.size() > kMaxCardNameLength)
        return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F || c == '/')
            return false;
    return true;
}
} // namespace

CardResult CardService::ExportSave(const CardSave& save, std::string& archivePath, const CardProgressSink& progress,
                                   ArchiveCommit commit) {
    if (store_)
        return StoreExport(save, archivePath, commit);
    if (!loaded_)
        return CardResult::NoCard;
    // The volume as a save store, as every other store exports; the progress follows its reads.
    const std::string title = FatXFilesystem::GetEntryName(&save.titleFolder);
    const std::string folder = FatXFilesystem::GetEntryName(&save.folder);
    if (!IsPlainStoreName(title) || !IsPlainStoreName(folder))
        return CardResult::ReadFailed;
    FatxSaveStore volume(*card_);
    const std::string titlePath = std::string(kUdataFolder) + "/" + title;
    InstallProgress(progress, save.description.blocks, 1);
    const CardResult result =
        ExportFromStore(volume, titlePath, titlePath + "/" + folder, save.description, archivePath, commit, UINT32_MAX);
    RemoveProgress();
    return result;
}

bool CardService::WriteFolderArchive(const FatXEntry& titleFolder, const FatXEntry& saveFolder, const std::string& path,
                                     bool addDescription, const SaveDescription* description, bool* readError,
                                     ArchiveCommit commit) {
    ArchiveWriter writer;
    if (!writer.Create(path, commit)) {
        RemoveFile(path);
        return false;
    }
    // The file holds nothing usable after a failure; it goes.
    auto fail = [&](bool read) {
        writer.Abandon();
        RemoveFile(path);
        if (readError)
            *readError = read;
        return false;
    };

    const std::string titleName = FatXFilesystem::GetEntryName(&titleFolder);
    const std::string saveName = FatXFilesystem::GetEntryName(&saveFolder);
    if (!SafeArchiveName(titleName) || !SafeArchiveName(saveName))
        return fail(true);
    const std::string titlePrefix = "UDATA/" + titleName + "/";
    bool descriptionMet = false;
    FatXEntry entry;
    for (int m = card_->FirstEntryIn(&titleFolder, &entry); m; m = card_->NextEntry(&entry, &entry)) {
        if (FatXFilesystem::IsDirectory(&entry))
            continue;
        const std::string name = FatXFilesystem::GetEntryName(&entry);
        if (!SafeArchiveName(name))
            return fail(true);
        auto bytes = ReadWhole(entry);
        if (!bytes)
            return fail(true);
        const std::string_view data(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        if (!writer.AddEntry(titlePrefix + name, data))
            return fail(false);
        descriptionMet = descriptionMet || EqualsNoCase(name, kDescriptionFileName);
    }

    // Depth first: a sub-folder's files are written where the sub-folder is met. Folders get
    // no entries of their own, so an empty one is not carried.
    const std::string savePrefix = titlePrefix + saveName + "/";
    std::vector<std::string> folders;
    bool readFailed = false, writeFailed = false;
    const int walked = card_->VisitTree(&saveFolder, [&](const FatXEntry& e, int depth) {
        folders.resize(size_t(std::max(depth - 1, 0)));
        const std::string name = FatXFilesystem::GetEntryName(&e);
        if (!SafeArchiveName(name)) {
            readFailed = true;
            return false;
        }
        if (FatXFilesystem::IsDirectory(&e)) {
            folders.push_back(name);
            return true;
        }
        std::string entryName = savePrefix;
        for (const auto& f : folders)
            entryName += f + "/";
        entryName += name;
        auto bytes = ReadWhole(e);
        if (!bytes) {
            readFailed = true;
            return false;
        }
        const std::string_view data(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        if (!writer.AddEntry(entryName, data)) {
            writeFailed = true;
            return false;
        }
        if (depth == 1)
            descriptionMet = descriptionMet || EqualsNoCase(name, kDescriptionFileName);
        return true;
    });
    if (!walked)
        return fail(!writeFailed || readFailed);

    if (addDescription && description && !descriptionMet &&
        !writer.AddEntry(titlePrefix + kDescriptionFileName, BuildDescriptionText(*description)))
        return fail(false);
    if (!writer.Close()) {
        RemoveFile(path);
        if (readError)
            *readError = false;
        return false;
    }
    return true;
}
