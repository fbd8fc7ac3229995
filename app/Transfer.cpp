/*
 * Carries saves between the card, the PC database, the online lists and plain files. Run brings a
 * single save down to one archive path and hands that path to the destination. A request with a
 * batch goes to RunBatch, which gets a list of sources from BatchSources, may ask a question,
 * writes them and sums up the outcome. Both routes poll the same stop flag and report through
 * sinks made by SinkOf. Card results are read straight after Worker().Run returns, so that call
 * has to finish the job first.
 */
#include "app/Transfer.h"

#include <algorithm>
#include <filesystem>

#include "app/ActiveOperationCount.h"
#include "archive/ArchiveReader.h"
#include "archive/AtomicFile.h"
#include "archive/FileNames.h"
#include "archive/SaveArchive.h"
#include "archive/SaveSource.h"
#include "base/MessageRoutine.h"
#include "card/CardBatch.h"
#include "card/MemcardPane.h"
#include "online/OnlinePane.h"
#include "pcdb/PcDatabasePane.h"
#include "resources/StringTable.h"

// Accepts an archive only when UDATA holds exactly one entry, a folder, and that folder holds
// exactly one folder itself. UDATA/A/B gives the pair (A, B); a second folder beside B, or no
// folder there, gives nothing.
std::optional<std::pair<std::string, std::string>> ArchiveSaveFolders(const std::string& path) {
    ArchiveReader reader;
    if (!reader.Open(path))
        return std::nullopt;
    std::vector<ArchiveChild> titles, saves;
    if (SaveArchive::ListFolder(reader, "UDATA", titles) != 1 || !titles[0].isFolder)
        return std::nullopt;
    SaveArchive::ListFolder(reader, titles[0].fullPath, saves);
    std::optional<std::pair<std::string, std::string>> folders;
    for (const ArchiveChild& child : saves) {
        // Plain files next to the save folder are passed over, so they do not make the archive
        // ambiguous.
        if (!child.isFolder)
            continue;
        if (folders)
            return std::nullopt;
        folders.emplace(titles[0].name, child.name);
    }
    return folders;
}

// Takes the name from the first place that has one: the caller, the card save's description, the
// archive's own info, and last the file name in the path. The archive is opened only when the
// first two are empty, so passing a name saves a read.
std::string TransferDescription(const TransferRequest& request, const std::string& saveName) {
    if (request.batch) {
        // "Copying 3 saves to the memory card": a count, not a save's name.
        const size_t count = request.batch->Count();
        // A count of one is not printed as a number, because that one entry may be a folder or an
        // archive holding several saves.
        const std::string what = count == 1 ? "the dropped saves" : std::to_string(count) + " saves";
        switch (request.destination) {
        case PaneKind::Memcard: return "Copying " + what + " to the memory card";
        case PaneKind::PcDatabase: return "Copying " + what + " to the PC database";
        case PaneKind::File: return "Copying " + what + " to " + request.target;
        case PaneKind::Online: return {};
        }
    }
    std::string name = saveName;
    if (name.empty() && request.cardSave)
        name = request.cardSave->description.saveName;
    SaveDescription description;
    if (name.empty() && request.fromFile &&
        SaveArchive().ReadInfoAndClose(request.path, description) == ArchiveResult::Valid)
        name = description.saveName;
    if (name.empty())
        name = std::filesystem::path(request.path).filename().string();
    switch (request.destination) {
    case PaneKind::Memcard: return FormatString(StringId::TransferToCard, name.c_str());
    case PaneKind::PcDatabase: return FormatString(StringId::TransferToDatabase, name.c_str());
    case PaneKind::Online: return FormatString(StringId::TransferToOnline, name.c_str());
    case PaneKind::File: return FormatString(StringId::TransferToFile, name.c_str(), request.target.c_str());
    }
    return {};
}

std::string TransferTipText(const std::string& what, double fraction) {
    if (what.empty())
        return {};
    // Whole percents, rounded down: 100 only once it is done.
    const int percent = int(std::clamp(fraction, 0.0, 1.0) * 100.0);
    // The clamp keeps a fraction outside 0 to 1 from showing as less than 0 or more than 100
    // percent; 0.996 gives 99.
    return FormatString(StringId::TransferTip, what.c_str(), percent);
}

