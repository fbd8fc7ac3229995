/*
 * Reaches the adapter through libusb: it lists matching devices, opens them for pipes, moves bulk
 * data and reports hotplug changes. Pipes on the same instance share one OpenDevice, which Acquire
 * finds or creates and which closes once the last pipe lets go of it. A pipe is opened, configured
 * and then bound to an endpoint before bulk transfers work, since binding looks the endpoint up in
 * the active configuration. Where a method needs both locks, it takes the pipe's own before the
 * device's. Pipes and watches hold a share of the bus, so the libusb context outlives them.
 */
#include "usb/LibusbBus.h"

#include <libusb.h>

#include <atomic>
#include <thread>

namespace {
// Bulk-Only Mass Storage Reset: class request to the interface, no data.
constexpr uint8_t kBulkOnlyResetRequestType = 0x21;
constexpr uint8_t kBulkOnlyReset = 0xFF;
constexpr unsigned kControlTimeoutMs = 5000;

// Callers act on some of these codes: AlreadyBound makes the adapter search go on to the next
// instance, and Stalled marks a refused command. Errors without a case of their own, such as
// LIBUSB_ERROR_IO, become TransferError. Calls that return a byte count must test for a negative
// result first, because a positive count would also land in the default case.
uint32_t StatusOf(int error) {
    switch (error) {
    case LIBUSB_SUCCESS:
        return UsbStatus::Success;
    case LIBUSB_ERROR_TIMEOUT:
        return UsbStatus::Timeout;
    case LIBUSB_ERROR_BUSY:
        return UsbStatus::AlreadyBound;
    case LIBUSB_ERROR_ACCESS:
        return UsbStatus::AccessDenied;
    case LIBUSB_ERROR_NO_DEVICE:
        return UsbStatus::DeviceRemoved;
    case LIBUSB_ERROR_NOT_FOUND:
        return UsbStatus::NoSuchInstance;
    case LIBUSB_ERROR_PIPE:
        return UsbStatus::Stalled;
    case LIBUSB_ERROR_OVERFLOW:
        return UsbStatus::Overflow;
    case LIBUSB_ERROR_INVALID_PARAM:
        return UsbStatus::InvalidParameter;
    default:
        return UsbStatus::TransferError;
    }
}

// The address fills the low byte and the bus number sits above it, so bus 2, address 5 gives
// 0x205. The id names a place on the bus rather than a particular device, which is why Acquire
// checks vendor and product again.
uint64_t IdOf(libusb_device* device) {
    return uint64_t(libusb_get_bus_number(device)) << 8 | libusb_get_device_address(device);
}

bool IsAdapter(libusb_device* device) {
    libusb_device_descriptor d{};
    return libusb_get_device_descriptor(device, &d) == LIBUSB_SUCCESS && d.idVendor == AdapterIds::VendorId &&
           d.idProduct == AdapterIds::ProductId;
}

// The current device list, released on scope exit.
struct DeviceList {
    // The list owns a reference to each device. A pointer taken from it must be opened before the
    // list goes out of scope; an open handle then keeps its own reference.
    libusb_device** devices = nullptr;
    ssize_t count = 0;
    explicit DeviceList(libusb_context* context) {
        // libusb would take a null context as its default one, so a bus that failed to start gets
        // an empty list instead.
        if (context) {
            count = libusb_get_device_list(context, &devices);
            // A negative count is an error code; as 0 it makes the loops over the list do nothing.
            if (count < 0)
                count = 0;
        }
    }
    ~DeviceList() {
        if (devices)
            libusb_free_device_list(devices, 1);
    }
    DeviceList(const DeviceList&) = delete;
    DeviceList& operator=(const DeviceList&) = delete;
};
} // namespace

struct LibusbBus::OpenDevice {
    libusb_device_handle* handle = nullptr;
    // Tells the destructor whether there is a claim to give back; it stays false when claiming
    // failed.
    bool claimed = false;
    std::mutex lock; // serialises control requests on the shared handle

