#pragma once
// The program's numbered texts. Every user-visible message is addressed by its number here.

#include <string>

// The text of string `id`; an empty string for a number the table does not hold.
const std::string& GetString(int id);
// printf-style formatting of a string-table text.
std::string FormatString(int id, ...);