// Swaps refused characters for underscores, then drops trailing spaces and dots. The name Level 5:
// "End". becomes Level 5_ _End_.zip, and a name with nothing left becomes save.zip. The result
// ends in .zip in every case, which RunBatch relies on when it cuts the last four characters off.
std::string ExportFileName(const std::string& saveName) {
    constexpr std::string_view kRefused = "/\\:*?\"<>|";
    std::string name;
    // The cast matters where char is signed: bytes of 0x80 and above would be negative, count as
    // control characters and turn non-ASCII names into underscores.
    for (const char c : saveName)
        name += static_cast<unsigned char>(c) < 0x20 || kRefused.find(c) != std::string_view::npos ? '_' : c;
    while (!name.empty() && (name.back() == ' ' || name.back() == '.'))
        name.pop_back();
    return (name.empty() ? std::string("save") : name) + ".zip";
}

// The sink holds its own copy of the progress function and does not refer to this object. Without
// a progress function it does nothing, so callers need not check.
CardProgressSink Transfer::SinkOf(PaneKind place) const {
    return [progress = parts_.progress, place](float fraction) {
        if (progress)
            progress(place, fraction);
    };
}

// Files of the batch are passed on as they are; card and online saves first become temporary
// archives. One that fails is noted in the summary and the loop goes on, so the returned list can
// be shorter than the batch, or empty.
std::vector<std::string> Transfer::BatchSources(const TransferRequest& request, std::vector<std::string>& temporary,
                                                BatchSummary& summary) {
    const TransferBatch& batch = *request.batch;
    std::vector<std::string> sources = batch.files;
    const auto stopped = [this] { return parts_.stop && parts_.stop->load(); };
    const size_t count = batch.cardSaves.size() + batch.onlineSaves.size();
    size_t done = 0;
    // Spreads one progress bar over all saves to be read: with four saves, one done and the second
    // half way, it shows (1 + 0.5) / 4 = 0.375. Files in the batch have no share in it.
    const auto step = [&](float f) { SinkOf(request.source)((float(done) + f) / float(std::max<size_t>(count, 1))); };
    for (const CardSave& save : batch.cardSaves) {
        const std::string label = SaveLabel(save.description.saveName, save.description.gameName);
        std::string path;
        CardResult result = CardResult::NoCard;
        // After a stop the loop still walks the remaining saves without exporting them, so that
        // each is listed as stopped in the summary.
        if (!stopped())
            parts_.card->Worker().Run([&](CardService& service) { result = service.ExportSave(save, path, step); });
        // Noted before the result is looked at: a failed export may have made its file already,
        // and that has to be removed too.
        if (!path.empty())
            temporary.push_back(path);
        if (result == CardResult::Done)
            sources.push_back(path);
        else
            summary.Fail(label, stopped() ? "stopped" : CardResultReason(result));
        ++done;
    }
    for (const TransferBatch::OnlineSave& save : batch.onlineSaves) {
        std::string path;
        const bool ok = !stopped() && parts_.online->DownloadSave(save.id, path, step);
        if (!path.empty())
            temporary.push_back(path);
        if (ok)
            sources.push_back(path);
        else
            summary.Fail(save.label, stopped() ? "stopped" : "not downloaded");
        ++done;
    }
    return sources;
}

