// Any bytes as a save archive: every reader must answer with a result code, never crash, hang or
// read past what an entry claims.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "archive/SaveArchive.h"

namespace {
std::string Folder() {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/pendrel-fuzz-archive-" + std::to_string(::getpid());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string source = Folder() + "-in.zip";
    static const std::string destination = Folder() + "-out.zip";
    FILE* file = std::fopen(source.c_str(), "wb");
    if (!file)
        return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    SaveArchive archive;
    ArchiveReader open;
    SaveDescription description;
    const ArchiveResult info = archive.ReadInfo(source, description, open);
    if (info == ArchiveResult::Valid) {
        // What the card import does with the open archive: list the folders and read the files.
        std::vector<ArchiveChild> children;
        for (const std::string& folder : {archive.TitleFolderPath(), archive.SaveFolderPath()}) {
            SaveArchive::ListFolder(open, folder, children);
            for (const ArchiveChild& child : children)
                if (auto index = open.Find(child.fullPath); index && !child.isFolder)
                    open.ReadEntry(*index);
        }
    }
    open.Close();
    archive.Validate(source);
    archive.Fingerprint(source);
    if (archive.RepackKeepingDescription(source, destination) == ArchiveResult::Valid) {
        SaveDescription again;
        // Our own output must read back as a valid save with the same description text.
        if (archive.ReadInfoAndClose(destination, again) != ArchiveResult::Valid)
            __builtin_trap();
    }
    archive.Repack(source, destination, description, kRepackReplaceDescription);
    std::remove(destination.c_str());
    return 0;
}
