#pragma once
// The program's numbered texts. Every user-visible message is addressed by its number here.
// Texts are 8-bit; on Linux they are UTF-8 (see resources/TextEncoding.h).

#include <string>

#include "base/MessageRoutine.h"

// Names for the numbers, so that callers need not repeat bare ids.
namespace StringId {
constexpr int AppTitle = 130;              // "Pendrel for Xbox"
constexpr int UsbNotConfigured = 132;
constexpr int UsbFailedToEnumerate = 133;
constexpr int ConfirmFormatCard = 134;
constexpr int ConfirmDeleteGame = 135;
constexpr int TipExit = 1005;
constexpr int TipHide = 1006;
constexpr int TipSettings = 1007;
constexpr int TipWebsite = 1008;
constexpr int DefaultCardName = 1012;      // "Memcard"
constexpr int ClickOfficial = 1013;
constexpr int ClickCommunity = 1014;
constexpr int CardFull = 1027;
constexpr int ConfirmOverwriteSave = 1028;
constexpr int ErrorWritingSave = 1029;
constexpr int ErrorFindingRecord = 1030;
constexpr int ErrorOpeningOutput = 1031;
constexpr int InvalidConnectionType = 1032;
constexpr int DownloadFailed = 1033;
constexpr int CannotConnect = 1034;
constexpr int NotValidSave = 1035;
constexpr int ServerError = 1036;          // "%s": the server's text
constexpr int SaveExists = 1037;
constexpr int ConfirmDeleteAllSaves = 1038;
constexpr int ConfirmDeleteSave = 1039;
constexpr int OneOperationRunning = 1040;  // "%d"
constexpr int OperationsRunning = 1041;    // "%d"
constexpr int CannotOpenDatabase = 1049;
constexpr int UploadFailed = 1050;
constexpr int ErrorWritingDatabase = 1051;
constexpr int ErrorReadingCard = 1052;
constexpr int RegisterFirst = 1053;
constexpr int UnknownDate = 1055;
constexpr int TipSubmitSaveName = 1065;
constexpr int TipSubmitComments = 1066;
constexpr int TipSubmitOk = 1067;
constexpr int TipSubmitCancel = 1068;
constexpr int TipDetailsSaveName = 1069;
constexpr int TipDetailsComments = 1070;
constexpr int TipDetailsOk = 1071;
constexpr int TipDetailsCancel = 1072;
constexpr int Version = 1073;              // "%d.%2.2d" and "%s": major, minor, build date
constexpr int DeviceSize = 1074;           // "%d"
constexpr int SpaceFree = 1075;            // "%d"
// The card image commands, the transfers and the online service.
constexpr int RestoreCardQuestion = 1300;  // "%s": the image
constexpr int CardRestored = 1301;         // "%s": the image
constexpr int StopTransferAndClose = 1302;
constexpr int ServiceUnreachable = 1303;   // "%s": what could not be reached, and why
constexpr int ConfigUnreadable = 1304;     // "%s": the configuration address
constexpr int ConfigAddressUnset = 1305;
constexpr int TransferToCard = 1306;       // "%s": the save
constexpr int TransferToDatabase = 1307;   // "%s": the save
constexpr int TransferToOnline = 1308;     // "%s": the save
constexpr int TransferToFile = 1309;       // "%s": the save, "%s": the file
constexpr int TransferTip = 1310;          // "%s": what runs, "%d": percent done
constexpr int TransferCardToDatabase = 1311;
// Why an archive or a folder yields no saves (after NotValidSave, on a line of its own).
constexpr int NoSavesFound = 1400;
constexpr int NameTooLong = 1401;          // "%s": the entry
constexpr int TwoUdataFolders = 1402;      // "%s": "A and B"
constexpr int EntryUnreadable = 1403;      // "%s": the entry
constexpr int NameLeavesFolder = 1404;     // "%s": the entry
constexpr int FolderTooLarge = 1405;       // "%d" files, "%s" the folder
// Why a card's lost clusters are not freed.
constexpr int LostLookLikeSaves = 1450;
} // namespace StringId

// The text of string `id`; an empty string for a number the table does not hold.
const std::string& GetString(int id);
// Whether the table holds string `id`.
bool HasString(int id);
// printf-style formatting of a string-table text. Pass user text only as an argument
// (a "%s"), never as part of the format.
std::string FormatString(int id, ...);

// ShowMessage for a numbered text.
MessageAnswer ShowMessage(int stringId, MessageButtons buttons = MessageButtons::Ok);
