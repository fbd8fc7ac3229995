#pragma once
// Where the pictures are: a title folder's and a save folder's picture files, on a card and in a
// save archive alike.

inline constexpr const char* kTitlePictureFile = "titleimage.xbx";
inline constexpr const char* kSavePictureFile = "saveimage.xbx";

// The panes show a picture file only up to this size: the console's are a few kilobytes, and a
// refresh over the adapter must not stall on a damaged entry that claims megabytes.
inline constexpr unsigned kMaxShownPictureFileBytes = 1u << 20;
