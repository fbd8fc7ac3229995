// Many saves into the PC database at once.
#include "archive/SaveSource.h"
#include "pcdb/PcDatabase.h"
#include "resources/StringTable.h"

BatchSummary PcDatabase::ImportSources(const std::vector<std::string>& sources, std::vector<std::string>* stored) {
    BatchSummary summary;
    GatheredSaves gathered;
    gathered.Gather(sources, summary);
    // One hold of the lock and one index for the batch (without the lock each import tries
    // its own, and fails as it would).
    const bool batch = !gathered.Saves().empty() && BeginImports();
    std::vector<std::pair<std::string, std::string>> copied; // label, file name
    for (const GatheredSave& save : gathered.Saves()) {
        std::string fileName;
        switch (Import(save.archive, &fileName)) {
        case PcDbResult::Done:
            copied.emplace_back(save.label, fileName);
            break;
        case PcDbResult::SaveExists: ++summary.present; break;
        case PcDbResult::NotValidSave: summary.Fail(save.label, GetString(StringId::NotValidSave)); break;
        default: summary.Fail(save.label, GetString(StringId::ErrorWritingDatabase)); break;
        }
    }
    // An index that could not be written took the batch's archives away again.
    const bool kept = !batch || EndImports() == PcDbResult::Done;
    for (const auto& [label, fileName] : copied) {
        if (!kept) {
            summary.Fail(label, GetString(StringId::ErrorWritingDatabase));
            continue;
        }
        ++summary.copied;
        if (stored)
            stored->push_back(fileName);
    }
    return summary;
}
