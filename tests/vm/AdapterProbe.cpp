// Runs inside the test guest against the kernel's mass-storage gadget:
//   pendrel-adapter-probe open     opens the adapter over libusb and prints what READ CAPACITY gave
//   pendrel-adapter-probe abandon  starts a read and leaves in the middle of it
//   pendrel-adapter-probe pull     reads until the adapter is pulled out, then reports the codes
//   pendrel-adapter-probe pull-write  the same with writes
//   pendrel-adapter-probe hold     keeps the adapter open, reading, until /tmp/release exists
//   pendrel-adapter-probe watch    prints "watching", then every adapter event; ends after the
//                                  adapter left and arrived again, opening it once more
// Exit status 0 when the adapter answered (and, for watch, both events came in time).
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "usb/LibusbBus.h"
#include "usb/XBoxMemCardInterface.h"

namespace {
// The error code of a failed mask, 0 for success.
int CodeOf(const CBitMask128& mask) {
    for (unsigned bit = 1; mask.Failed() && bit < 128; ++bit)
        if (mask.GetBit(bit))
            return static_cast<int>(bit);
    return 0;
}

int OpenAndRead() {
    XBoxMemCardInterface card(LibusbBus::Shared());
    const int opened = card.Open();
    std::printf("open=%d blocks=%u block_size=%u tag=%u failed=%d\n", opened, card.GetBlockCount(),
                card.GetBlockSize(), card.CommandTag(), card.HasFailed() ? 1 : 0);
    if (opened != 1)
        return 1;
    // One block-read through the whole pipe, to see the data phase work after the first contact.
    std::vector<uint8_t> block(card.GetBlockSize());
    const bool read = !card.ReadData(0, 1, block.data()).Failed();
    std::printf("read0=%d head=%.4s\n", read ? 1 : 0, reinterpret_cast<const char*>(block.data()));
    return read ? 0 : 1;
}

// Reads (or writes back what it read) over and over until the adapter is pulled (the guest
// unbinds the gadget once "reading" is printed): the operation in flight must fail as a lost
// transfer and every later one at once, with the code for having failed before.
int Pull(bool write) {
    XBoxMemCardInterface card(LibusbBus::Shared());
    if (card.Open() != 1) {
        std::printf("open failed\n");
        return 1;
    }
    std::vector<uint8_t> data(32 * card.GetBlockSize());
    // The blocks the writes put back are the card's own, so a write cut short changes nothing.
    if (card.ReadData(64, 32, data.data()).Failed()) {
        std::printf("first read failed\n");
        return 1;
    }
    std::printf("reading\n");
    std::fflush(stdout);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int code = 0;
    while (code == 0 && std::chrono::steady_clock::now() < until)
        code = CodeOf(write ? card.WriteData(64, 32, data.data()).Mask() : card.ReadData(64, 32, data.data()).Mask());
    const int after = CodeOf(write ? card.WriteData(64, 1, data.data()).Mask() : card.ReadData(64, 1, data.data()).Mask());
    std::printf("pulled: %s failed with code %d, then %d; block count %u\n", write ? "write" : "read", code, after,
                card.GetBlockCount());
    const bool lost = code == CardError::SendFailed || code == CardError::ReceiveFailed;
    const int before = write ? CardError::FailedToEnumerate : CardError::FailedBefore;
    return lost && after == before && card.GetBlockCount() == 0 ? 0 : 1;
}

// Holds the adapter open and reads until /tmp/release appears (the guest runs a second program
// meanwhile): none of the reads may fail.
int Hold() {
    XBoxMemCardInterface card(LibusbBus::Shared());
    if (card.Open() != 1) {
        std::printf("open failed\n");
        return 1;
    }
    std::printf("holding\n");
    std::fflush(stdout);
    std::vector<uint8_t> data(32 * card.GetBlockSize());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int reads = 0;
    int failures = 0;
    while (std::chrono::steady_clock::now() < until) {
        if (FILE* release = std::fopen("/tmp/release", "r")) {
            std::fclose(release);
            break;
        }
        failures += card.ReadData(0, 32, data.data()).Failed();
        ++reads;
    }
    std::printf("held: %d reads, %d failed\n", reads, failures);
    return reads > 0 && failures == 0 ? 0 : 1;
}

// Starts a READ(10) of 32 KiB and leaves after its first 4 KiB, as a program that is killed
// in the middle of a transfer would: the rest of the data and the status stay in the device.
int Abandon() {
    std::shared_ptr<LibusbBus> bus = LibusbBus::Shared();
    const char* guid = AdapterIds::InterfaceClassGuid;
    std::optional<UsbIoDeviceList> list = bus->BuildDeviceList(guid);
    std::unique_ptr<UsbIoPipe> out = bus->CreatePipe();
    std::unique_ptr<UsbIoPipe> in = bus->CreatePipe();
    if (!list || out->Bind(0, AdapterIds::BulkOutEndpoint, *list, guid) != UsbStatus::Success ||
        in->Bind(0, AdapterIds::BulkInEndpoint, *list, guid) != UsbStatus::Success) {
        std::printf("no adapter\n");
        return 1;
    }
    constexpr uint32_t kBytes = 32768;
    std::array<uint8_t, 31> wrapper{0x55, 0x53, 0x42, 0x43, 0x07, 0, 0, 0};
    for (int i = 0; i < 4; ++i)
        wrapper[8 + i] = uint8_t(kBytes >> (8 * i));
    wrapper[12] = 0x80;
    wrapper[14] = 10;
    wrapper[15] = 0x28;                // READ(10) at block 0
    wrapper[22] = (kBytes / 512) >> 8; // blocks, big-endian
    wrapper[23] = (kBytes / 512) & 0xFF;
    uint32_t length = wrapper.size();
    if (out->BulkWrite(wrapper.data(), length, AdapterIds::BulkTimeoutMs) != UsbStatus::Success) {
        std::printf("command not sent\n");
        return 1;
    }
    std::vector<uint8_t> data(4096);
    length = static_cast<uint32_t>(data.size());
    const uint32_t status = in->BulkRead(data.data(), length, AdapterIds::BulkTimeoutMs);
    std::printf("abandoned a read after %u of %u bytes\n", status == UsbStatus::Success ? length : 0, kBytes);
    return status == UsbStatus::Success ? 0 : 1;
}

int Watch() {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<UsbDeviceEvent::Change> seen;
    auto watch = LibusbBus::Shared()->WatchDevices([&](const UsbDeviceEvent& e) {
        if (!e.isAdapter)
            return;
        std::lock_guard guard(lock);
        seen.push_back(e.change);
        std::printf("%s\n", e.change == UsbDeviceEvent::Arrived ? "arrived" : "left");
        std::fflush(stdout);
        changed.notify_all();
    });
    if (!watch->Active()) {
        std::printf("watch inactive\n");
        return 1;
    }
    std::printf("watching\n");
    std::fflush(stdout);
    std::unique_lock guard(lock);
    const bool both = changed.wait_for(guard, std::chrono::seconds(60), [&] {
        for (size_t i = 0; i + 1 < seen.size(); ++i)
            if (seen[i] == UsbDeviceEvent::Left && seen[i + 1] == UsbDeviceEvent::Arrived)
                return true;
        return false;
    });
    guard.unlock();
    watch.reset();
    if (!both) {
        std::printf("timed out\n");
        return 1;
    }
    return OpenAndRead();
}
} // namespace

int main(int argc, char** argv) {
    const std::string command = argc == 2 ? argv[1] : "";
    if (command == "open")
        return OpenAndRead();
    if (command == "watch")
        return Watch();
    if (command == "abandon")
        return Abandon();
    if (command == "hold")
        return Hold();
    if (command == "pull" || command == "pull-write")
        return Pull(command == "pull-write");
    std::fprintf(stderr, "usage: pendrel-adapter-probe open|watch|abandon|pull|pull-write|hold\n");
    return 2;
}
