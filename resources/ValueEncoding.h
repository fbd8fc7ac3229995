#pragma once
// Percent encoding of text values in the service's query strings and in description files.
// Bytes are handled one by one, whatever character set they encode.

#include <string>
#include <string_view>

// Keeps ASCII letters and digits; every other byte becomes "%" and two lower-case hex digits.
std::string EncodeQueryValue(std::string_view text);

// "+" becomes a blank, "%" and two hex digits become that byte. A malformed escape gives the
// value of its leading hex digits (0 when there are none) and never reads past the text.
std::string DecodeReplyValue(std::string_view text);
