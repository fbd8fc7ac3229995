#include "fatx/FatXFilesystem.h"

#include <cassert>

namespace {
CBitMask128& BaseFailure() {
    thread_local CBitMask128 mask(true);
    return mask;
}
} // namespace

CBitMask128* FatXFilesystem::ReadData(uint32_t, uint32_t, uint8_t*) {
    assert(0 && "Base Function cannot be called");
    return &BaseFailure();
}

CBitMask128* FatXFilesystem::WriteData(uint32_t, uint32_t, const uint8_t*) {
    assert(0 && "Base Function cannot be called");
    return &BaseFailure();
}
