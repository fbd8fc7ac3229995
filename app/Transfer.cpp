#include "app/Transfer.h"

#include "app/ActiveOperationCount.h"
#include "archive/FileNames.h"
#include "card/MemcardPane.h"
#include "online/OnlinePane.h"
#include "pcdb/PcDatabasePane.h"

CardProgressSink Transfer::SinkOf(PaneKind place) const {
    return [progress = parts_.progress, place](float fraction) {
        if (progress)
            progress(place, fraction);
    };
}

void Transfer::Run(const TransferRequest& request) {
    ActiveOperationCount::Increment();
    auto indicator = [this](PaneKind place, bool active, float fraction) {
        if (parts_.indicator)
            parts_.indicator(place, active, fraction);
    };
    indicator(request.source, true, 0.0f);
    indicator(request.destination, true, 0.0f);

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

    if (ok) {
        SinkOf(request.source)(1.0f);
        switch (request.destination) {
        case PaneKind::Memcard: {
            CardResult result = CardResult::NoCard;
            auto outcome = std::make_shared<ImportOutcome>();
            parts_.card->Worker().Run([&](CardService& service) {
                result = service.ImportSave(path, OverwriteAnswer::Ask, *outcome, SinkOf(PaneKind::Memcard));
            });
            if (parts_.toCardPane)
                parts_.toCardPane([card = parts_.card, result, outcome] { card->ApplyImport(result, *outcome); });
            ReportCardResult(result);
            break;
        }
        case PaneKind::PcDatabase: parts_.pcDatabase->ImportArchive(path); break;
        case PaneKind::Online:
            if (parts_.showCommunity)
                parts_.showCommunity();
            parts_.community->Upload(path, SinkOf(PaneKind::Online));
            break;
        default: break;
        }
    }
    // Also after a failed export or download that got as far as making its file.
    if (!temporary.empty())
        RemoveFile(temporary);

    indicator(request.source, false, 1.0f);
    indicator(request.destination, false, 1.0f);
    ActiveOperationCount::Decrement();
}
