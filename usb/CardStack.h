#pragma once
// Builds the card stack over a chosen bus: the real adapter, or an emulated one over a card
// image (the command-line tool's --image, tests, benchmarks, demonstrations).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "usb/EmulatedAdapter.h"
#include "usb/ImageLock.h"
#include "usb/XBoxMemCardInterface.h"

struct CardStackOptions {
    uint32_t blockSize = 512;             // emulated adapter only
    std::optional<uint64_t> unplugAfter;  // emulated: pull the cable after this many transfers
    bool readOnly = false;                // an image is only read: its lock is shared
};

struct CardStack {
    std::unique_ptr<XBoxMemCardInterface> card;
    std::shared_ptr<EmulatedAdapter> adapter; // set when the stack runs over an image
    // Held over an image for as long as the stack is used: keep it as long as the card.
    std::shared_ptr<ImageLock> lock;
    std::string error;                        // why there is no card, when there is none

    explicit operator bool() const { return card != nullptr; }
};

// The stack over the emulated adapter for `image`, or over the real adapter without one.
// The device is not opened yet: mounting opens it. An image another program holds (another
// writer of ours, an emulator) gives no stack, and the error names the image.
CardStack OpenCardStack(const std::optional<std::string>& image, const CardStackOptions& options = {});
