// Runs inside the test guest against the kernel's mass-storage gadget:
//   pendrel-adapter-probe open    opens the adapter over libusb and prints what READ CAPACITY gave
//   pendrel-adapter-probe watch   prints "watching", then every adapter event; ends after the
//                                 adapter left and arrived again, opening it once more
// Exit status 0 when the adapter answered (and, for watch, both events came in time).
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "usb/LibusbBus.h"
#include "usb/XBoxMemCardInterface.h"

namespace {
int OpenAndRead() {
    XBoxMemCardInterface card(LibusbBus::Shared());
    const int opened = card.Open();
    std::printf("open=%d blocks=%u block_size=%u tag=%u failed=%d\n", opened, card.GetBlockCount(),
                card.GetBlockSize(), card.CommandTag(), card.HasFailed() ? 1 : 0);
    if (opened != 1)
        return 1;
    // One block-read through the whole pipe, to see the data phase work after the first contact.
    std::vector<uint8_t> block(card.GetBlockSize());
    const bool read = !card.ReadData(0, 1, block.data())->Failed();
    std::printf("read0=%d head=%.4s\n", read ? 1 : 0, reinterpret_cast<const char*>(block.data()));
    return read ? 0 : 1;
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
    std::fprintf(stderr, "usage: pendrel-adapter-probe open|watch\n");
    return 2;
}
