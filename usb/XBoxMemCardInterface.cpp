/*
 * Drives a memory card adapter as a block device by sending SCSI commands over USB bulk pipes.
 * Open finds the adapter, binds one OUT and one IN pipe and reads the card's capacity, which the
 * transfer methods need for their block size. A read or write is split into runs, and a run is one
 * command: a wrapper on the OUT pipe, the data in 4096-byte pieces, then a status wrapper on the
 * IN pipe. A transfer that breaks off sets failed_, and from then on reads and writes are refused
 * until the device is opened again.
 */
#include "usb/XBoxMemCardInterface.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/ByteOrder.h"
#include "base/ErrorRegistry.h"
#include "resources/StringTable.h"
#include "usb/BulkOnly.h"
#include "usb/LibusbBus.h"

namespace {
constexpr int kMaxInstances = 127;
// The block count field of READ(10) and WRITE(10) is 16 bits wide, so a larger run could not be
// expressed.
constexpr uint32_t kMaxBlocksPerCommand = 0xFFFF;

using namespace bulkonly;
using byteorder::LoadBe32;
using byteorder::LoadLe32;
using byteorder::StoreLe32;
} // namespace

XBoxMemCardInterface::XBoxMemCardInterface() : XBoxMemCardInterface(LibusbBus::Shared()) {}

// The bus must not be null: it is used at once to create the pipes. bus_ is declared before both
// pipes, so it is initialised before them.
XBoxMemCardInterface::XBoxMemCardInterface(std::shared_ptr<UsbBus> bus)
    : bus_(std::move(bus)), outPipe_(bus_->CreatePipe()), inPipe_(bus_->CreatePipe()) {
    ErrorRegistry& registry = ErrorRegistry::Instance();
    registry.RegisterError(CardError::NotConfigured, ErrorRegistry::KindShown, GetString(StringId::UsbNotConfigured));
    registry.RegisterError(CardError::FailedToEnumerate, ErrorRegistry::KindShown,
                           GetString(StringId::UsbFailedToEnumerate));
    registry.RegisterError(CardError::FailedBefore, ErrorRegistry::KindSilent,
                           "The USB device failed at a previous point");
    registry.RegisterError(CardError::SendFailed, ErrorRegistry::KindSilent, "The USB device failed to send data");
    registry.RegisterError(CardError::ReceiveFailed, ErrorRegistry::KindSilent,
                           "The USB device failed to receive data");
}

XBoxMemCardInterface::~XBoxMemCardInterface() {
    XBoxMemCardInterface::Close();
}

// Reports 0 while closed or after a failure, although blockSize_ itself may still hold the last
// card's value.
uint32_t XBoxMemCardInterface::GetBlockSize() {
    return open_ && !failed_ ? blockSize_ : 0;
}

uint32_t XBoxMemCardInterface::GetBlockCount() {
    return open_ && !failed_ ? blockCount_ : 0;
}

// Returns the index of the first adapter that opens and yields its device descriptor, or nothing.
// The IN pipe is only borrowed for the probe and is closed again, so Open has to open it anew at
// that index.
std::optional<int> XBoxMemCardInterface::FindAdapter(const UsbIoDeviceList& list) {
    for (int index = 0; index < kMaxInstances; ++index) {
        const uint32_t status = inPipe_->Open(index, list, AdapterIds::InterfaceClassGuid);
        // An interface bound elsewhere is passed over, while any other open error ends the search.
        if (status == UsbStatus::AlreadyBound)
            continue;
        if (status != UsbStatus::Success)
            return std::nullopt;
        std::array<uint8_t, 18> descriptor{};
        if (inPipe_->GetDeviceDescriptor(descriptor) != UsbStatus::Success) {
            inPipe_->Close();
            continue;
        }
        // Byte 16 of a standard USB device descriptor is the index of the serial number string; 0
        // means the device has none.
        if (descriptor[16] != 0) {
            std::array<uint8_t, 516> text{};
            inPipe_->GetStringDescriptor(descriptor[16], 0, text);
        }
        inPipe_->Close();
        return index;
    }
    return std::nullopt;
}

