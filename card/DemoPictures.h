#pragma once
// The demo card's game and save pictures (resources/demo/*.xbx, drawn by tools/skinart),
// compiled in by file name.

#include <cstdint>
#include <span>
#include <string_view>

// Empty for a name that is not one of them.
std::span<const uint8_t> DemoPicture(std::string_view name);
