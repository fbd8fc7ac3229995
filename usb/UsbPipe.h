#pragma once
// The USB access layer under the adapter protocol: a list of present adapter instances and
// pipe objects, one per bulk endpoint, each with its own handle to the same instance.
// Two buses implement it: libusb (the real adapter, usb/LibusbBus.h) and a software adapter
// over a card image (usb/EmulatedAdapter.h).
//
// Every operation returns a 32-bit status: 0 is success, anything else an error code below.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace UsbStatus {
constexpr uint32_t Success = 0;
// Codes the adapter protocol relies on.
constexpr uint32_t AlreadyBound = 0xE0001008; // the instance is held by another process
constexpr uint32_t Timeout = 0xE000100C;      // a bulk request did not complete in time
// Our own codes.
constexpr uint32_t NoSuchInstance = 0xE0002001; // index past the list, or the device is gone
constexpr uint32_t AccessDenied = 0xE0002002;   // present, but this user may not open it
constexpr uint32_t NotOpen = 0xE0002003;
constexpr uint32_t NoSuchEndpoint = 0xE0002004;
constexpr uint32_t NotBound = 0xE0002005;
constexpr uint32_t Stalled = 0xE0002006;        // the device halted the endpoint
constexpr uint32_t TransferError = 0xE0002007;  // the bus lost the transfer
constexpr uint32_t DeviceRemoved = 0xE0002008;
constexpr uint32_t Overflow = 0xE0002009;       // the device sent more than was asked for
constexpr uint32_t InvalidParameter = 0xE000200A;
constexpr uint32_t BusUnavailable = 0xE000200B; // the USB library could not start
constexpr uint32_t ConfigurationFailed = 0xE000200C;
} // namespace UsbStatus

// Identity of the adapter.
namespace AdapterIds {
constexpr uint16_t VendorId = 0x05fd;
constexpr uint16_t ProductId = 0x9001;
// The interface class under which the Windows driver exposes the adapter; Linux has no such
// class, the buses match vendor and product instead.
constexpr const char* InterfaceClassGuid = "{4FF7D915-1C22-4C63-8378-C711DDF8FD19}";
constexpr const char* HardwareId = "USB\\Vid_05fd&Pid_9001&Rev_0100";
constexpr uint8_t BulkOutEndpoint = 0x02;
constexpr uint8_t BulkOutEndpointAlternative = 0x01;
constexpr uint8_t BulkInEndpoint = 0x81;
constexpr uint8_t BulkInEndpointAlternative = 0x82;
constexpr uint32_t BulkTimeoutMs = 5000;
constexpr uint32_t MaximumTransferSize = 4096;
} // namespace AdapterIds

// The present instances of the adapter when the list was built. The ids mean something only
// to the bus that built the list.
struct UsbIoDeviceList {
    std::vector<uint64_t> instances;
};

// Set configuration: configuration index, one interface with its settings.
struct UsbConfigurationRequest {
    uint8_t configurationIndex = 0;
    uint8_t interfaceNumber = 0;
    uint8_t alternateSetting = 0;
    uint32_t maximumTransferSize = AdapterIds::MaximumTransferSize;
};

// One bulk endpoint of one device instance. A pipe serialises its own requests; callers never
// issue two requests on one pipe at once.
class UsbIoPipe {
public:
    virtual ~UsbIoPipe() = default;

    // Opens instance `index` of `list`; opening an open pipe succeeds.
    virtual uint32_t Open(int index, const UsbIoDeviceList& list, const char* guid) = 0;
    // The 18-byte standard device descriptor.
    virtual uint32_t GetDeviceDescriptor(std::span<uint8_t, 18> descriptor) = 0;
    virtual uint32_t GetStringDescriptor(uint8_t index, uint16_t language, std::span<uint8_t> buffer) = 0;
    // Releases the handle; the pipe can be opened again.
    virtual void Close() = 0;
    virtual uint32_t SetConfiguration(const UsbConfigurationRequest& request) = 0;
    // Binds the pipe to `endpoint`, opening the instance when needed.
    virtual uint32_t Bind(int index, uint8_t endpoint, const UsbIoDeviceList& list, const char* guid) = 0;
    // Clears a halt on the bound endpoint.
    virtual uint32_t Reset() = 0;
    virtual uint32_t Unbind() = 0;
    // Bulk transfers; `length` is replaced by the bytes transferred.
    virtual uint32_t BulkWrite(const uint8_t* data, uint32_t& length, uint32_t timeoutMs) = 0;
    virtual uint32_t BulkRead(uint8_t* data, uint32_t& length, uint32_t timeoutMs) = 0;
};

// What the driver installation finds about the adapter.
enum class AdapterAccess { NotPresent, Accessible, PermissionDenied };

// A device arriving or leaving. `isAdapter` tells the adapter from any other USB device.
struct UsbDeviceEvent {
    enum Change { Arrived, Left } change;
    bool isAdapter;
};
using UsbDeviceCallback = std::function<void(const UsbDeviceEvent&)>;

// A registration for device events; destroying it ends the callbacks (none runs after the
// destructor returns). Callbacks run on the bus's own thread (libusb) or on the thread that
// plugged or unplugged the emulated adapter, never necessarily the GUI thread.
class UsbDeviceWatch {
public:
    virtual ~UsbDeviceWatch() = default;
    // False when the platform cannot report device changes.
    virtual bool Active() const = 0;
};

class UsbBus {
public:
    virtual ~UsbBus() = default;

    // The present adapter instances, or none when the list cannot be built.
    virtual std::optional<UsbIoDeviceList> BuildDeviceList(const char* guid) = 0;
    virtual std::unique_ptr<UsbIoPipe> CreatePipe() = 0;
    virtual AdapterAccess ProbeAdapterAccess() = 0;
    virtual std::unique_ptr<UsbDeviceWatch> WatchDevices(UsbDeviceCallback callback) = 0;

    // The permission notice of the driver installation is given once per bus; true the first time.
    bool ClaimAccessNotice() { return !accessNoticeGiven_.exchange(true); }

private:
    std::atomic<bool> accessNoticeGiven_{false};
};
