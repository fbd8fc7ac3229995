#pragma once
// A picture as a PNG file's bytes: 8-bit RGBA, every row unfiltered, zlib-compressed.

#include <string>

#include "picture/Xpr0Picture.h"

// Empty for a picture without texels or whose texels do not match its size.
std::string EncodePng(const Picture& picture);
