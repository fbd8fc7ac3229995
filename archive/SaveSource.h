#pragma once
// The saves a ZIP file or a folder holds, in the shapes they are shared in: the exact
// UDATA/<title>/<save>/ tree, UDATA below other folders or beside loose files (a readme,
// gameid.ini, evox.ini), a title with several saves, several titles, and <title>/<save>/ without
// UDATA where the title folder's name is eight hexadecimal digits (a folder copied off a console).
// Every importer takes one save in the exact shape; WriteFoundSave makes that archive for each
// save found, and an archive that already is one is used as it is.
//
// Threads: none; plain functions of their arguments.

#include <cstddef>
#include <cstdint>
#include <string>
#include <memory>
#include <vector>

#include "archive/SaveDescription.h"

struct BatchSummary;

// Why a source yields no saves. Each but NotReadable names what it is about in `detail`.
enum class SaveSourceRefusal {
    None,
    NotReadable,     // neither a ZIP file nor a folder that can be read
    NoSaves,         // no UDATA folder and no title/save folders
    NameTooLong,     // a name in a save longer than a card holds (detail: the entry)
    TwoUdata,        // detail: both UDATA folders, "first and second"
    UnreadableEntry, // an entry of a save that does not read whole (detail: the entry)
    UnsafeName,      // a name that would leave its folder: "..", absolute, a drive letter (detail)
    TooManyEntries,  // a folder too large to be a collection of saves (detail: the folder)
};

// One save found: where its folders lie in the source and which files go with it.
struct FoundSave {
    std::string titleId;   // the title folder's name
    std::string saveId;    // the save folder's name
    std::string titlePath; // the title folder in the source ("Halo 2 saves/UDATA/4d530004")
    std::string savePath;  // the save folder in the source
    struct File {
        std::string source; // the entry's name in the source, "/"-separated
        std::string name;   // below UDATA/ in the save's own archive ("4d530004/00112233/data.bin")
        size_t entry = 0;   // its index among the ZIP file's entries (archives only)
    };
    std::vector<File> files; // the title folder's own files, then the save folder's tree
};

struct SaveSource {
    std::string path;
    bool isFolder = false;
    // An archive that is already one save in the exact shape: it is imported as it is.
    bool exact = false;
    SaveSourceRefusal refusal = SaveSourceRefusal::None;
    std::string detail;
    std::vector<FoundSave> saves;
    // What lies beside the saves and is left out, as named in the source (a folder ends in "/").
    std::vector<std::string> ignored;
    // gameid.ini beside UDATA, carried into the save's archive when the source holds one save.
    std::string legacyDescription; // its entry name in the source; empty when none is carried
};

// Most entries a folder may hold before it is refused: a save collection is never this large,
// and a folder dropped by mistake (a home folder) must not be walked to its end.
inline constexpr size_t kMaxSourceEntries = 100000;

// Reads what `path` holds: a folder is read as if it were an archive whose entries begin with the
// folder's own name, so that a dropped UDATA or title folder is recognised by its name.
SaveSource ReadSaveSource(const std::string& path);

// The message of a refusal: "This is not a valid Xbox save" and, on a second line, the cause.
std::string SaveSourceRefusalText(const SaveSource& source);

// Writes save `index` of `source` as a save archive in the exact shape at `destination`
// (replacing a file there, whole or not at all). False when a file cannot be read or the archive
// cannot be written; nothing is then left at `destination`.
bool WriteFoundSave(const SaveSource& source, size_t index, const std::string& destination);

// The saves of a source, each as an archive in the exact shape: the source itself when it is one,
// otherwise temporary files, removed again when this goes.
class UnpackedSaves {
public:
    UnpackedSaves() = default;
    UnpackedSaves(const UnpackedSaves&) = delete;
    UnpackedSaves& operator=(const UnpackedSaves&) = delete;
    ~UnpackedSaves();

    // False when a save could not be written out (`failed` names which); the paths of the saves
    // before it stay usable.
    bool Unpack(const SaveSource& source, std::string* failed = nullptr);
    const std::vector<std::string>& Paths() const { return paths_; }

private:
    std::vector<std::string> paths_;
    std::vector<std::string> temporary_;
};

// Every save of several sources (archives and folders), each as an archive in the exact shape that
// reads as a valid save, for a batch that copies them all. What cannot be taken (a refused
// source, a save that is not valid) goes into the summary as failed, with its reason.
struct GatheredSave {
    std::string archive; // in the exact shape, alive as long as the GatheredSaves
    SaveDescription description;
    std::string titleId; // its folders, as the card names them
    std::string saveId;
    std::string label;   // "\"Level 5\" of Halo"
};

class GatheredSaves {
public:
    void Gather(const std::vector<std::string>& sources, BatchSummary& summary);
    const std::vector<GatheredSave>& Saves() const { return saves_; }

private:
    std::vector<GatheredSave> saves_;
    std::vector<std::unique_ptr<UnpackedSaves>> unpacked_;
};
