#pragma once
// The whole card as an image file and back: every block of the card's device, whatever it holds.
// A backup is written beside its target, read back against the card, and only then renamed over
// the target; a restore refuses an image of another size and reads every written block back.
//
// Threads: the card's (its worker, or the tool's one thread).

#include <cstdint>
#include <optional>
#include <string>

#include "card/CardService.h"

// Reads the card into `imagePath` (an existing file is replaced only by a verified copy).
CardImageResult BackupCardImage(FatXFilesystem& card, const std::string& imagePath,
                                const CardProgressSink& progress = {});
// Writes `imagePath` (a FATX volume) onto the card, which must be exactly as large. The card is
// unmounted first; read it again afterwards. With a journal folder, a note of the restore is
// kept there while it writes (with `rollbackImage`, the card as it was), and the card's header
// is made invalid first and written last: a cut leaves the card as it was, or with no valid
// header and the note, which FinishCutRestore takes up.
CardImageResult RestoreCardImage(FatXFilesystem& card, const std::string& imagePath,
                                 const CardProgressSink& progress = {}, const std::string& journalFolder = {},
                                 const std::string& rollbackImage = {});
// Why an image cannot be restored onto the card (of another size, no FATX volume, unreadable);
// empty when it can.
std::string RestoreRefusal(FatXFilesystem& card, const std::string& imagePath);
// The volume serial in the device's first block, when it carries the FATX signature (or,
// with `withoutSignature`, whatever it carries there).
std::optional<uint32_t> HeaderSerial(BlockDevice& device, bool withoutSignature = false);
// A restore noted in `journalFolder` whose header was never written: written again from its
// image when that is unchanged, else the card put back as it was. The line to tell the user
// (empty: nothing was waiting).
std::string FinishCutRestore(FatXFilesystem& card, const std::string& journalFolder);
// True when the card shows a restore cut off (its header made invalid, the restore noted): it
// is no card to format, the next writing open finishes it.
bool RestoreCutOff(BlockDevice& device, const std::string& journalFolder);
