#pragma once
// Where the Recently removed dialog's parts sit: the dialog places its controls by these numbers
// and the skin's drawing tool paints the sockets of its background (picture 290) by them.

namespace RecentlyRemovedLayout {
constexpr int kWidth = 600, kHeight = 432;
constexpr int kHeader = 48;
// The list (a tree of one level over picture 291) and its scroll bar (the panes' 298 high).
constexpr int kListX = 20, kListY = 60, kListW = 540, kListH = 298;
constexpr int kBarX = kListX + kListW + 9, kBarY = kListY + 2;
// The line that says how much is kept.
constexpr int kNoteX = 24, kNoteY = 366, kNoteW = 552, kNoteH = 16;
// Put back at 194, Close at 306.
constexpr int kButtonTop = 394, kPutBackX = 194, kCloseX = 306;
} // namespace RecentlyRemovedLayout
