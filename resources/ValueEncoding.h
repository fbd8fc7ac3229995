#pragma once
// Percent encoding of text values in the service's query strings and in description files. The
// encoded bytes are the 8-bit code page's (resources/CodePage.h), as the Windows program sends.

#include <string>
#include <string_view>

// Keeps ASCII letters and digits; every other byte becomes "%" and two lower-case hex digits.
std::string PercentEncodeBytes(std::string_view bytes);
// "+" becomes a blank, "%" and two hex digits become that byte. A malformed escape gives the
// value of its leading hex digits (0 when there are none) and never reads past the text.
std::string PercentDecodeBytes(std::string_view text);

// UTF-8 text to the code page (unmappable characters as "?"), then percent-encoded.
std::string EncodeQueryValue(std::string_view text);
// Percent-decoded, then from the code page to UTF-8.
std::string DecodeReplyValue(std::string_view text);