    ~OpenDevice() {
        if (!handle)
            return;
        // The claim goes back before the handle closes. With automatic detaching switched on, the
        // release also lets the kernel driver bind the interface again.
        if (claimed)
            libusb_release_interface(handle, 0);
        libusb_close(handle);
    }
};

class LibusbBus::Pipe : public UsbIoPipe {
public:
    explicit Pipe(std::shared_ptr<LibusbBus> bus) : bus_(std::move(bus)) {}

    uint32_t Open(int index, const UsbIoDeviceList& list, const char*) override {
        std::lock_guard lock(lock_);
        // An open pipe reports success whatever index is passed, so a caller that tries several
        // instances must Close between them.
        if (device_)
            return UsbStatus::Success;
        if (index < 0 || static_cast<size_t>(index) >= list.instances.size())
            return UsbStatus::NoSuchInstance;
        return bus_->Acquire(list.instances[static_cast<size_t>(index)], device_);
    }
    uint32_t GetDeviceDescriptor(std::span<uint8_t, 18> descriptor) override {
        std::lock_guard lock(lock_);
        if (!device_)
            return UsbStatus::NotOpen;
        std::lock_guard control(device_->lock);
        int n = libusb_get_descriptor(device_->handle, LIBUSB_DT_DEVICE, 0, descriptor.data(), 18);
        if (n < 0)
            return StatusOf(n);
        // A successful transfer may still be short, for instance 8 bytes, and then the rest of the
        // descriptor was not filled in.
        return n == 18 ? UsbStatus::Success : UsbStatus::TransferError;
    }
    uint32_t GetStringDescriptor(uint8_t index, uint16_t language, std::span<uint8_t> buffer) override {
        std::lock_guard lock(lock_);
        if (!device_)
            return UsbStatus::NotOpen;
        std::lock_guard control(device_->lock);
        int n = libusb_get_string_descriptor(device_->handle, index, language, buffer.data(),
                                             static_cast<int>(std::min<size_t>(buffer.size(), 0xFFFF)));
        return n < 0 ? StatusOf(n) : UsbStatus::Success;
    }
    void Close() override {
        std::lock_guard lock(lock_);
        // This gives up only this pipe's share. The handle stays open while another pipe on the
        // same instance holds it.
        device_.reset();
        // Endpoint 0 is the control endpoint and cannot be a bulk one, so 0 serves as the mark for
        // an unbound pipe.
        endpoint_ = 0;
    }
    uint32_t SetConfiguration(const UsbConfigurationRequest& request) override {
        std::lock_guard lock(lock_);
        if (!device_)
            return UsbStatus::NotOpen;
        std::lock_guard control(device_->lock);
        libusb_device* device = libusb_get_device(device_->handle);
        libusb_config_descriptor* config = nullptr;
        if (int rc = libusb_get_config_descriptor(device, request.configurationIndex, &config); rc != 0)
            return StatusOf(rc);
        // The request names a configuration by index, while libusb selects it by this value, and
        // the two numbers need not agree. Everything needed from the descriptor is copied out
        // before it is freed.
        const int value = config->bConfigurationValue;
        const bool hasInterface = request.interfaceNumber < config->bNumInterfaces &&
                                  request.alternateSetting <
                                      config->interface[request.interfaceNumber].num_altsetting;
        const bool severalSettings =
            hasInterface && config->interface[request.interfaceNumber].num_altsetting > 1;
        libusb_free_config_descriptor(config);
        if (!hasInterface)
            return UsbStatus::ConfigurationFailed;
        int current = -1;
        if (int rc = libusb_get_configuration(device_->handle, &current); rc != 0)
            return StatusOf(rc);
        // If value is 1 and the device already reports 1, this block is skipped and the claim
        // stays in place. If it reports 0, meaning unconfigured, the claim is released,
        // configuration 1 is set and the interface is claimed again.
        if (current != value) {
            // The configuration cannot change while our claim on the interface stands.
            if (device_->claimed)
                libusb_release_interface(device_->handle, 0);
            // Cleared before the calls that can fail, so that an early return does not leave the
            // destructor releasing an interface that is no longer held.
            device_->claimed = false;
            if (int rc = libusb_set_configuration(device_->handle, value); rc != 0)
                return StatusOf(rc);
            if (int rc = libusb_claim_interface(device_->handle, 0); rc != 0)
                return StatusOf(rc);
            device_->claimed = true;
        }
        // Many mass-storage devices stall SET_INTERFACE when they have a single setting.
        if (severalSettings) {
            if (int rc = libusb_set_interface_alt_setting(device_->handle, request.interfaceNumber,
                                                          request.alternateSetting);
                rc != 0)
                return StatusOf(rc);
        }
        // The configuration was kept, so the device's transport was not restarted by it: a command
        // an earlier process left half done (its status, or the rest of its data) would answer our
        // first command. The Bulk-Only reset drops it; with the pipe resets that follow it is the
        // transport's whole reset recovery. A device without the request merely stalls it.
        if (current == value)
            libusb_control_transfer(device_->handle, kBulkOnlyResetRequestType, kBulkOnlyReset, 0,
                                    request.interfaceNumber, nullptr, 0, kControlTimeoutMs);
        return UsbStatus::Success;
    }
    uint32_t Bind(int index, uint8_t endpoint, const UsbIoDeviceList& list, const char* guid) override {
        // Open takes lock_ itself and the mutex is not recursive, so it has to finish before the
        // lock is taken here.
        if (uint32_t status = Open(index, list, guid); status != UsbStatus::Success)
            return status;
        std::lock_guard lock(lock_);
        libusb_config_descriptor* config = nullptr;
        // The active configuration is searched, so SetConfiguration has to come first if it is to
        // decide which endpoints exist.
        if (int rc = libusb_get_active_config_descriptor(libusb_get_device(device_->handle), &config); rc != 0)
            return StatusOf(rc);
        bool found = false;
        if (config->bNumInterfaces > 0 && config->interface[0].num_altsetting > 0) {
            const libusb_interface_descriptor& setting = config->interface[0].altsetting[0];
            for (int i = 0; i < setting.bNumEndpoints; ++i) {
                const libusb_endpoint_descriptor& e = setting.endpoint[i];
                // The address includes the direction bit, so 0x81 does not match 0x01. An
                // interrupt endpoint with the right address is passed over as well.
                found = found || (e.bEndpointAddress == endpoint &&
                                  (e.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) == LIBUSB_TRANSFER_TYPE_BULK);
            }
        }
        libusb_free_config_descriptor(config);
        if (!found)
            return UsbStatus::NoSuchEndpoint;
        // Stored only after a match. A caller can therefore try one address, get NoSuchEndpoint
        // and bind an alternative on the same open pipe.
        endpoint_ = endpoint;
        return UsbStatus::Success;
    }
    uint32_t Reset() override {
        std::lock_guard lock(lock_);
        if (!device_ || endpoint_ == 0)
            return UsbStatus::NotBound;
        return StatusOf(libusb_clear_halt(device_->handle, endpoint_));
    }
    uint32_t Unbind() override {
        std::lock_guard lock(lock_);
        endpoint_ = 0;
        return UsbStatus::Success;
    }
    uint32_t BulkWrite(const uint8_t* data, uint32_t& length, uint32_t timeoutMs) override {
        // libusb takes one pointer type for both directions; an OUT transfer only reads it.
        return Bulk(const_cast<uint8_t*>(data), length, timeoutMs, false);
    }
    uint32_t BulkRead(uint8_t* data, uint32_t& length, uint32_t timeoutMs) override {
        return Bulk(data, length, timeoutMs, true);
    }

private:
    // libusb cancels a timed-out transfer and waits for its completion before returning.
    uint32_t Bulk(uint8_t* data, uint32_t& length, uint32_t timeoutMs, bool toHost) {
        std::lock_guard lock(lock_);
        // Bit 7 of an endpoint address means device to host: 0x81 can only be read and 0x02 only
        // written. The wrong direction gives InvalidParameter and an unbound pipe NotBound, both
        // with a length of 0.
        if (!device_ || endpoint_ == 0 || bool(endpoint_ & 0x80) != toHost) {
            const bool bound = device_ && endpoint_ != 0;
            length = 0;
            return bound ? UsbStatus::InvalidParameter : UsbStatus::NotBound;
        }
        int actual = 0;
        // The device's control lock is not taken, so a transfer on one pipe does not hold up the
        // other. The byte count is passed back on failure too, because a timeout can come after
        // part of the data has moved. A timeout of 0 would wait without limit.
        int rc = libusb_bulk_transfer(device_->handle, endpoint_, data, static_cast<int>(length), &actual, timeoutMs);
        length = static_cast<uint32_t>(actual);
        return StatusOf(rc);
    }

