/*
 * Emulates a USB mass-storage target: bulk transfers drive a state machine that parses command
 * wrappers, moves block data to or from the medium and answers with a status wrapper. A pipe
 * checks its binding and hands the request to Transfer, which applies unplugging, armed faults and
 * halted endpoints before HostToDevice or DeviceToHost runs the current phase. A command leads
 * from Idle through an optional data phase to Status, and reading the status returns to Idle. The
 * pipes share that state under lock_, while device events are sent with lock_ released. Plugging
 * in raises a generation number that makes older handles stale.
 */
#include "usb/EmulatedAdapter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/ByteOrder.h"
#include "base/FileIo.h"
#include "usb/BulkOnly.h"

namespace {
constexpr size_t kLogLimit = 4096;
// Busy instances get the ids 1, 2, 3 and so on, so this id stays distinct from theirs while fewer
// than 256 are configured.
constexpr uint64_t kAdapterId = 0x100;

using namespace bulkonly;
using byteorder::LoadBe32;
using byteorder::LoadLe32;
using byteorder::StoreBe32;
using byteorder::StoreLe32;

} // namespace

std::string FormatBusStats(const EmulatedAdapterCounters& c) {
    return "bus: commands=" + std::to_string(c.commands) + " capacity=" + std::to_string(c.Capacity()) +
           " read10=" + std::to_string(c.Read10()) + " write10=" + std::to_string(c.Write10()) +
           " transfers=" + std::to_string(c.transfers) + " bytes_in=" + std::to_string(c.bytesIn) +
           " bytes_out=" + std::to_string(c.bytesOut);
}

// The storage behind the SCSI device: memory, or an image file used in place.
struct EmulatedAdapter::Medium {
    std::vector<uint8_t> memory;
    int fd = -1;
    bool writable = true;
    uint64_t size = 0;

    // Closing here also covers the paths in OverImage that give up after the file was opened.
    ~Medium() {
        if (fd >= 0)
            ::close(fd);
    }
    bool Read(uint64_t offset, std::span<uint8_t> out) const {
        // Comparing with size - offset, instead of adding offset and length, keeps the check from
        // wrapping. With size 1024 and offset 512, a request for 512 bytes passes and one for 513
        // fails.
        if (offset > size || out.size() > size - offset)
            return false;
        if (fd < 0) {
            std::copy_n(memory.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
            return true;
        }
        return fileio::ReadAllAt(fd, offset, out);
    }
    // A file opened read-only is refused here, so a WRITE(10) still takes all its data and then
    // reports failure in its status wrapper.
    bool Write(uint64_t offset, std::span<const uint8_t> in) {
        if (!writable || offset > size || in.size() > size - offset)
            return false;
        if (fd < 0) {
            std::copy(in.begin(), in.end(), memory.begin() + static_cast<std::ptrdiff_t>(offset));
            return true;
        }
        return fileio::WriteAllAt(fd, offset, in);
    }
};

// A registration for device events; `alive` under `lock` keeps a callback from running after
// its watch is gone.
struct EmulatedAdapter::WatchEntry {
    // Recursive because callbacks run with it held: a callback may destroy its own watch on the
    // same thread.
    std::recursive_mutex lock;
    bool alive = true;
    UsbDeviceCallback callback;
};

class EmulatedAdapter::Watch : public UsbDeviceWatch {
public:
    Watch(std::weak_ptr<EmulatedAdapter> adapter, std::shared_ptr<WatchEntry> entry)
        : adapter_(std::move(adapter)), entry_(std::move(entry)) {}
    ~Watch() override {
        {
            // Waits for a callback running on another thread to return. A Notify that has already
            // copied the entry then finds alive false and skips it.
            std::lock_guard lock(entry_->lock);
            entry_->alive = false;
        }
        if (auto adapter = adapter_.lock()) {
            std::lock_guard lock(adapter->watchLock_);
            std::erase(adapter->watches_, entry_);
        }
    }
    bool Active() const override { return true; }

private:
    std::weak_ptr<EmulatedAdapter> adapter_;
    std::shared_ptr<WatchEntry> entry_;
};

class EmulatedAdapter::Pipe : public UsbIoPipe {
public:
    explicit Pipe(std::shared_ptr<EmulatedAdapter> adapter) : adapter_(std::move(adapter)) {}

