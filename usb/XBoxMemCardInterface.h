#pragma once
// The memory card's block device: SCSI block commands over the adapter's USB Bulk-Only
// Transport. It writes exactly the blocks it is given; the file system's block cache
// (fatx/BlockCache.h) hands it whole 16 KB groups. OpenCardStack puts the file system over it.
//
// Not thread-safe: the card pane's workers serialise access to it.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "fatx/BlockDevice.h"
#include "usb/AdapterDriver.h"
#include "usb/UsbPipe.h"

// Error codes of the block device, registered with ErrorRegistry by the constructor.
namespace CardError {
constexpr uint16_t NotConfigured = 1;   // read or write while not open (shown)
constexpr uint16_t FailedToEnumerate = 2; // write after a failed transfer (shown)
constexpr uint16_t FailedBefore = 3;    // read after a failed transfer
constexpr uint16_t SendFailed = 4;      // command wrapper or write data not sent
constexpr uint16_t ReceiveFailed = 5;   // read data or status wrapper not received
} // namespace CardError

class XBoxMemCardInterface : public BlockDevice {
public:
    static constexpr uint32_t TransferBytes = 4096;

    // Over the real adapter (libusb).
    XBoxMemCardInterface();
    // Over any bus, e.g. an emulated adapter.
    explicit XBoxMemCardInterface(std::shared_ptr<UsbBus> bus);
    ~XBoxMemCardInterface() override;

    uint32_t GetBlockSize() override;
    uint32_t GetBlockCount() override;
    int Open() override;
    int Close() override;
    BlockStatus ReadData(uint32_t first, uint32_t count, uint8_t* destination) override;
    BlockStatus WriteData(uint32_t first, uint32_t count, const uint8_t* source) override;

    bool IsOpen() const { return open_ != 0; }
    bool HasFailed() const { return failed_ != 0; }
    // The tag the next command wrapper will carry.
    uint32_t CommandTag() const { return tag_; }

private:
    int ReadCapacity();
    std::optional<int> FindAdapter(const UsbIoDeviceList& list);
    void ClosePipes();
    // One command wrapper on the OUT pipe; false when it was not sent.
    bool SendCommand(uint8_t opcode, uint8_t flags, uint32_t length, uint32_t address, uint16_t blocks);
    bool SendWrapper(std::span<const uint8_t> commandBlock, uint8_t flags, uint32_t length);
    // The status wrapper; false when it was not received or reports failure.
    bool ReceiveStatus();
    bool ReceiveStatus(std::array<uint8_t, 13>& wrapper);
    bool ReceiveRefusal();
    // After READ CAPACITY was refused on first contact: true when the device reported a UNIT
    // ATTENTION, which is now cleared.
    bool ClearUnitAttention();
    BlockStatus Fail(uint16_t code);
    BlockStatus ReadRun(uint32_t first, uint32_t count, uint8_t* destination);
    // One WRITE(10) of `blocks` blocks at `address` from `data`.
    BlockStatus WriteRun(uint32_t address, uint32_t blocks, const uint8_t* data);

    std::shared_ptr<UsbBus> bus_;
    int failed_ = 0;
    int open_ = 0;
    bool capacityRefused_ = false; // the last READ CAPACITY ended without data
    uint32_t blockCount_ = 0;
    uint32_t blockSize_ = 0;
    std::unique_ptr<UsbIoPipe> outPipe_;
    std::unique_ptr<UsbIoPipe> inPipe_;
    uint32_t tag_ = 0;
};
