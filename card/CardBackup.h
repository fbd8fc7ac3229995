#pragma once
// The whole card as an image file and back: every block of the card's device, whatever it holds.
// A backup is written beside its target, read back against the card, and only then renamed over
// the target; a restore refuses an image of another size and reads every written block back.
//
// Threads: the card's (its worker, or the tool's one thread).

#include <cstdint>
#include <string>

#include "card/CardService.h"

struct CardImageResult {
    bool ok = false;
    std::string error; // why not, when not ok
    uint64_t bytes = 0;
};

// Reads the card into `imagePath` (an existing file is replaced only by a verified copy).
CardImageResult BackupCardImage(FatXFilesystem& card, const std::string& imagePath,
                                const CardProgressSink& progress = {});
// Writes `imagePath` onto the card, which must be exactly as large. The card is unmounted first;
// read it again afterwards.
CardImageResult RestoreCardImage(FatXFilesystem& card, const std::string& imagePath,
                                 const CardProgressSink& progress = {});
