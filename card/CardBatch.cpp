/*
 * Moves a batch of saves on or off the card by running the card service's single import or export
 * once per save. An import first gathers the saves, settles which present ones may be overwritten
 * and adds up the clusters of the rest; only then does it start to write. HasFolder answers both
 * lookups this needs: whether a save is present, and whether its title is. Once the writing or
 * exporting has begun, a save that fails is noted in the summary and the loop goes on to the next.
 */
#include "card/CardBatch.h"

#include <filesystem>
#include <set>

#include "archive/ArchiveReader.h"
#include "archive/AtomicFile.h"
#include "archive/FileNames.h"
#include "archive/SaveArchive.h"
#include "archive/SaveSource.h"
#include "base/AsciiCase.h"
#include "base/MessageRoutine.h"
#include "resources/StringTable.h"

namespace {
// What an import keeps free on the card, as ImportSave counts it.
constexpr int64_t kKeptFree = 3;

// The clusters a save takes on the card at most: its archive's blocks (the title's files
// counted with every save, though written once), its save folder and each folder below it.
int64_t ClustersNeeded(const GatheredSave& save) {
    ArchiveReader reader;
    std::set<std::string> folders;
    if (reader.Open(save.archive)) {
        const std::string prefix = "UDATA/" + save.titleId + "/" + save.saveId + "/";
        // An archive that cannot be opened adds no folders, so the estimate falls back to the
        // blocks plus one.
        for (const ArchiveEntry& entry : reader.Entries()) {
            if (!StartsWithNoCase(entry.name, prefix))
                continue;
            const std::string rest = entry.name.substr(prefix.size());
            // Cuts the path at each slash, so parents count even without an entry of their own:
            // "a/b/c.dat" gives "a" and "a/b". With 10 blocks that makes 10 + 1 + 2 = 13 clusters.
            for (size_t slash = rest.find('/'); slash != std::string::npos; slash = rest.find('/', slash + 1)) {
                std::string folder = rest.substr(0, slash);
                // Lower case lets the set count "Data" and "data" as one folder.
                for (char& c : folder)
                    c = AsciiLower(c);
                folders.insert(folder);
            }
        }
    }
    return int64_t(save.description.blocks) + 1 + int64_t(folders.size());
}

// Which of the saves already on the card are to be overwritten.
std::vector<bool> ChooseOverwrites(const std::vector<const GatheredSave*>& existing, OverwriteAnswer answer) {
    // With Yes every flag starts true; with No or Ask all start false, so leaving early keeps the
    // saves on the card.
    std::vector<bool> overwrite(existing.size(), answer == OverwriteAnswer::Yes);
    if (answer != OverwriteAnswer::Ask || existing.empty())
        return overwrite;
    std::vector<std::string> labels;
    for (const GatheredSave* save : existing)
        labels.push_back(save->label);
    if (ShowMessage(ExistingSavesQuestion(labels), MessageButtons::YesNo) == MessageAnswer::Yes)
        return std::vector<bool>(existing.size(), true);
    // For a single save the first No is final: the size test comes first, so the second question
    // is not shown.
    if (existing.size() < 2 || ShowMessage(ChooseEachQuestion(int(existing.size())), MessageButtons::YesNo) !=
                                   MessageAnswer::Yes)
        return overwrite;
    for (size_t i = 0; i < existing.size(); ++i)
        overwrite[i] = ShowMessage(ExistingSavesQuestion({labels[i]}), MessageButtons::YesNo) == MessageAnswer::Yes;
    return overwrite;
}

// Replaces byte by byte, so "A/B" becomes "A_B" and the length stays. The cast keeps bytes from
// 0x80 up from comparing as negative and being replaced.
std::string FileStem(std::string name) {
    // Card names may hold what a PC file name must not.
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == '/' || c == 0x7F)
            c = '_';
    return name;
}
} // namespace

// An empty `save` asks for the title alone. On a FATX card a plain file of that name counts as
// present too.
bool CardService::HasFolder(std::string_view title, std::string_view save) {
    if (store_)
        return loaded_ && StoreHasFolder(title, save);
    FatXEntry udata, titleFolder, saveFolder;
    const FatXEntry* parent = nullptr;
    if (!loaded_ || !TitlesFolder(udata, parent, false) ||
        !card_->FindEntry(parent, &titleFolder, title, FatXFilesystem::AnyEntry))
        return false;
    return save.empty() || card_->FindEntry(&titleFolder, &saveFolder, save, FatXFilesystem::AnyEntry);
}

