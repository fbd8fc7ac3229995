/*
 * Keeps the numbered user-visible texts in one map and looks them up, formats them or passes them
 * on to be shown. Lookups go through the same map, which is filled on first use and not changed
 * afterwards, so a returned reference stays good while the program runs. A number that is not in
 * the map gives an empty text instead of an error. Some texts are printf formats, which ties their
 * placeholders to the arguments the callers pass.
 */
#include "resources/StringTable.h"

#include <cstdarg>
#include <cstdio>
#include <map>
#include <vector>

namespace {
// Texts are kept byte for byte as the program has always shown them (including "occured").
const std::map<int, std::string>& Table() {
    // A local static is built on the first call, so a lookup also works while other static objects
    // are still being set up. In a text meant for FormatString, the number, order and type of the
    // placeholders must match the callers' arguments, and a literal percent sign is doubled, as in
    // 1310. For 1073, the arguments 1 and 5 give "1.05", since "%2.2d" pads with a zero. An id
    // listed twice would keep just one of its texts, without a warning.
    static const std::map<int, std::string> table = {
        {130, "Pendrel for Xbox"},
        {132, "The USB Device could not be configured"},
        {133, "The USB Device failed to enumerate"},
        {134, "Are you sure you wish to format this card?"},
        {135, "Are you sure you wish to delete this game?"},
        // Tooltips of the main window's buttons, numbered by their control ids.
        {1005, "Exit Pendrel"},
        {1006, "Hide the window; Pendrel keeps running in the notification area"},
        {1007, "Show the version of Pendrel"},
        {1008, "Open the service's web site in your browser"},
        {1012, "Memcard"},
        {1013, "Click on the official button"},
        {1014, "Click on the community button"},
        {1027, "Not enough space on the memory card!"},
        {1028, "This gamesave already exists. Do you wish to overwrite it?"},
        {1029, "Error writing the save!"},
        {1030, "Error finding the record!"},
        {1031, "Error opening the output file!"},
        {1032, "Server requested an invalid connection type"},
        {1033, "Failed to download save!"},
        {1034, "Couldn't connect to server!"},
        {1035, "This is not a valid Xbox save"},
        {1036, "The server returned the following error:\r\n%s"},
        {1037, "This save already exists."},
        {1038, "Are you sure you wish to delete all saves for this game?"},
        {1039, "Are you sure you wish to delete this save?"},
        {1040, "There is currently %d active operation in progress"},
        {1041, "There are currently %d active operations in progress"},
        {1049, "Could not open the PC Database directory"},
        {1050, "Error uploading the gamesave file"},
        {1051, "Error writing to the PC Database"},
        {1052, "An error occured whilst reading the file from your memory card."},
        {1053, "To upload a save to the Marrowgate community you first need to register\r\n\r\n"
               "Go to 'Settings' and click 'New Registration'"},
        {1055, "Unknown date"},
        // Tooltips of the submission dialog.
        {1065, "The name of this save as it will appear on the Marrowgate web site"},
        {1066, "A more detailed description of this save, as it will appear on the Marrowgate web site"},
        {1067, "Submit this save to the Marrowgate community"},
        {1068, "Cancel the submission"},
        // Tooltips of the save details dialog.
        {1069, "The name of this save"},
        {1070, "A more detailed description of this save"},
        {1071, "Update the save with your changes"},
        {1072, "Discard any changes you have made"},
        {1073, "Version %d.%2.2d\r\nBuilt %s"},
        {1074, "Device Size: %d blocks\r\n"},
        {1075, "Space Free : %d blocks\r\n"},
        {1300, "Restore the card from the image %s?\r\nEvery save on the card is replaced by the saves of the image."},
        {1301, "The card is restored from %s and every block verified."},
        {1302, "Stop the transfer? Pendrel closes once the transfer has stopped."},
        {1303, "The online service could not be reached: %s. Check the configuration address in Settings."},
        {1304, "its configuration at %s could not be read"},
        {1305, "no configuration address is set"},
        {1306, "Copying \"%s\" to the memory card"},
        {1307, "Copying \"%s\" to the PC database"},
        {1308, "Uploading \"%s\" to the community list"},
        {1309, "Copying \"%s\" to %s"},
        {1310, "%s: %d %% done.\r\nClick here or press Escape to stop it."},
        {1311, "Copying the card's saves to the PC database"},
        {1400, "No UDATA folder and no title and save folders were found in it"},
        {1401, "This name is longer than 42 characters: %s"},
        {1402, "It holds two UDATA folders: %s"},
        {1403, "This entry cannot be read: %s"},
        {1404, "This name points outside its folder: %s"},
        {1405, "It holds more than %d files: %s"},
        {1450, "the lost clusters look like saves that the card's table or folders no longer reach: a repair "
               "would destroy them"},
    };
    return table;
}
} // namespace

const std::string& GetString(int id) {
    // Static because a reference to it is returned; a local string would be gone by the time the
    // caller read it. Number 131, for one, is not in the table and ends up here.
    static const std::string empty;
    auto it = Table().find(id);
    return it == Table().end() ? empty : it->second;
}

bool HasString(int id) {
    // Tells a number that is missing from one whose text is empty, which GetString's result
    // cannot.
    return Table().count(id) != 0;
}

// `id` is an int taken by value because va_start may not be given a reference parameter. The
// compiler cannot match the arguments to a format it finds at run time, so a std::string has to be
// passed as its c_str().
std::string FormatString(int id, ...) {
    const std::string& format = GetString(id);
    va_list args;
    va_start(args, id);
    va_list copy;
    // The text is formatted twice, once to measure and once to write. vsnprintf uses up the
    // argument list it is given, so the measuring pass gets a copy and `args` stays fresh for the
    // second.
    va_copy(copy, args);
    int size = std::vsnprintf(nullptr, 0, format.c_str(), copy);
    va_end(copy);
    std::string out;
    // Zero comes from an empty format, such as that of an unknown number, and a negative size from
    // a formatting error; both return an empty string.
    if (size > 0) {
        // The measured size leaves out the terminating zero that vsnprintf also writes. Text 1074
        // with 8 blocks measures 23 characters, so the buffer has 24 and 23 are kept.
        std::vector<char> buffer(size_t(size) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format.c_str(), args);
        out.assign(buffer.data(), size_t(size));
    }
    va_end(args);
    return out;
}

// GetString yields a string, so this calls the overload for text and not itself. The text is
// passed on unformatted: one with placeholders has to go through FormatString first, or "%s" would
// stay in it.
MessageAnswer ShowMessage(int stringId, MessageButtons buttons) { return ShowMessage(GetString(stringId), buttons); }
