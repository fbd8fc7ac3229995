#pragma once
// The FATX file system of an Xbox memory unit, built on block operations that a derived
// class (the USB adapter) supplies.

#include <cstdint>

#include "usb/CBitMask128.h"

class FatXFilesystem {
public:
    FatXFilesystem() = default;
    virtual ~FatXFilesystem() = default;
    FatXFilesystem(const FatXFilesystem&) = delete;
    FatXFilesystem& operator=(const FatXFilesystem&) = delete;

    // Block device, supplied by the derived class. The base versions do nothing or report 0;
    // reading or writing through the base is a programming error.
    virtual void FlushWriteCache() {}
    virtual void BeginWriteCache() {}
    virtual uint32_t GetBlockSize() { return 0; }
    virtual uint32_t GetBlockCount() { return 0; }
    virtual int Open() { return 0; }
    virtual int Close() { return 0; }
    virtual CBitMask128* ReadData(uint32_t first, uint32_t count, uint8_t* destination);
    virtual CBitMask128* WriteData(uint32_t first, uint32_t count, const uint8_t* source);
};