CardBatchResult ImportSaveSources(CardService& card, const std::vector<std::string>& sources, OverwriteAnswer answer,
                                  const CardProgressSink& progress) {
    CardBatchResult out;
    GatheredSaves gathered;
    gathered.Gather(sources, out.summary);
    const std::vector<GatheredSave>& saves = gathered.Saves();

    // These pointers also serve as the saves' identity in `kept` and in the search below, so
    // `gathered` must outlive them and stay unchanged.
    std::vector<const GatheredSave*> existing;
    for (const GatheredSave& save : saves)
        if (card.HasFolder(save.titleId, save.saveId))
            existing.push_back(&save);
    const std::vector<bool> overwrite = ChooseOverwrites(existing, answer);
    std::set<const GatheredSave*> kept;
    for (size_t i = 0; i < existing.size(); ++i)
        if (!overwrite[i])
            kept.insert(existing[i]);

    std::vector<const GatheredSave*> toWrite;
    int64_t need = 0;
    std::set<std::string> newTitles;
    for (const GatheredSave& save : saves) {
        if (kept.count(&save))
            continue;
        toWrite.push_back(&save);
        // An overwrite is counted in full, with no credit for the clusters its old copy holds.
        need += ClustersNeeded(save);
        std::string title = save.titleId;
        for (char& c : title)
            c = AsciiLower(c);
        // A missing title costs one cluster however many of its saves come. Two saves of 10 and 20
        // blocks without sub-folders, in one new title, need 11 + 21 + 1 = 33, so 36 clusters must
        // be free.
        if (!card.HasFolder(save.titleId))
            newTitles.insert(title);
    }
    need += int64_t(newTitles.size());
    // One save is checked by its import as it always was; a batch must fit as a whole, or
    // nothing of it is written.
    if (toWrite.size() > 1 && need > int64_t(card.Card().GetFreeClusterCount()) - kKeptFree) {
        out.result = CardResult::CardFull;
        return out;
    }
    out.summary.present += int(kept.size());

    for (size_t i = 0; i < toWrite.size(); ++i) {
        const GatheredSave& save = *toWrite[i];
        // Goes on rather than breaking off, so each save not yet written gets its own line in the
        // summary.
        if (card.ImportStopped()) {
            out.summary.Fail(save.label, "stopped");
            continue;
        }
        // The questions are already settled, so ImportSave is never passed Ask. A save not found
        // earlier goes in with No, which keeps it from overwriting a copy that has appeared since.
        const bool isExisting = std::find(existing.begin(), existing.end(), &save) != existing.end();
        CardProgressSink step;
        // Maps one save's progress into its share of the batch: halfway through the second of four
        // gives (1 + 0.5) / 4 = 0.375.
        if (progress)
            step = [&, i](float f) { progress((float(i) + f) / float(toWrite.size())); };
        ImportOutcome outcome;
        const CardResult result =
            card.ImportSave(save.archive, isExisting ? OverwriteAnswer::Yes : OverwriteAnswer::No, outcome, step);
        if (result == CardResult::Done)
            ++out.summary.copied, out.imported.push_back(outcome);
        else if (result == CardResult::NotConfirmed)
            ++out.summary.present; // it came onto the card meanwhile (twice in the batch)
        else
            out.summary.Fail(save.label, CardResultReason(result) +
                                             (outcome.backupKept.empty() ? "" : "; the old copy is in " + outcome.backupKept));
    }
    // Stopped saves report no steps, and an empty batch never enters the loop; this still brings
    // the progress to its end.
    if (progress)
        progress(1.0f);
    return out;
}

BatchSummary ExportSaves(CardService& card, const std::vector<CardSave>& saves, const std::string& folder,
                         std::vector<std::string>* written) {
    BatchSummary summary;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    for (const CardSave& save : saves) {
        const std::string label = SaveLabel(save.description.saveName, save.description.gameName);
        std::string archive;
        const CardResult result = card.ExportSave(save, archive);
        if (result != CardResult::Done) {
            summary.Fail(label, CardResultReason(result));
            continue;
        }
        const std::string stem = FileStem(FatXFilesystem::GetEntryName(&save.titleFolder) + "-" +
                                          FatXFilesystem::GetEntryName(&save.folder));
        const std::filesystem::path taken = MoveToFreeName(archive, folder, stem, ".zip");
        if (taken.empty()) {
            summary.Fail(label, "cannot write in " + folder);
            continue;
        }
        ++summary.copied;
        // Failed saves add no path, so the positions in `written` need not match those in `saves`.
        if (written)
            written->push_back(taken.string());
    }
    return summary;
}