    // Declared before device_ and so destroyed after it: the handle is closed while the libusb
    // context still exists.
    std::shared_ptr<LibusbBus> bus_;
    std::mutex lock_; // serialises this pipe's requests
    std::shared_ptr<OpenDevice> device_;
    uint8_t endpoint_ = 0;
};

class LibusbBus::Watch : public UsbDeviceWatch {
public:
    Watch(std::shared_ptr<LibusbBus> bus, UsbDeviceCallback callback)
        : bus_(std::move(bus)), callback_(std::move(callback)) {
        // On either early return active_ stays false and no thread starts, so the destructor has
        // nothing to undo.
        if (!bus_->context_ || !libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG))
            return;
        const int events = LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT;
        // No flags are passed, so devices already plugged in are not announced; a caller learns of
        // those from BuildDeviceList.
        if (libusb_hotplug_register_callback(bus_->context_, static_cast<libusb_hotplug_event>(events),
                                             static_cast<libusb_hotplug_flag>(0), LIBUSB_HOTPLUG_MATCH_ANY,
                                             LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, &Watch::OnEvent,
                                             this, &handle_) != LIBUSB_SUCCESS)
            return;
        active_ = true;
        thread_ = std::thread([this] {
            while (running_) {
                // The wait ends after at most 200 ms, so the loop sees running_ turn false even
                // when no USB event arrives.
                timeval wait{0, 200000};
                libusb_handle_events_timeout_completed(bus_->context_, &wait, nullptr);
            }
        });
    }
    ~Watch() override {
        if (!active_)
            return;
        // The flag goes first so that events still under way skip the callback, then the
        // registration ends, and the join waits out a callback already running. A watch must
        // therefore not be destroyed from inside its own callback, as the thread cannot join
        // itself.
        running_ = false;
        libusb_hotplug_deregister_callback(bus_->context_, handle_);
        thread_.join();
    }
    bool Active() const override { return active_; }

