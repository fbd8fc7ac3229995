#pragma once
// A software memory-card adapter: a USB mass-storage Bulk-Only Transport target with a SCSI
// block device behind it, backed by a card image file or by memory. It is a UsbBus, so the
// adapter protocol runs over it unchanged. It counts its traffic and can inject faults, for
// tests, benchmarks and the command-line tool.

#include <array>
#include <deque>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "usb/BulkOnly.h"
#include "usb/UsbPipe.h"

struct EmulatedAdapterOptions {
    uint32_t blockSize = 512;
    uint8_t outEndpoint = AdapterIds::BulkOutEndpoint;
    uint8_t inEndpoint = AdapterIds::BulkInEndpoint;
    // Instances listed ahead of the adapter that another process holds (open reports
    // "already bound").
    int busyInstancesAhead = 0;
    // The adapter is listed but this user may not open it (a missing udev rule).
    bool accessDenied = false;
    bool serialNumber = true;
    bool pluggedIn = true;
    // A device just powered on: the first command but REQUEST SENSE (here and after every
    // Plug) is refused with a UNIT ATTENTION (sense 6/29/00), the way the Linux mass-storage
    // gadget refuses it (no data, then a halted IN pipe). A transport reset leaves it pending.
    bool unitAttention = false;
    // No memory unit in the adapter: every command but REQUEST SENSE is refused (sense 2/3A/00).
    bool mediumPresent = true;
};

// Traffic since creation or the last ResetCounters. "in" is device to host.
struct EmulatedAdapterCounters {
    uint64_t commands = 0;        // well-formed command wrappers
    uint64_t invalidWrappers = 0; // wrappers refused (bad signature, length, flags...)
    std::array<uint64_t, 256> byOpcode{};
    uint64_t failedCommands = 0;  // status wrappers reporting failure
    uint64_t transfers = 0;       // bulk transfers attempted on the bus
    uint64_t failedTransfers = 0;
    uint64_t bytesIn = 0;
    uint64_t bytesOut = 0;
    uint64_t blocksRead = 0;
    uint64_t blocksWritten = 0;

    uint64_t Capacity() const { return byOpcode[bulkonly::kReadCapacity]; }
    uint64_t Read10() const { return byOpcode[bulkonly::kRead10]; }
    uint64_t Write10() const { return byOpcode[bulkonly::kWrite10]; }
};

// "bus: commands=N capacity=N read10=N write10=N transfers=N bytes_in=N bytes_out=N"
std::string FormatBusStats(const EmulatedAdapterCounters& counters);

// One well-formed command as the target received it.
struct EmulatedCommand {
    uint32_t tag;
    uint8_t opcode;
    uint8_t flags;
    uint32_t transferLength;
    uint32_t address; // READ(10)/WRITE(10)
    uint32_t blocks;
    uint8_t status;   // as reported in the status wrapper
};

enum class EmulatedFault {
    FailTransfer, // the transfer is lost on the bus
    TimeOut,      // the transfer never completes
    Unplug,       // the cable is pulled after the transfer; every transfer fails from then on
    MediumError,  // the command's data phase runs, nothing is stored, the status reports failure
};

class EmulatedAdapter : public UsbBus, public std::enable_shared_from_this<EmulatedAdapter> {
public:
    // Over an image file (opened read-write, else read-only); the block count is the file
    // size over the block size. None when the file cannot be opened.
    static std::shared_ptr<EmulatedAdapter> OverImage(const std::string& path,
                                                      const EmulatedAdapterOptions& options = {});
    // Over memory; the block count is the image size over the block size.
    static std::shared_ptr<EmulatedAdapter> InMemory(std::vector<uint8_t> image,
                                                     const EmulatedAdapterOptions& options = {});
    // The standard memory unit: 16384 blocks of 512 bytes, all zero.
    static constexpr uint64_t StandardImageBytes = 8u * 1024 * 1024;

    ~EmulatedAdapter() override;

    // UsbBus
    std::optional<UsbIoDeviceList> BuildDeviceList(const char* guid) override;
    std::unique_ptr<UsbIoPipe> CreatePipe() override;
    AdapterAccess ProbeAdapterAccess() override;
    std::unique_ptr<UsbDeviceWatch> WatchDevices(UsbDeviceCallback callback) override;

    uint32_t BlockSize() const { return options_.blockSize; }
    uint32_t BlockCount() const;

    EmulatedAdapterCounters Counters() const;
    void ResetCounters();
    // The most recent commands, oldest first (the last 4096 are kept).
    std::vector<EmulatedCommand> CommandLog() const;

    // Arms a fault at the nth bulk transfer from now (1 = the next one), or for
    // MediumError the nth command from now. One fault of each kind is armed at a time.
    void InjectFault(EmulatedFault fault, uint64_t nth);
    void ClearFaults();

    // Pulls and re-inserts the cable; the device watch hears of both.
    void Unplug();
    void Plug();
    bool PluggedIn() const;

    // Direct access to the medium, bypassing the bus and its counters.
    bool ReadMedium(uint64_t offset, std::span<uint8_t> out) const;

private:
    class Pipe;
    class Watch;
    struct WatchEntry;
    struct Medium;

    EmulatedAdapter(std::unique_ptr<Medium> medium, const EmulatedAdapterOptions& options);

    // Called by the pipes; each takes lock_.
    uint32_t OpenInstance(uint64_t id, uint64_t& generation);
    bool HandleValid(uint64_t generation) const;
    // A bulk transfer; `out` for host to device, `in` for device to host.
    uint32_t Transfer(uint64_t generation, const uint8_t* out, uint8_t* in, uint32_t& length);
    void ResetTransport();
    void ClearHalt(uint8_t endpoint);

    // The target's side of a transfer, under lock_.
    uint32_t HostToDevice(const uint8_t* data, uint32_t& length);
    uint32_t DeviceToHost(uint8_t* data, uint32_t& length);
    void AcceptCommand(const uint8_t* wrapper);
    void FinishCommand(uint8_t status, uint32_t residue);
    void Notify(UsbDeviceEvent::Change change);
    void BeginDataIn();
    void Refuse(uint8_t status);
    // CHECK CONDITION with `sense` (key, code, qualifier) for REQUEST SENSE to report.
    void RefuseWithSense(std::array<uint8_t, 3> sense);

    const EmulatedAdapterOptions options_;
    std::unique_ptr<Medium> medium_;

    mutable std::mutex lock_; // guards everything below
    bool plugged_ = true;
    uint64_t generation_ = 1; // changes on every plug, invalidating older handles
    enum class Phase { Idle, DataIn, DataOut, Status } phase_ = Phase::Idle;
    bool outHalted_ = false;
    bool inHalted_ = false;
    std::vector<uint8_t> dataBuffer_; // data of the current phase
    size_t dataDone_ = 0;
    uint32_t announcedLength_ = 0;
    EmulatedCommand current_{};
    bool currentMediumError_ = false;
    bool unitAttentionPending_ = false;
    bool zeroLengthThenHalt_ = false; // the refused data-in phase sends an empty packet first
    std::array<uint8_t, 3> sense_{};
    std::array<uint8_t, 13> statusWrapper_{};
    EmulatedAdapterCounters counters_;
    std::deque<EmulatedCommand> log_;
    uint64_t transferOrdinal_ = 0;
    uint64_t commandOrdinal_ = 0;
    std::optional<uint64_t> failAt_, timeoutAt_, unplugAt_, mediumErrorAt_;

    std::mutex watchLock_; // guards watches_
    std::vector<std::shared_ptr<WatchEntry>> watches_;
};
