#pragma once
// Where the Settings dialog's fields sit: the dialog places its controls by this table and the
// skin's drawing tool paints the labels and field sockets of its background (picture 280) by it.

namespace SettingsControl {
constexpr int FriendlyName = 1101, Email = 1102, Username = 1103, Password = 1104, Region = 1105,
              DatabaseFolder = 1106, BrowseFolder = 1107, CardImage = 1108, BrowseImage = 1109, ConfigUrl = 1110,
              KeyringNote = 1111, VersionLine = 1112, Ok = 1113, Cancel = 1114, CodePage = 1115,
              Scale = 1116;
} // namespace SettingsControl

namespace SettingsLayout {
constexpr int kWidth = 398, kHeight = 410;
constexpr int kHeader = 48;
struct Row {
    const char* label;
    int controlId;
    int x, y, w, h;
    int browseId; // a "..." button at the end of the row, or 0
};
constexpr int kBrowseWidth = 30, kBrowseHeight = 20;
constexpr Row kRows[] = {
    {"Your name", SettingsControl::FriendlyName, 118, 62, 255, 18, 0},
    {"E-mail", SettingsControl::Email, 118, 88, 255, 18, 0},
    {"User name", SettingsControl::Username, 118, 114, 255, 18, 0},
    {"Password", SettingsControl::Password, 118, 140, 255, 18, 0},
    {"Region", SettingsControl::Region, 118, 166, 120, 18, 0},
    {"Code page", SettingsControl::CodePage, 118, 192, 60, 18, 0},
    {"Scale %", SettingsControl::Scale, 313, 192, 60, 18, 0}, // beside the code page
    {"PC database", SettingsControl::DatabaseFolder, 118, 218, 219, 18, SettingsControl::BrowseFolder},
    {"Card image", SettingsControl::CardImage, 118, 244, 219, 18, SettingsControl::BrowseImage},
    {"Config address", SettingsControl::ConfigUrl, 118, 270, 255, 18, 0},
};
// The keyring note and the version line: plain text on the background.
constexpr int kNoteX = 24, kNoteY = 298, kNoteW = 350, kNoteH = 44;
constexpr int kVersionY = 346, kVersionH = 16;
constexpr int kButtonTop = 374; // OK at 97, Cancel at 198, as in the save dialogs
} // namespace SettingsLayout