    // A pipe whose generation is still current keeps its handle, so repeated opens succeed without
    // consulting the list. After a replug the stored generation is stale and the instance is
    // opened again.
    uint32_t Open(int index, const UsbIoDeviceList& list, const char*) override {
        std::lock_guard lock(lock_);
        if (generation_ != 0 && adapter_->HandleValid(generation_))
            return UsbStatus::Success;
        if (index < 0 || static_cast<size_t>(index) >= list.instances.size())
            return UsbStatus::NoSuchInstance;
        uint64_t generation = 0;
        uint32_t status = adapter_->OpenInstance(list.instances[static_cast<size_t>(index)], generation);
        if (status == UsbStatus::Success)
            generation_ = generation;
        return status;
    }
    uint32_t GetDeviceDescriptor(std::span<uint8_t, 18> d) override {
        std::lock_guard lock(lock_);
        if (uint32_t status = Usable(); status != UsbStatus::Success)
            return status;
        // Multi-byte fields are little-endian, so the ids are split low byte first. The string
        // indexes are 1, 2 and 3, with 0 in place of 3 when there is no serial number; this must
        // agree with the limit in GetStringDescriptor.
        const uint8_t descriptor[18] = {18,   1,    0x00, 0x02, 0, 0, 0, 64,
                                        uint8_t(AdapterIds::VendorId & 0xFF), uint8_t(AdapterIds::VendorId >> 8),
                                        uint8_t(AdapterIds::ProductId & 0xFF), uint8_t(AdapterIds::ProductId >> 8),
                                        0x00, 0x01, 1, 2, uint8_t(adapter_->options_.serialNumber ? 3 : 0), 1};
        std::copy(std::begin(descriptor), std::end(descriptor), d.begin());
        return UsbStatus::Success;
    }
    uint32_t GetStringDescriptor(uint8_t index, uint16_t, std::span<uint8_t> buffer) override {
        std::lock_guard lock(lock_);
        if (uint32_t status = Usable(); status != UsbStatus::Success)
            return status;
        const uint8_t strings = adapter_->options_.serialNumber ? 3 : 2;
        if (index > strings)
            return UsbStatus::Stalled; // a device stalls a request for a string it lacks
        const uint8_t languages[4] = {4, 3, 0x09, 0x04};
        // Each string is a single UTF-16 character, the digit of its index: index 2 gives the
        // bytes 4, 3, 0x32, 0. Index 0 returns the language list instead, and a shorter buffer
        // gets only the leading bytes.
        const uint8_t text[4] = {4, 3, uint8_t('0' + index), 0};
        const uint8_t* source = index == 0 ? languages : text;
        std::copy_n(source, std::min<size_t>(4, buffer.size()), buffer.begin());
        return UsbStatus::Success;
    }
    void Close() override {
        std::lock_guard lock(lock_);
        generation_ = 0;
        endpoint_ = 0;
    }
    uint32_t SetConfiguration(const UsbConfigurationRequest& request) override {
        std::lock_guard lock(lock_);
        if (uint32_t status = Usable(); status != UsbStatus::Success)
            return status;
        if (request.configurationIndex != 0 || request.interfaceNumber != 0 || request.alternateSetting != 0)
            return UsbStatus::ConfigurationFailed;
        // A new configuration starts the device's transport afresh.
        adapter_->ResetTransport();
        return UsbStatus::Success;
    }
    // Open takes lock_ itself and the mutex is not recursive, so it has to return before this
    // method locks. An unknown endpoint leaves the pipe open and an earlier binding unchanged.
    uint32_t Bind(int index, uint8_t endpoint, const UsbIoDeviceList& list, const char* guid) override {
        if (uint32_t status = Open(index, list, guid); status != UsbStatus::Success)
            return status;
        std::lock_guard lock(lock_);
        if (endpoint != adapter_->options_.outEndpoint && endpoint != adapter_->options_.inEndpoint)
            return UsbStatus::NoSuchEndpoint;
        endpoint_ = endpoint;
        return UsbStatus::Success;
    }
    // Clears only the halt of the bound endpoint. The command phase is untouched, so a status
    // wrapper waiting behind a halted IN pipe can be read next.
    uint32_t Reset() override {
        std::lock_guard lock(lock_);
        if (uint32_t status = Usable(); status != UsbStatus::Success)
            return status;
        if (endpoint_ == 0)
            return UsbStatus::NotBound;
        adapter_->ClearHalt(endpoint_);
        return UsbStatus::Success;
    }
    uint32_t Unbind() override {
        std::lock_guard lock(lock_);
        endpoint_ = 0;
        return UsbStatus::Success;
    }
    // Bit 7 of an endpoint address marks the device-to-host direction, so a pipe bound to such an
    // endpoint refuses writes; BulkRead tests the opposite. Length becomes the number of bytes the
    // device took, or 0 on failure. Simulated time-outs return at once, without waiting.
    uint32_t BulkWrite(const uint8_t* data, uint32_t& length, uint32_t) override {
        std::lock_guard lock(lock_);
        if (endpoint_ == 0 || (endpoint_ & 0x80)) {
            length = 0;
            return endpoint_ == 0 ? UsbStatus::NotBound : UsbStatus::InvalidParameter;
        }
        return adapter_->Transfer(generation_, data, nullptr, length);
    }
    uint32_t BulkRead(uint8_t* data, uint32_t& length, uint32_t) override {
        std::lock_guard lock(lock_);
        if (endpoint_ == 0 || !(endpoint_ & 0x80)) {
            length = 0;
            return endpoint_ == 0 ? UsbStatus::NotBound : UsbStatus::InvalidParameter;
        }
        return adapter_->Transfer(generation_, nullptr, data, length);
    }

private:
    // Tells a pipe that is not open from one whose device has since been removed or replugged. The
    // pipe's lock is held while HandleValid takes the adapter's, so adapter code must not lock a
    // pipe while holding its own lock.
    uint32_t Usable() const {
        if (generation_ == 0)
            return UsbStatus::NotOpen;
        return adapter_->HandleValid(generation_) ? UsbStatus::Success : UsbStatus::DeviceRemoved;
    }

