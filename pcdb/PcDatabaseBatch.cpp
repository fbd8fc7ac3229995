// Many saves into the PC database at once.
#include "archive/SaveSource.h"
#include "pcdb/PcDatabase.h"
#include "resources/StringTable.h"

BatchSummary PcDatabase::ImportSources(const std::vector<std::string>& sources, std::vector<std::string>* stored) {
    BatchSummary summary;
    GatheredSaves gathered;
    gathered.Gather(sources, summary);
    for (const GatheredSave& save : gathered.Saves()) {
        std::string fileName;
        switch (Import(save.archive, &fileName)) {
        case PcDbResult::Done:
            ++summary.copied;
            if (stored)
                stored->push_back(fileName);
            break;
        case PcDbResult::SaveExists: ++summary.present; break;
        case PcDbResult::NotValidSave: summary.Fail(save.label, GetString(StringId::NotValidSave)); break;
        default: summary.Fail(save.label, GetString(StringId::ErrorWritingDatabase)); break;
        }
    }
    return summary;
}