// Reads the sources, asks if the batch wants it, writes, then shows one summary. The flag go turns
// false when there is nothing to write, the user declines or the card is full; the temporary files
// are removed in all of these cases.
void Transfer::RunBatch(const TransferRequest& request) {
    BatchSummary summary;
    std::vector<std::string> temporary;
    const auto stopped = [this] { return parts_.stop && parts_.stop->load(); };
    // An export from the card to a folder needs no archive between.
    if (request.destination == PaneKind::File && request.source == PaneKind::Memcard) {
        parts_.card->Worker().Run([&](CardService& service) {
            summary = ExportSaves(service, request.batch->cardSaves, request.target);
        });
        ShowMessage(BatchSummaryText(summary) + "\r\n" + request.target, MessageButtons::Ok);
        return;
    }
    std::vector<std::string> sources = BatchSources(request, temporary, summary);
    SinkOf(request.source)(1.0f);
    // Dropped from outside: say what was found before anything is written.
    bool go = !stopped() && !sources.empty();
    if (go && request.batch->confirm) {
        std::vector<SaveSource> read;
        std::vector<std::string> labels, ignored;
        for (const std::string& path : sources) {
            read.push_back(ReadSaveSource(path));
            ignored.insert(ignored.end(), read.back().ignored.begin(), read.back().ignored.end());
        }
        // Gathering gives the labels for the question. What it refuses is kept apart from the
        // summary and shown only when no save was found and no source names a cause.
        GatheredSaves found;
        BatchSummary refused;
        found.Gather(sources, refused);
        for (const GatheredSave& save : found.Saves())
            labels.push_back(save.label);
        if (labels.empty()) {
            // Nothing to take: the cause, as the tool gives it.
            std::string text;
            for (const SaveSource& source : read)
                if (source.refusal != SaveSourceRefusal::None)
                    text += (text.empty() ? "" : "\r\n") + SaveSourceRefusalText(source);
            ShowMessage(text.empty() ? BatchSummaryText(refused) : text, MessageButtons::Ok);
            go = false;
        } else {
            go = ShowMessage(ImportSavesQuestion(labels, ignored), MessageButtons::YesNo) == MessageAnswer::Yes;
        }
    }
    if (go) {
        switch (request.destination) {
        case PaneKind::Memcard: {
            CardBatchResult result;
            parts_.card->Worker().Run([&](CardService& service) {
                // The service outlives this job, so the stop flag is lent for the import and taken
                // back before the job ends; otherwise a later job would still see this transfer's
                // flag.
                service.SetImportStop(parts_.stop);
                result = ImportSaveSources(service, sources, request.overwrite, SinkOf(PaneKind::Memcard));
                service.SetImportStop(nullptr);
            });
            if (parts_.toCardPane)
                parts_.toCardPane([card = parts_.card, imported = result.imported] {
                    for (const ImportOutcome& outcome : imported)
                        card->ApplyImport(CardResult::Done, outcome);
                });
            if (result.result == CardResult::CardFull) {
                ShowMessage(GetString(StringId::CardFull) + "\r\n" + "There is no room for all of these saves: none was copied.",
                            MessageButtons::Ok);
                // The full card has just been reported, so the closing summary is left out unless
                // some saves failed earlier, while being read.
                go = false;
            } else {
                // Added rather than assigned: the summary may already hold failures from
                // BatchSources.
                summary.copied += result.summary.copied;
                summary.present += result.summary.present;
                summary.failed += result.summary.failed;
                summary.failures.insert(summary.failures.end(), result.summary.failures.begin(), result.summary.failures.end());
            }
            break;
        }
        case PaneKind::PcDatabase: {
            const BatchSummary result = parts_.pcDatabase->ImportSources(sources);
            summary.copied += result.copied;
            summary.present += result.present;
            summary.failed += result.failed;
            summary.failures.insert(summary.failures.end(), result.failures.begin(), result.failures.end());
            break;
        }
        case PaneKind::File:
            // Archives of the PC database into a folder: one each, never over a file there.
            for (const std::string& path : sources) {
                SaveDescription description;
                SaveArchive().ReadInfoAndClose(path, description);
                const std::string label = SaveLabel(description.saveName, description.gameName);
                const std::string name = ExportFileName(description.saveName);
                // The archive is copied to a temporary file first and gets its name in the folder
                // only once complete. A source that cannot be copied is noted, and the next one is
                // tried.
                const std::string part = CreateTempFilePath();
                if (part.empty() || !CopyFileAtomically(path, part)) {
                    RemoveFile(part);
                    summary.Fail(label, "cannot be read");
                    continue;
                }
                // Stem and extension go in separately, so the .zip is cut off again: "Level 5.zip"
                // is passed as "Level 5" and ".zip". An empty result means the move failed.
                if (MoveToFreeName(part, request.target, name.substr(0, name.size() - 4), ".zip").empty())
                    summary.Fail(label, "cannot write in " + request.target);
                else
                    ++summary.copied;
            }
            break;
        case PaneKind::Online: break; // uploads go one at a time
        }
    }
    // Declining the question with no failures so far ends silently; failures from the reading are
    // told even if nothing was written.
    if (go || summary.failed)
        ShowMessage(BatchSummaryText(summary) + (request.destination == PaneKind::File ? "\r\n" + request.target : ""),
                    MessageButtons::Ok);
    // Must come after the writing, which reads these files. Paths from the batch's own file list
    // are not in here, so the user's files stay.
    for (const std::string& path : temporary)
        RemoveFile(path);
}

