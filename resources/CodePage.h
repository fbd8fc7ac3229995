#pragma once
// 8-bit text in files and requests shared with the Windows program is in a Windows code page
// (its "ANSI" code page), whatever platform we run on. Inside the program text is UTF-8; these
// helpers convert at the boundaries. Thread-safe; conversion descriptors are kept per thread.

#include <string>
#include <string_view>

inline constexpr int kDefaultCodePage = 1252;

// Whether `codePage` is a single- or double-byte Windows code page we can convert (the system's
// converter knows it and it keeps ASCII as it is).
bool IsUsableCodePage(int codePage);

// The code page 8-bit text uses in this process; kDefaultCodePage until set. A code page that is
// not usable is not taken (returns false).
int TextCodePage();
bool SetTextCodePage(int codePage);

// UTF-8 text in the code page. A character the code page cannot hold becomes "?", as Windows
// does, and so does each byte that is not valid UTF-8. `lossy`, when given, tells whether any did.
std::string TextToCodePage(std::string_view text, int codePage, bool* lossy = nullptr);
std::string TextToCodePage(std::string_view text);

// Code-page bytes as UTF-8 text. A byte (or pair) the code page does not define becomes U+FFFD.
std::string CodePageToText(std::string_view bytes, int codePage);
std::string CodePageToText(std::string_view bytes);
