#pragma once
// Titles and saves as folders of a save store (UDATA/<title>/<save>/...), and writes that a cut
// cannot make lose a save. A save (or a title's file) is replaced in four steps:
//   1. the new copy is written as "~<name>", and every file's size is checked by listing again;
//   2. the old one is set aside as "~~<name>";
//   3. the new copy is renamed into place;
//   4. the old one is removed.
// A delete sets the old one aside and removes it. Whatever step a cut stops, the next open
// (FinishCutWrites, or the same on one folder) finds either the old or the new one whole:
//   "~~X" beside X: X is new, "~~X" goes;  "~~X" and "~X" without X: "~X" was checked whole
//   and goes into place, then "~~X" goes;  "~~X" alone: a delete, it goes;  "~X" without
//   "~~X": an unfinished copy, it goes.
// Names that start with "~" are this program's own, below UDATA.

#include <string>
#include <vector>

#include "savestore/SaveStore.h"

inline constexpr const char* kUdataFolder = "UDATA";

struct StoreFile {
    std::string name;  // below the save's folder; "sub/file" for a file in a folder of the save
    std::string bytes;
};

// Finishes or takes back, in UDATA and in each title's folder, what cut writes left.
StoreResult FinishCutWrites(SaveStore& store);
// The same in one folder (UDATA, or a title's), with its entries as listed; `entries` is listed
// again afterwards when anything changed.
StoreResult FinishCutWritesIn(SaveStore& store, const std::string& folder, std::vector<StoreEntry>& entries);

// The save UDATA/<title>/<save> made of exactly `files` (its folders made as their names ask),
// the title's folder made when there is none.
StoreResult WriteSaveFolder(SaveStore& store, const std::string& title, const std::string& save,
                            const std::vector<StoreFile>& files);
// A file of the title's own folder (TitleMeta.xbx, TitleImage.xbx), the title's folder made when
// there is none.
StoreResult WriteTitleFile(SaveStore& store, const std::string& title, const StoreFile& file);
// A file of any folder (a save's description file) replaced the same way; the folder must exist.
// What a cut leaves in a save's folder is finished by the next write there.
StoreResult WriteFileIn(SaveStore& store, const std::string& folder, const StoreFile& file);
StoreResult DeleteSaveFolder(SaveStore& store, const std::string& title, const std::string& save);
// The title with every save it holds.
StoreResult DeleteTitleFolder(SaveStore& store, const std::string& title);

// Every file below `folder` (names relative to it, "sub/file" below a folder of it), read whole.
StoreResult ReadFolderFiles(SaveStore& store, const std::string& folder, std::vector<StoreFile>& files,
                            uint64_t maxBytes);
// The folder and everything in it; Ok when there is none.
StoreResult RemoveTree(SaveStore& store, const std::string& path);