int XBoxMemCardInterface::Open() {
    // Always from Closed; also releases handles a failed earlier attempt left behind.
    Close();

    std::optional<UsbIoDeviceList> list = bus_->BuildDeviceList(AdapterIds::InterfaceClassGuid);
    if (!list)
        return 0;
    std::optional<int> index = FindAdapter(*list);
    if (!index) {
        // No usable adapter may mean its driver is missing. The list is built again after the
        // installation because the first one predates it.
        InstallAdapterDriver(*bus_, nullptr);
        list = bus_->BuildDeviceList(AdapterIds::InterfaceClassGuid);
        if (!list)
            return 0;
        index = FindAdapter(*list);
        if (!index)
            return 0;
    }

    const char* guid = AdapterIds::InterfaceClassGuid;
    // The steps are chained through ready, so the first one that fails skips the rest. Each
    // endpoint has an alternative address, tried only when the first does not bind.
    bool ready = inPipe_->Open(*index, *list, guid) == UsbStatus::Success &&
                 inPipe_->SetConfiguration(UsbConfigurationRequest{}) == UsbStatus::Success;
    ready = ready && (outPipe_->Bind(*index, AdapterIds::BulkOutEndpoint, *list, guid) == UsbStatus::Success ||
                      outPipe_->Bind(*index, AdapterIds::BulkOutEndpointAlternative, *list, guid) ==
                          UsbStatus::Success);
    ready = ready && (inPipe_->Bind(*index, AdapterIds::BulkInEndpoint, *list, guid) == UsbStatus::Success ||
                      inPipe_->Bind(*index, AdapterIds::BulkInEndpointAlternative, *list, guid) ==
                          UsbStatus::Success);
    if (!ready) {
        // Releases whatever was opened or bound before the failing step.
        ClosePipes();
        return 0;
    }
    inPipe_->Reset();
    outPipe_->Reset();
    // Both flags must be set before ReadCapacity, which refuses to run on a closed or failed
    // device.
    open_ = 1;
    failed_ = 0;
    if (ReadCapacity())
        return 1;
    // A device that was just plugged in, powered or reset refuses its first command with a
    // UNIT ATTENTION (the Linux mass-storage gadget does); once the condition is read off, the
    // card answers. Any other failure stays a failure.
    if (!capacityRefused_ || !ClearUnitAttention())
        return 0;
    // The refused attempt set failed_, which would make the second ReadCapacity return at once.
    failed_ = 0;
    return ReadCapacity();
}

// Fills blockCount_ and blockSize_ from the card's eight-byte answer. On failure it sets failed_,
// and capacityRefused_ tells Open whether a second attempt is worthwhile.
int XBoxMemCardInterface::ReadCapacity() {
    if (!open_ || failed_)
        return 0;
    capacityRefused_ = false;
    std::array<uint8_t, 8> data{};
    uint32_t length = data.size();
    if (!SendCommand(kReadCapacity, kDataIn, data.size(), 0, 0)) {
        failed_ = 1;
        return 0;
    }
    // length goes in as the buffer size and comes back as the number of bytes received, so a short
    // answer shows up here.
    const uint32_t received = inPipe_->BulkRead(data.data(), length, AdapterIds::BulkTimeoutMs);
    if (received != UsbStatus::Success || length != data.size()) {
        // No data, or a halted pipe, is how a device refuses the command; its status wrapper
        // still waits to be read.
        capacityRefused_ = (received == UsbStatus::Success && length < data.size()) || received == UsbStatus::Stalled;
        failed_ = 1;
        return 0;
    }
    if (!ReceiveStatus()) {
        failed_ = 1;
        return 0;
    }
    // The card reports its last block address, big-endian, followed by the block size. 00 01 FF FF
    // 00 00 02 00 gives 131072 blocks of 512 bytes. A last address of FFFFFFFF wraps the count to
    // 0, which the check below rejects.
    const uint32_t count = LoadBe32(data.data()) + 1;
    const uint32_t size = LoadBe32(data.data() + 4);
    // Every working unit is a whole number of blocks: a size that does not divide 4096, or a
    // device with no blocks, cannot be used at all.
    if (size == 0 || TransferBytes % size != 0 || count == 0) {
        failed_ = 1;
        blockCount_ = blockSize_ = 0;
        return 0;
    }
    blockCount_ = count;
    blockSize_ = size;
    return 1;
}

// Also runs on pipes that were never opened, from the first Open or from the destructor, so Unbind
// and Close have to accept that.
void XBoxMemCardInterface::ClosePipes() {
    inPipe_->Unbind();
    outPipe_->Unbind();
    inPipe_->Close();
    outPipe_->Close();
}

// Clearing failed_ here is what lets a later Open start afresh. tag_ is kept, so numbering
// continues across sessions.
int XBoxMemCardInterface::Close() {
    ClosePipes();
    open_ = 0;
    failed_ = 0;
    return 1;
}

// Builds a ten-byte command with big-endian fields: address 0x00012345 and 8 blocks put 00 01 23
// 45 in bytes 2 to 5 and 00 08 in bytes 7 and 8.
bool XBoxMemCardInterface::SendCommand(uint8_t opcode, uint8_t flags, uint32_t length, uint32_t address,
                                       uint16_t blocks) {
    std::array<uint8_t, 10> block{};
    block[0] = opcode;
    block[2] = uint8_t(address >> 24);
    block[3] = uint8_t(address >> 16);
    block[4] = uint8_t(address >> 8);
    block[5] = uint8_t(address);
    block[7] = uint8_t(blocks >> 8);
    block[8] = uint8_t(blocks);
    return SendWrapper(block, flags, length);
}

