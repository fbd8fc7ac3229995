#pragma once
// Builds the card stack, a FATX file system over the chosen block device: the real adapter, a
// card image file, the E: partition of an Xbox hard-disk image, or the emulated adapter over an image (tests, benchmarks, and the tool's
// --bus-stats and --unplug-after, which need its counters and faults). A new kind of device is
// chosen here; nothing above the file system changes for it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "fatx/FatXFilesystem.h"
#include "usb/EmulatedAdapter.h"
#include "usb/ImageLock.h"
#include "usb/UsbPipe.h"

struct CardStackOptions {
    uint32_t blockSize = 512;            // image files and the emulated adapter
    bool emulateAdapter = false;         // run an image through the emulated adapter
    std::optional<uint64_t> unplugAfter; // emulated: pull the cable after this many transfers
    bool readOnly = false;               // an image is only read: its lock is shared
    bool hardDisk = false;               // the image is an Xbox hard disk (raw or qcow2): its E:
};

struct CardStack {
    std::unique_ptr<FatXFilesystem> card;
    std::shared_ptr<EmulatedAdapter> adapter; // set when the stack runs over the emulated adapter
    std::shared_ptr<UsbBus> bus;              // the bus the card is on; none for an image file
    // Held over an image for as long as the stack is used: keep it as long as the card.
    std::shared_ptr<ImageLock> lock;
    std::string error;                        // why there is no card, when there is none

    explicit operator bool() const { return card != nullptr; }
};

// The stack over `image`, or over the real adapter without one. With unplugAfter or
// emulateAdapter the image runs through the emulated adapter. The device is not opened yet:
// mounting opens it. An image another program holds (another writer of ours, an emulator)
// gives no stack, and the error names the image; so does a disk image or a whole hard disk
// opened as a card image (hdd::NotACardImage). A hard disk's E: must hold a FATX volume.
CardStack OpenCardStack(const std::optional<std::string>& image, const CardStackOptions& options = {});

// The file system over the card behind `bus` (the real adapter's, or an emulated one), not
// opened yet: the stack OpenCardStack builds for an adapter.
std::unique_ptr<FatXFilesystem> OpenAdapterCard(std::shared_ptr<UsbBus> bus);