    std::shared_ptr<EmulatedAdapter> adapter_;
    std::mutex lock_;          // serialises this pipe's requests
    uint64_t generation_ = 0;  // 0: not open
    uint8_t endpoint_ = 0;     // 0: not bound
};

EmulatedAdapter::EmulatedAdapter(std::unique_ptr<Medium> medium, const EmulatedAdapterOptions& options)
    : options_(options), medium_(std::move(medium)), plugged_(options.pluggedIn),
      unitAttentionPending_(options.unitAttention) {}

// Defined here because destroying medium_ needs the complete Medium type.
EmulatedAdapter::~EmulatedAdapter() = default;

// Falls back to read-only access when the file cannot be opened for writing. Anything but a
// regular file is refused, because the block count is derived from st_size.
std::shared_ptr<EmulatedAdapter> EmulatedAdapter::OverImage(const std::string& path,
                                                            const EmulatedAdapterOptions& options) {
    if (options.blockSize == 0)
        return nullptr;
    auto medium = std::make_unique<Medium>();
    medium->fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (medium->fd < 0) {
        medium->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        medium->writable = false;
    }
    if (medium->fd < 0)
        return nullptr;
    struct stat st {};
    if (::fstat(medium->fd, &st) != 0 || !S_ISREG(st.st_mode))
        return nullptr;
    medium->size = static_cast<uint64_t>(st.st_size);
    return std::shared_ptr<EmulatedAdapter>(new EmulatedAdapter(std::move(medium), options));
}

std::shared_ptr<EmulatedAdapter> EmulatedAdapter::InMemory(std::vector<uint8_t> image,
                                                           const EmulatedAdapterOptions& options) {
    if (options.blockSize == 0)
        return nullptr;
    auto medium = std::make_unique<Medium>();
    // The size has to be taken before the move empties the vector.
    medium->size = image.size();
    medium->memory = std::move(image);
    return std::shared_ptr<EmulatedAdapter>(new EmulatedAdapter(std::move(medium), options));
}

// A trailing partial block is not counted: 1300 bytes at 512 give 2 blocks. The cap keeps a huge
// quotient from being cut to its low 32 bits. Both factories refuse a block size of 0, which this
// division relies on.
uint32_t EmulatedAdapter::BlockCount() const {
    return static_cast<uint32_t>(std::min<uint64_t>(medium_->size / options_.blockSize, 0xFFFFFFFFu));
}

// Busy instances come first, so a host has to step past entries that fail to open. An unplugged
// adapter is left out, while one with access denied stays listed and fails on opening.
std::optional<UsbIoDeviceList> EmulatedAdapter::BuildDeviceList(const char*) {
    std::lock_guard lock(lock_);
    UsbIoDeviceList list;
    for (int i = 0; i < options_.busyInstancesAhead; ++i)
        list.instances.push_back(static_cast<uint64_t>(i + 1));
    if (plugged_)
        list.instances.push_back(kAdapterId);
    return list;
}

// The pipe holds a shared reference, so the adapter lives at least as long as its pipes.
// shared_from_this needs an owning shared_ptr to exist already, which both factories provide.
std::unique_ptr<UsbIoPipe> EmulatedAdapter::CreatePipe() {
    return std::make_unique<Pipe>(shared_from_this());
}

AdapterAccess EmulatedAdapter::ProbeAdapterAccess() {
    std::lock_guard lock(lock_);
    if (!plugged_)
        return AdapterAccess::NotPresent;
    return options_.accessDenied ? AdapterAccess::PermissionDenied : AdapterAccess::Accessible;
}

// The callback hears only of later changes; the present plug state is not reported. The watch
// holds the adapter weakly and so does not keep it alive.
std::unique_ptr<UsbDeviceWatch> EmulatedAdapter::WatchDevices(UsbDeviceCallback callback) {
    auto entry = std::make_shared<WatchEntry>();
    entry->callback = std::move(callback);
    {
        std::lock_guard lock(watchLock_);
        watches_.push_back(entry);
    }
    return std::make_unique<Watch>(weak_from_this(), std::move(entry));
}

// On success the current generation is handed out as the handle; otherwise the argument is left
// alone. With two busy instances, ids 1 and 2 report AlreadyBound and id 3 reports NoSuchInstance.
uint32_t EmulatedAdapter::OpenInstance(uint64_t id, uint64_t& generation) {
    std::lock_guard lock(lock_);
    if (id != kAdapterId)
        return id >= 1 && id <= static_cast<uint64_t>(options_.busyInstancesAhead) ? UsbStatus::AlreadyBound
                                                                                  : UsbStatus::NoSuchInstance;
    if (!plugged_)
        return UsbStatus::NoSuchInstance;
    if (options_.accessDenied)
        return UsbStatus::AccessDenied;
    generation = generation_;
    return UsbStatus::Success;
}

bool EmulatedAdapter::HandleValid(uint64_t generation) const {
    std::lock_guard lock(lock_);
    return plugged_ && generation == generation_;
}

// Drops a half-finished command and an unread status without touching the medium. Sense data,
// counters and armed faults survive.
void EmulatedAdapter::ResetTransport() {
    std::lock_guard lock(lock_);
    phase_ = Phase::Idle;
    zeroLengthThenHalt_ = false;
    outHalted_ = inHalted_ = false;
    dataBuffer_.clear();
    dataDone_ = 0;
}

void EmulatedAdapter::ClearHalt(uint8_t endpoint) {
    std::lock_guard lock(lock_);
    if (endpoint & 0x80)
        inHalted_ = false;
    else
        outHalted_ = false;
}

// The tests run in a fixed order: removed device, injected failure, injected time-out, halted
// endpoint, and last the target itself. A fault therefore replaces the transfer, and the target's
// phase does not move.
uint32_t EmulatedAdapter::Transfer(uint64_t generation, const uint8_t* out, uint8_t* in, uint32_t& length) {
    bool unpluggedNow = false;
    uint32_t status = UsbStatus::Success;
    {
        std::lock_guard lock(lock_);
        // Failed transfers advance the ordinal too, so fault positions count attempts.
        const uint64_t ordinal = ++transferOrdinal_;
        ++counters_.transfers;
        if (!plugged_ || generation != generation_) {
            status = UsbStatus::DeviceRemoved;
        } else if (failAt_ == ordinal) {
            failAt_.reset();
            status = UsbStatus::TransferError;
        } else if (timeoutAt_ == ordinal) {
            timeoutAt_.reset();
            status = UsbStatus::Timeout;
        } else if (out ? outHalted_ : inHalted_) {
            status = UsbStatus::Stalled;
        } else {
            status = out ? HostToDevice(out, length) : DeviceToHost(in, length);
        }
        if (status != UsbStatus::Success) {
            ++counters_.failedTransfers;
            length = 0;
        }
        // Tested after the transfer has run, so its data and result still count and the next
        // transfer is the first to find the device gone.
        if (unplugAt_ == ordinal) {
            unplugAt_.reset();
            plugged_ = false;
            unpluggedNow = true;
        }
    }
    // Sent after lock_ is released, so that a callback can call PluggedIn or another locking
    // method of the adapter without deadlock.
    if (unpluggedNow)
        Notify(UsbDeviceEvent::Left);
    return status;
}

// Host to device: a command wrapper when idle, else the data of a WRITE.
uint32_t EmulatedAdapter::HostToDevice(const uint8_t* data, uint32_t& length) {
    if (phase_ == Phase::Idle) {
        counters_.bytesOut += length;
        // The length is tested first, so the fixed offsets are read only in a full wrapper. Byte
        // 12 may carry only the direction bit, byte 13 must select unit 0, and byte 14 is the
        // command block length.
        const bool valid = length == kCommandLength && LoadLe32(data) == kCommandSignature &&
                           (data[12] & 0x7F) == 0 && data[13] == 0 && data[14] >= 1 && data[14] <= 16;
        if (!valid) {
            // A device stalls both pipes on a wrapper it cannot parse, until the host resets it.
            ++counters_.invalidWrappers;
            outHalted_ = inHalted_ = true;
            return UsbStatus::Success;
        }
        AcceptCommand(data);
        return UsbStatus::Success;
    }
    if (phase_ != Phase::DataOut) {
        length = 0;
        return UsbStatus::Timeout; // the device is not taking data: it NAKs until the time-out
    }
    // Bytes beyond what the command still expects are not taken, and length tells the host so. A
    // 1024-byte write sent as two 512-byte transfers completes on the second.
    const size_t n = std::min<size_t>(length, dataBuffer_.size() - dataDone_);
    std::copy_n(data, n, dataBuffer_.begin() + static_cast<std::ptrdiff_t>(dataDone_));
    dataDone_ += n;
    length = static_cast<uint32_t>(n);
    counters_.bytesOut += n;
    // The medium is written in one go once the last byte has arrived, so a write cut short by a
    // reset or an unplug stores nothing. The residue is 0 even on failure, because all the data
    // was taken.
    if (dataDone_ == dataBuffer_.size()) {
        bool stored = false;
        if (!currentMediumError_) {
            stored = medium_->Write(uint64_t(current_.address) * options_.blockSize, dataBuffer_);
            if (stored)
                counters_.blocksWritten += current_.blocks;
        }
        FinishCommand(stored ? kStatusGood : kStatusFailed, 0);
    }
    return UsbStatus::Success;
}

// Device to host: the data of a READ or READ CAPACITY, then the status wrapper.
uint32_t EmulatedAdapter::DeviceToHost(uint8_t* data, uint32_t& length) {
    // A refused read first gets an empty packet, with the pipe halted behind it. The next read
    // stalls; after ClearHalt the one following gets the failed status, with the whole announced
    // length as residue.
    if (phase_ == Phase::DataIn && zeroLengthThenHalt_) {
        zeroLengthThenHalt_ = false;
        length = 0;
        inHalted_ = true;
        FinishCommand(kStatusFailed, announcedLength_);
        return UsbStatus::Success;
    }
    if (phase_ == Phase::DataIn) {
        const size_t n = std::min<size_t>(length, dataBuffer_.size() - dataDone_);
        std::copy_n(dataBuffer_.begin() + static_cast<std::ptrdiff_t>(dataDone_), n, data);
        dataDone_ += n;
        length = static_cast<uint32_t>(n);
        counters_.bytesIn += n;
        if (dataDone_ == dataBuffer_.size()) {
            if (current_.opcode == kRead10 && !currentMediumError_)
                counters_.blocksRead += current_.blocks;
            // The residue is what was announced minus what was sent: READ CAPACITY with 12 bytes
            // announced sends 8 and reports 4. It is computed before FinishCommand zeroes
            // dataDone_.
            FinishCommand(currentMediumError_ ? kStatusFailed : kStatusGood,
                          announcedLength_ - static_cast<uint32_t>(dataDone_));
        }
        return UsbStatus::Success;
    }
    if (phase_ == Phase::Status) {
        // The phase stays at Status, so the host can ask again with enough room.
        if (length < kStatusLength) {
            length = 0;
            return UsbStatus::Overflow;
        }
        std::copy(statusWrapper_.begin(), statusWrapper_.end(), data);
        length = kStatusLength;
        counters_.bytesIn += kStatusLength;
        phase_ = Phase::Idle;
        return UsbStatus::Success;
    }
    length = 0;
    return UsbStatus::Timeout; // nothing to send: the device NAKs until the time-out
}

// Expects a wrapper that HostToDevice has validated. Each path leaves the target in DataIn,
// DataOut or Status, so the next command has to wait until this one's status is read or the
// transport is reset.
void EmulatedAdapter::AcceptCommand(const uint8_t* wrapper) {
    const uint8_t* block = wrapper + 15;
    // The command block starts at byte 15 of the wrapper. The status 0xFF stands in the log until
    // the command is answered.
    current_ =
        EmulatedCommand{LoadLe32(wrapper + 4), block[0], wrapper[12], LoadLe32(wrapper + 8), 0, 0, 0xFF};
    announcedLength_ = current_.transferLength;
    ++counters_.commands;
    ++counters_.byOpcode[current_.opcode];
    // The fault is used up by this command whatever its opcode, even if the command is refused
    // before data moves.
    currentMediumError_ = mediumErrorAt_ == ++commandOrdinal_;
    if (currentMediumError_)
        mediumErrorAt_.reset();
    log_.push_back(current_);
    if (log_.size() > kLogLimit)
        log_.pop_front();

    const bool toHost = current_.flags & 0x80;
    const uint64_t blockSize = options_.blockSize;
    const uint32_t blockCount = BlockCount();
    // Handled ahead of the conditions below so that the host can always fetch the reason for a
    // refusal. It leaves a pending unit attention pending.
    if (current_.opcode == kRequestSense) {
        // Fixed-format sense data; reading it clears the condition.
        if (!toHost)
            return Refuse(kStatusPhaseError);
        std::array<uint8_t, kSenseLength> sense{0x70, 0, sense_[0], 0, 0, 0, 0, 10, 0, 0, 0, 0, sense_[1], sense_[2]};
        sense_ = {};
        // The host gets at most what it announced: 252 bytes announced give all 18 and a residue
        // of 234, while 8 give just the first 8.
        dataBuffer_.assign(sense.begin(), sense.begin() + std::min<size_t>(sense.size(), announcedLength_));
        if (dataBuffer_.empty())
            return FinishCommand(kStatusGood, announcedLength_);
        return BeginDataIn();
    }
    // Cleared before refusing, so only one command fails for it. With both conditions present, the
    // first command gets 06/29/00 and the next 02/3A/00.
    if (unitAttentionPending_) {
        unitAttentionPending_ = false;
        return RefuseWithSense({0x06, 0x29, 0x00}); // POWER ON, RESET, OR BUS DEVICE RESET OCCURRED
    }
    if (!options_.mediumPresent)
        return RefuseWithSense({0x02, 0x3A, 0x00}); // MEDIUM NOT PRESENT
    switch (current_.opcode) {
    case kReadCapacity: {
        if (!toHost || announcedLength_ < 8)
            return Refuse(kStatusPhaseError);
        dataBuffer_.assign(8, 0);
        StoreBe32(dataBuffer_.data(), blockCount - 1); // an empty medium wraps, as a broken device would
        StoreBe32(dataBuffer_.data() + 4, options_.blockSize);
        return BeginDataIn();
    }
    case kRead10:
    case kWrite10: {
        const bool read = current_.opcode == kRead10;
        // Address and count are big-endian, unlike the wrapper's own fields. Count bytes 0x01 and
        // 0x00 mean 256 blocks.
        current_.address = LoadBe32(block + 2);
        current_.blocks = uint32_t(block[7]) << 8 | block[8];
        // The log entry was pushed before these two fields were decoded, so it is replaced.
        log_.back() = current_;
        const uint64_t bytes = current_.blocks * blockSize;
        // The announced length must match the command exactly: 8 blocks of 512 bytes need 4096.
        // Without data the direction bit has no meaning and is not compared.
        if (announcedLength_ != bytes || (announcedLength_ > 0 && toHost != read))
            return Refuse(kStatusPhaseError);
        // The sum is made in 64 bits so that an address near 0xFFFFFFFF cannot wrap. With 16384
        // blocks, address 16383 passes for one block and fails for two.
        if (uint64_t(current_.address) + current_.blocks > blockCount)
            return Refuse(kStatusFailed); // LOGICAL BLOCK ADDRESS OUT OF RANGE
        if (bytes == 0)
            return FinishCommand(kStatusGood, 0);
        dataBuffer_.assign(bytes, 0);
        dataDone_ = 0;
        if (!read) {
            phase_ = Phase::DataOut;
            return;
        }
        // An injected medium error skips the read; the host then receives the zeros assigned
        // above, followed by a failed status.
        if (!currentMediumError_ && !medium_->Read(uint64_t(current_.address) * blockSize, dataBuffer_))
            return Refuse(kStatusFailed);
        return BeginDataIn();
    }
    default:
        return Refuse(kStatusFailed); // INVALID COMMAND OPERATION CODE
    }
}

void EmulatedAdapter::BeginDataIn() {
    dataDone_ = 0;
    phase_ = Phase::DataIn;
}

// A refused command moves no data: the device stalls the data pipe the host expects to use and
// reports the failure in the status wrapper.
void EmulatedAdapter::Refuse(uint8_t status) {
    // The halted pipe follows the direction the host announced, not the one the opcode implies.
    // After a refused write the IN pipe is not halted here, so the status can be read at once;
    // after a refused read the halt has to be cleared first.
    if (announcedLength_ > 0) {
        if (current_.flags & 0x80)
            inHalted_ = true;
        else
            outHalted_ = true;
    }
    FinishCommand(status, announcedLength_);
}

// Stores the sense, then splits by direction. A command expecting data enters DataIn with an empty
// buffer, which DeviceToHost ends with the empty packet and the halt; the others go through
// Refuse.
void EmulatedAdapter::RefuseWithSense(std::array<uint8_t, 3> sense) {
    sense_ = sense;
    if (announcedLength_ > 0 && (current_.flags & 0x80)) {
        phase_ = Phase::DataIn;
        dataBuffer_.clear();
        dataDone_ = 0;
        zeroLengthThenHalt_ = true;
        ++counters_.failedCommands;
        current_.status = kStatusFailed;
        if (!log_.empty() && log_.back().tag == current_.tag)
            log_.back().status = kStatusFailed;
        return;
    }
    Refuse(kStatusFailed);
}

// Prepares the status wrapper but does not send it; DeviceToHost does that on the next read. The
// tag is echoed so that the host can match the answer to its command.
void EmulatedAdapter::FinishCommand(uint8_t status, uint32_t residue) {
    StoreLe32(statusWrapper_.data(), kStatusSignature);
    StoreLe32(statusWrapper_.data() + 4, current_.tag);
    StoreLe32(statusWrapper_.data() + 8, residue);
    statusWrapper_[12] = status;
    current_.status = status;
    // ResetCounters may have emptied the log while the command was running, and the tag test keeps
    // the status from landing on another entry.
    if (!log_.empty() && log_.back().tag == current_.tag)
        log_.back().status = status;
    if (status != kStatusGood)
        ++counters_.failedCommands;
    dataBuffer_.clear();
    dataDone_ = 0;
    phase_ = Phase::Status;
}

EmulatedAdapterCounters EmulatedAdapter::Counters() const {
    std::lock_guard lock(lock_);
    return counters_;
}

// The ordinals are left alone, so clearing the counters does not shift an armed fault.
void EmulatedAdapter::ResetCounters() {
    std::lock_guard lock(lock_);
    counters_ = {};
    log_.clear();
}

std::vector<EmulatedCommand> EmulatedAdapter::CommandLog() const {
    std::lock_guard lock(lock_);
    return {log_.begin(), log_.end()};
}

// Turns the relative position into an absolute ordinal: after 10 transfers, 3 arms transfer 13.
// Arming a kind again replaces its earlier position, and 0 disarms it, though for Unplug it also
// pulls the cable at once.
void EmulatedAdapter::InjectFault(EmulatedFault fault, uint64_t nth) {
    bool unplugNow = false;
    {
        std::lock_guard lock(lock_);
        std::optional<uint64_t> at;
        if (nth > 0)
            at = (fault == EmulatedFault::MediumError ? commandOrdinal_ : transferOrdinal_) + nth;
        switch (fault) {
        case EmulatedFault::FailTransfer:
            failAt_ = at;
            break;
        case EmulatedFault::TimeOut:
            timeoutAt_ = at;
            break;
        case EmulatedFault::Unplug:
            unplugAt_ = at;
            unplugNow = nth == 0; // "after transfer 0": before any traffic
            break;
        case EmulatedFault::MediumError:
            mediumErrorAt_ = at;
            break;
        }
    }
    // Unplug takes lock_ itself, so it can run only after the block above has released it.
    if (unplugNow)
        Unplug();
}

void EmulatedAdapter::ClearFaults() {
    std::lock_guard lock(lock_);
    failAt_.reset();
    timeoutAt_.reset();
    unplugAt_.reset();
    mediumErrorAt_.reset();
}

// Does nothing, and notifies nobody, when the cable is already out. The transport state may stay
// as it is, since Transfer tests plugged_ first and Plug starts afresh.
void EmulatedAdapter::Unplug() {
    {
        std::lock_guard lock(lock_);
        if (!plugged_)
            return;
        plugged_ = false;
    }
    Notify(UsbDeviceEvent::Left);
}

void EmulatedAdapter::Plug() {
    {
        std::lock_guard lock(lock_);
        if (plugged_)
            return;
        plugged_ = true;
        // Handles from before this plug report DeviceRemoved until their pipe is opened again.
        ++generation_;
        // The transport and sense state start afresh as after power-on, while the medium,
        // counters, log and armed faults carry over.
        unitAttentionPending_ = options_.unitAttention;
        zeroLengthThenHalt_ = false;
        sense_ = {};
        phase_ = Phase::Idle;
        outHalted_ = inHalted_ = false;
        dataBuffer_.clear();
        dataDone_ = 0;
    }
    Notify(UsbDeviceEvent::Arrived);
}

bool EmulatedAdapter::PluggedIn() const {
    std::lock_guard lock(lock_);
    return plugged_;
}

// Call it with lock_ released. Working on a copy of the list keeps watchLock_ free during
// callbacks, so a callback may add or remove watches, and the shared entries stay alive through
// the loop.
void EmulatedAdapter::Notify(UsbDeviceEvent::Change change) {
    std::vector<std::shared_ptr<WatchEntry>> watches;
    {
        std::lock_guard lock(watchLock_);
        watches = watches_;
    }
    for (auto& entry : watches) {
        std::lock_guard lock(entry->lock);
        if (entry->alive && entry->callback)
            entry->callback(UsbDeviceEvent{change, true});
    }
}

// Works with the cable pulled as well. A WRITE(10) still collecting its data does not show here
// yet, and a range past the end returns false.
bool EmulatedAdapter::ReadMedium(uint64_t offset, std::span<uint8_t> out) const {
    std::lock_guard lock(lock_);
    return medium_->Read(offset, out);
}
