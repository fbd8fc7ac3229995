#pragma once
// Where the pictures are: a title folder's and a save folder's picture files, on a card and in a
// save archive alike.

inline constexpr const char* kTitlePictureFile = "titleimage.xbx";
inline constexpr const char* kSavePictureFile = "saveimage.xbx";
