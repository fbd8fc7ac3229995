#include "app/Transfer.h"

#include <algorithm>
#include <filesystem>

#include "app/ActiveOperationCount.h"
#include "archive/ArchiveReader.h"
#include "archive/AtomicFile.h"
#include "archive/FileNames.h"
#include "archive/SaveArchive.h"
#include "base/MessageRoutine.h"
#include "card/MemcardPane.h"
#include "online/OnlinePane.h"
#include "pcdb/PcDatabasePane.h"
#include "resources/StringTable.h"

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
        if (!child.isFolder)
            continue;
        if (folders)
            return std::nullopt;
        folders.emplace(titles[0].name, child.name);
    }
    return folders;
}

std::string TransferDescription(const TransferRequest& request, const std::string& saveName) {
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
    return FormatString(StringId::TransferTip, what.c_str(), percent);
}

CardProgressSink Transfer::SinkOf(PaneKind place) const {
    return [progress = parts_.progress, place](float fraction) {
        if (progress)
            progress(place, fraction);
    };
}

void Transfer::Run(const TransferRequest& request) {
    ActiveOperationCount::Increment();
    auto indicator = [this](PaneKind place, bool active) {
        if (parts_.indicator)
            parts_.indicator(place, active);
    };
    indicator(request.source, true);
    indicator(request.destination, true);

    std::string path;
    std::string temporary;
    bool ok = true;
    if (request.fromFile) {
        path = request.path;
    } else if (request.source == PaneKind::Memcard) {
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
