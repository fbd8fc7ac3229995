#pragma once
// The program's panes as the places a transfer goes between (a file dropped from outside is the
// fourth). The numbers are those the main window has always given them.

enum class PaneKind : int { Memcard = 0, PcDatabase = 1, Online = 2, File = 3 };
