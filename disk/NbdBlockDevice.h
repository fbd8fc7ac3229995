#pragma once
// A disk image in a format QEMU reads (qcow2) as blocks: qemu-nbd serves the image, started as
// systemd starts a socket-activated server, and ends when the connection closes, or when the
// thread that served the image ends (a crash included: it never outlives us holding the lock).
// qemu-nbd takes QEMU's own image lock, so an image a running emulator has open is refused, and
// it holds the lock for as long as this device lives. Writes reach the image at the latest on
// Close.
//
// Threads: serve from a thread that lives as long as the device (the GUI thread, the tool's).

#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>

#include "fatx/StoredBlockDevice.h"

struct nbd_handle;

class NbdBlockDevice : public StoredBlockDevice {
public:
    // None when qemu-nbd cannot serve the image; `error` says why ("<image> is in use by another
    // program" when another process holds it).
    static std::unique_ptr<NbdBlockDevice> Serve(const std::string& path, const std::string& format, bool readOnly,
                                                 std::string& error, uint32_t blockSize = 512);
    ~NbdBlockDevice() override;

    int Close() override;
    bool Writable() const { return writable_; }

protected:
    uint64_t StoreBytes() override;
    bool ReadBytes(uint64_t offset, std::span<uint8_t> out) override;
    bool WriteBytes(uint64_t offset, std::span<const uint8_t> in) override;

private:
    NbdBlockDevice(nbd_handle* nbd, pid_t server, bool writable, uint32_t blockSize);

    nbd_handle* const nbd_;
    const pid_t server_;  // qemu-nbd, waited for when the device goes
    const bool writable_;
    bool written_ = false;  // since the last flush
};

// True when some other process holds a lock on the file at `path` (QEMU's image lock, or a
// card image lock of ours).
bool ImageHeldByAnother(const std::string& path);