// Wraps a command block for the transport, whose own fields are little-endian, unlike those of the
// SCSI command inside. The block must fit in the space after byte 15; the unused rest stays zero.
bool XBoxMemCardInterface::SendWrapper(std::span<const uint8_t> commandBlock, uint8_t flags, uint32_t length) {
    std::array<uint8_t, kCommandLength> wrapper{};
    StoreLe32(wrapper.data(), kCommandSignature);
    // The tag advances even when the write below fails, so no two wrappers in a row share one.
    StoreLe32(wrapper.data() + 4, tag_++);
    StoreLe32(wrapper.data() + 8, length);
    wrapper[12] = flags;
    wrapper[13] = 0;
    wrapper[14] = static_cast<uint8_t>(commandBlock.size());
    std::copy(commandBlock.begin(), commandBlock.end(), wrapper.begin() + 15);
    uint32_t sent = wrapper.size();
    return outPipe_->BulkWrite(wrapper.data(), sent, AdapterIds::BulkTimeoutMs) == UsbStatus::Success &&
           sent == wrapper.size();
}

bool XBoxMemCardInterface::ReceiveStatus() {
    std::array<uint8_t, kStatusLength> wrapper{};
    return ReceiveStatus(wrapper);
}

bool XBoxMemCardInterface::ReceiveStatus(std::array<uint8_t, kStatusLength>& wrapper) {
    uint32_t length = wrapper.size();
    if (inPipe_->BulkRead(wrapper.data(), length, AdapterIds::BulkTimeoutMs) != UsbStatus::Success ||
        length != wrapper.size())
        return false;
    // Signature, tag and residue vary between adapters and are not relied on; a failed status
    // is: otherwise a write the card refused would count as done.
    return wrapper[12] == 0;
}

// Reads off a refused command's status, after the halt of the IN pipe that ended its data
// phase; true when it reported a failure.
bool XBoxMemCardInterface::ReceiveRefusal() {
    std::array<uint8_t, kStatusLength> wrapper{};
    uint32_t length = wrapper.size();
    uint32_t status = inPipe_->BulkRead(wrapper.data(), length, AdapterIds::BulkTimeoutMs);
    if (status == UsbStatus::Stalled) {
        inPipe_->Reset();
        // The first read may have changed length, so it is restored before the single retry.
        length = wrapper.size();
        status = inPipe_->BulkRead(wrapper.data(), length, AdapterIds::BulkTimeoutMs);
    }
    // Stricter than ReceiveStatus: the signature must match and the status must be an explicit
    // failure, or the refusal is not accepted as one.
    return status == UsbStatus::Success && length == wrapper.size() &&
           LoadLe32(wrapper.data()) == kStatusSignature && wrapper[12] == kStatusFailed;
}

bool XBoxMemCardInterface::ClearUnitAttention() {
    // The refused command's status has to be taken off the pipe before another command may be
    // sent.
    if (!ReceiveRefusal())
        return false;
    // REQUEST SENSE hands over the condition and clears it.
    const std::array<uint8_t, 6> requestSense{kRequestSense, 0, 0, 0, kSenseLength, 0};
    if (!SendWrapper(requestSense, kDataIn, kSenseLength))
        return false;
    std::array<uint8_t, kSenseLength> sense{};
    uint32_t length = sense.size();
    // Shorter sense data is accepted as long as it reaches byte 2, which holds the sense key.
    if (inPipe_->BulkRead(sense.data(), length, AdapterIds::BulkTimeoutMs) != UsbStatus::Success || length < 3)
        return false;
    std::array<uint8_t, kStatusLength> wrapper{};
    // The status ends the REQUEST SENSE exchange; left unread, it would be taken for the next
    // command's data.
    if (!ReceiveStatus(wrapper))
        return false;
    // The sense key is the low four bits of byte 2; the mask drops the flag bits above it.
    return (sense[2] & 0x0F) == kSenseUnitAttention;
}

// Only builds the result. Callers set failed_ themselves where a transfer broke off, so a call on
// a closed device leaves the state alone.
BlockStatus XBoxMemCardInterface::Fail(uint16_t code) {
    return BlockStatus::Failure(code);
}

