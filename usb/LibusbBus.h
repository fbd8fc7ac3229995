#pragma once
// The real adapter through libusb-1.0. One bus serves the whole process.

#include <map>
#include <memory>
#include <mutex>

#include "usb/UsbPipe.h"

struct libusb_context;

class LibusbBus : public UsbBus, public std::enable_shared_from_this<LibusbBus> {
public:
    static std::shared_ptr<LibusbBus> Shared();
    ~LibusbBus() override;

    std::optional<UsbIoDeviceList> BuildDeviceList(const char* guid) override;
    std::unique_ptr<UsbIoPipe> CreatePipe() override;
    AdapterAccess ProbeAdapterAccess() override;
    // Hotplug through a thread of the bus; inactive when libusb cannot report changes.
    std::unique_ptr<UsbDeviceWatch> WatchDevices(UsbDeviceCallback callback) override;

    // False when libusb could not start (no USB support at all).
    bool Available() const { return context_ != nullptr; }

    struct OpenDevice;
    // The open handle of instance `id`, shared by every pipe of this process on it: a second
    // handle could not claim the interface the first one holds.
    uint32_t Acquire(uint64_t id, std::shared_ptr<OpenDevice>& device);

private:
    class Pipe;
    class Watch;
    LibusbBus();

    libusb_context* context_ = nullptr;
    std::mutex openLock_; // guards open_
    std::map<uint64_t, std::weak_ptr<OpenDevice>> open_;
};