// The operation count and both indicators are raised here and lowered by hand at both ends, the
// batch's early return and the last lines. A new return in between has to lower them too, or the
// panes stay busy.
void Transfer::Run(const TransferRequest& request) {
    ActiveOperationCount::Increment();
    auto indicator = [this](PaneKind place, bool active) {
        if (parts_.indicator)
            parts_.indicator(place, active);
    };
    indicator(request.source, true);
    indicator(request.destination, true);
    if (request.batch) {
        RunBatch(request);
        indicator(request.source, false);
        indicator(request.destination, false);
        ActiveOperationCount::Decrement();
        return;
    }

    std::string path;
    std::string temporary;
    bool ok = true;
    if (request.fromFile) {
        // The temporary path stays empty here, which keeps the clean-up from deleting a file that
        // belongs to the user or the database.
        path = request.path;
    } else if (request.source == PaneKind::Memcard) {
        // This value stands, and is reported, when the request carries no card save.
        CardResult result = CardResult::NoCard;
        if (request.cardSave)
            parts_.card->Worker().Run([&](CardService& service) {
                result = service.ExportSave(*request.cardSave, path, SinkOf(PaneKind::Memcard));
            });
        ReportCardResult(result);
        ok = result == CardResult::Done;
        temporary = path;
    } else if (request.source == PaneKind::Online) {
        ok = parts_.online->Download(path, SinkOf(PaneKind::Online));
        temporary = path;
    } else {
        // A source other than the card or the online list can only be read through a file; without
        // one nothing is written.
        ok = false;
    }

    // Stopped after the save was read: nothing is written anywhere.
    const auto stopped = [this] { return parts_.stop && parts_.stop->load(); };
    if (ok && stopped())
        ok = false;
    if (ok) {
        SinkOf(request.source)(1.0f);
        switch (request.destination) {
        case PaneKind::Memcard: {
            CardResult result = CardResult::NoCard;
            // Shared because the job fills it, the hand-over may read it later on another thread,
            // and the report below reads it as well.
            auto outcome = std::make_shared<ImportOutcome>();
            parts_.card->Worker().Run([&](CardService& service) {
                service.SetImportStop(parts_.stop);
                result = service.ImportSave(path, request.overwrite, *outcome, SinkOf(PaneKind::Memcard));
                service.SetImportStop(nullptr);
            });
            if (parts_.toCardPane)
                parts_.toCardPane([card = parts_.card, result, outcome] { card->ApplyImport(result, *outcome); });
            // A stop the user asked for is no failure to tell (a backup kept is still said).
            if (!(result == CardResult::WriteFailed && stopped() && outcome->backupKept.empty()))
                ReportCardResult(result, outcome->backupKept);
            break;
        }
        case PaneKind::PcDatabase: parts_.pcDatabase->ImportArchive(path); break;
        case PaneKind::Online:
            if (parts_.showCommunity)
                parts_.showCommunity();
            // Uploads go through the community pane even if another online pane was shown when the
            // transfer began.
            parts_.community->Upload(path, SinkOf(PaneKind::Online));
            break;
        case PaneKind::File:
            if (!CopyFileAtomically(path, request.target))
                ShowMessage("The save could not be written to " + request.target + ".", MessageButtons::Ok);
            break;
        }
    }
    // Also after a failed export or download that got as far as making its file.
    if (!temporary.empty())
        RemoveFile(temporary);

    indicator(request.source, false);
    indicator(request.destination, false);
    ActiveOperationCount::Decrement();
}