BlockStatus XBoxMemCardInterface::ReadData(uint32_t first, uint32_t count, uint8_t* destination) {
    if (!open_)
        return Fail(CardError::NotConfigured);
    if (failed_)
        return Fail(CardError::FailedBefore);

    // One command carries at most 65535 blocks; longer reads go as several, each a whole
    // number of transfer units.
    const uint32_t unit = TransferBytes / blockSize_;
    // With 512-byte blocks, unit is 8 and maxRun is 65535 / 8 * 8 = 65528, so 100000 blocks go as
    // 65528 and then 34472. ReadCapacity has ensured that the block size divides 4096, so unit is
    // never 0.
    const uint32_t maxRun = kMaxBlocksPerCommand / unit * unit;
    for (uint32_t done = 0; done < count;) {
        const uint32_t run = std::min(count - done, maxRun);
        if (BlockStatus read = ReadRun(first + done, run, destination + size_t(done) * blockSize_); read.Failed())
            return read;
        done += run;
    }
    return {};
}

BlockStatus XBoxMemCardInterface::ReadRun(uint32_t first, uint32_t count, uint8_t* destination) {
    // Exactly the blocks wanted: on a full-speed link every byte counts, and the data phase
    // still moves in 4096-byte transfers.
    const uint32_t asked = count;
    // The byte length fits 32 bits: at most 65535 blocks of 4096 bytes, or 268431360.
    if (!SendCommand(kRead10, kDataIn, asked * blockSize_, first, static_cast<uint16_t>(asked))) {
        failed_ = 1;
        return Fail(CardError::SendFailed);
    }
    const size_t wanted = size_t(count) * blockSize_;
    const size_t expected = size_t(asked) * blockSize_;
    std::array<uint8_t, TransferBytes> spare;
    for (size_t received = 0; received < expected;) {
        uint32_t length = static_cast<uint32_t>(std::min<size_t>(TransferBytes, expected - received));
        // Whole pieces go straight to the destination; the tail beyond `count` is dropped.
        const bool direct = wanted >= received + length;
        uint8_t* target = direct ? destination + received : spare.data();
        // A successful read of zero bytes counts as a failure, since the loop would otherwise
        // never advance.
        if (inPipe_->BulkRead(target, length, AdapterIds::BulkTimeoutMs) != UsbStatus::Success || length == 0) {
            failed_ = 1;
            return Fail(CardError::ReceiveFailed);
        }
        if (!direct && received < wanted)
            std::memcpy(destination + received, spare.data(), std::min<size_t>(length, wanted - received));
        received += length;
    }
    // The card can deliver all the data and still report an error, so the run succeeds only with a
    // good status.
    if (!ReceiveStatus()) {
        failed_ = 1;
        return Fail(CardError::ReceiveFailed);
    }
    return {};
}

BlockStatus XBoxMemCardInterface::WriteRun(uint32_t address, uint32_t blocks, const uint8_t* data) {
    const size_t total = size_t(blocks) * blockSize_;
    if (!SendCommand(kWrite10, kDataOut, static_cast<uint32_t>(total), address, static_cast<uint16_t>(blocks))) {
        failed_ = 1;
        return Fail(CardError::SendFailed);
    }
    for (size_t sent = 0; sent < total;) {
        // 20 blocks of 512 bytes go out as 4096, 4096 and 2048 bytes. If the pipe takes less than
        // offered, the next pass resumes from the bytes actually sent.
        uint32_t length = static_cast<uint32_t>(std::min<size_t>(TransferBytes, total - sent));
        if (outPipe_->BulkWrite(data + sent, length, AdapterIds::BulkTimeoutMs) != UsbStatus::Success ||
            length == 0) {
            failed_ = 1;
            return Fail(CardError::SendFailed);
        }
        sent += length;
    }
    // Also the point where a card's refusal of the write surfaces, reported as ReceiveFailed.
    if (!ReceiveStatus()) {
        failed_ = 1;
        return Fail(CardError::ReceiveFailed);
    }
    return {};
}

BlockStatus XBoxMemCardInterface::WriteData(uint32_t first, uint32_t count, const uint8_t* source) {
    if (!open_)
        return Fail(CardError::NotConfigured);
    // This code is registered as shown, whereas ReadData returns a silent one in the same state.
    if (failed_)
        return Fail(CardError::FailedToEnumerate);
    // As reads: at most 65535 blocks a command, each a whole number of transfer units.
    const uint32_t unit = TransferBytes / blockSize_;
    const uint32_t maxRun = kMaxBlocksPerCommand / unit * unit;
    for (uint32_t done = 0; done < count;) {
        const uint32_t run = std::min(count - done, maxRun);
        // A failure stops at this run; runs before it have already been accepted by the card and
        // are not undone.
        if (BlockStatus written = WriteRun(first + done, run, source + size_t(done) * blockSize_); written.Failed())
            return written;
        done += run;
    }
    return {};
}