private:
    static int LIBUSB_CALL OnEvent(libusb_context*, libusb_device* device, libusb_hotplug_event event, void* self) {
        auto* watch = static_cast<Watch*>(self);
        if (watch->running_ && watch->callback_) {
            const auto change =
                event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED ? UsbDeviceEvent::Arrived : UsbDeviceEvent::Left;
            // This works for a device that has left too, because libusb answers from its cached
            // copy of the descriptor.
            watch->callback_(UsbDeviceEvent{change, IsAdapter(device)});
        }
        return 0; // stay registered
    }

    std::shared_ptr<LibusbBus> bus_;
    UsbDeviceCallback callback_;
    libusb_hotplug_callback_handle handle_{};
    bool active_ = false;
    std::atomic<bool> running_{true};
    std::thread thread_;
};

LibusbBus::LibusbBus() {
    if (libusb_init(&context_) != LIBUSB_SUCCESS)
        context_ = nullptr;
}

LibusbBus::~LibusbBus() {
    if (context_)
        libusb_exit(context_);
}

std::shared_ptr<LibusbBus> LibusbBus::Shared() {
    // The constructor is private, so make_shared cannot be used. Shared ownership is required,
    // because CreatePipe and WatchDevices call shared_from_this.
    static std::shared_ptr<LibusbBus> bus(new LibusbBus());
    return bus;
}

std::optional<UsbIoDeviceList> LibusbBus::BuildDeviceList(const char*) {
    // No value means that libusb did not start; an empty list means that no adapter was found.
    if (!context_)
        return std::nullopt;
    DeviceList devices(context_);
    UsbIoDeviceList list;
    for (ssize_t i = 0; i < devices.count; ++i) {
        if (IsAdapter(devices.devices[i]))
            list.instances.push_back(IdOf(devices.devices[i]));
    }
    return list;
}

std::unique_ptr<UsbIoPipe> LibusbBus::CreatePipe() {
    return std::make_unique<Pipe>(shared_from_this());
}

uint32_t LibusbBus::Acquire(uint64_t id, std::shared_ptr<OpenDevice>& device) {
    if (!context_)
        return UsbStatus::BusUnavailable;
    // Held through the whole open and claim, so two pipes asking for the same instance at once end
    // up with one handle.
    std::lock_guard lock(openLock_);
    // An id not seen before gets an empty entry here. That entry and one whose device has since
    // closed both lock to null and lead to a fresh open.
    if (auto existing = open_[id].lock()) {
        device = existing;
        return UsbStatus::Success;
    }
    DeviceList devices(context_);
    libusb_device* found = nullptr;
    for (ssize_t i = 0; i < devices.count && !found; ++i) {
        if (IdOf(devices.devices[i]) == id && IsAdapter(devices.devices[i]))
            found = devices.devices[i];
    }
    if (!found)
        return UsbStatus::NoSuchInstance;
    auto opened = std::make_shared<OpenDevice>();
    if (int rc = libusb_open(found, &opened->handle); rc != LIBUSB_SUCCESS) {
        // Keeps the destructor from closing a handle that was not opened.
        opened->handle = nullptr;
        return rc == LIBUSB_ERROR_NO_DEVICE ? UsbStatus::NoSuchInstance : StatusOf(rc);
    }
    // The kernel's mass-storage driver binds the adapter first; take it over while we hold it.
    libusb_set_auto_detach_kernel_driver(opened->handle, 1);
    if (int rc = libusb_claim_interface(opened->handle, 0); rc != LIBUSB_SUCCESS)
        return StatusOf(rc); // busy: another process holds the interface
    opened->claimed = true;
    // The map holds a weak reference, so it does not keep the device open once the pipes are done
    // with it.
    open_[id] = opened;
    device = std::move(opened);
    return UsbStatus::Success;
}

// Tries to open each adapter and stops at the first that opens, so one usable adapter outweighs
// another that is denied. If none opens, a permission error decides the answer. An adapter that
// failed for some other reason counts as Accessible, since permissions were not the obstacle.
AdapterAccess LibusbBus::ProbeAdapterAccess() {
    if (!context_)
        return AdapterAccess::NotPresent;
    DeviceList devices(context_);
    bool present = false;
    bool denied = false;
    for (ssize_t i = 0; i < devices.count; ++i) {
        if (!IsAdapter(devices.devices[i]))
            continue;
        present = true;
        libusb_device_handle* handle = nullptr;
        const int rc = libusb_open(devices.devices[i], &handle);
        if (rc == LIBUSB_SUCCESS) {
            libusb_close(handle);
            return AdapterAccess::Accessible;
        }
        denied = denied || rc == LIBUSB_ERROR_ACCESS;
    }
    if (denied)
        return AdapterAccess::PermissionDenied;
    return present ? AdapterAccess::Accessible : AdapterAccess::NotPresent;
}

std::unique_ptr<UsbDeviceWatch> LibusbBus::WatchDevices(UsbDeviceCallback callback) {
    return std::make_unique<Watch>(shared_from_this(), std::move(callback));
}
