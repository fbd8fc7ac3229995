// The emulated adapter as a device: its answers to raw wrappers, its device events, its image
// file and the card stack built over it.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "UsbTestSupport.h"
#include "base/ByteOrder.h"
#include "usb/CardStack.h"

namespace {

// Checks the USB mass-storage exchange byte by byte, then the card classes that ride on it.
// Wrapper serialises a 31-byte command, and RawLink carries it out over one bulk pipe and fetches
// data and status over the other, so a test can send what a proper host would not. The order is
// always command, optional data, then a 13-byte status, and a stalled pipe has to be reset before
// it is used again. The CardStack tests instead open a temporary image through OpenCardStack and
// compare what lands in the file with what was written.
struct Wrapper {
    uint32_t signature = 0x43425355;
    uint32_t tag = 7;
    uint32_t length = 0;
    uint8_t flags = 0;
    uint8_t lun = 0;
    uint8_t blockLength = 10;
    uint8_t opcode = 0;
    uint32_t address = 0;
    uint16_t blocks = 0;
    uint32_t size = 31;

    // The wrapper's own fields are little-endian, while the command block starting at byte 15 is
    // big-endian, as SCSI wants it. Address 60 therefore puts 0x3C in byte 20 and zeros in 17 to
    // 19, and 8 blocks put 0 in byte 22 and 8 in byte 23.
    std::vector<uint8_t> Bytes() const {
        std::vector<uint8_t> b(31, 0);
        for (int i = 0; i < 4; ++i) {
            b[i] = uint8_t(signature >> (8 * i));
            b[4 + i] = uint8_t(tag >> (8 * i));
            b[8 + i] = uint8_t(length >> (8 * i));
            b[17 + i] = uint8_t(address >> (8 * (3 - i)));
        }
        b[12] = flags;
        b[13] = lun;
        b[14] = blockLength;
        b[15] = opcode;
        b[22] = uint8_t(blocks >> 8);
        b[23] = uint8_t(blocks);
        // Cuts or zero-pads the finished wrapper, so a size of 30 or 32 gives a wrapper wrong in
        // its length alone.
        b.resize(size, 0);
        return b;
    }
};

// Both pipes of the emulated adapter, opened and bound as the card does it.
struct RawLink {
    // Declared before the pipes because members are initialised in this order and both pipes are
    // created from it.
    std::shared_ptr<EmulatedAdapter> adapter;
    std::unique_ptr<UsbIoPipe> out, in;

    // The device is opened and configured through the in pipe alone; the out pipe only binds its
    // endpoint. Endpoint 0x81 has the direction bit set and carries data to the host, 0x02 carries
    // it to the device.
    explicit RawLink(uint64_t blocks = 64)
        : adapter(EmulatedAdapter::InMemory(PatternImage(blocks))), out(adapter->CreatePipe()),
          in(adapter->CreatePipe()) {
        auto list = adapter->BuildDeviceList(AdapterIds::InterfaceClassGuid);
        EXPECT_EQ(in->Open(0, *list, nullptr), UsbStatus::Success);
        EXPECT_EQ(in->SetConfiguration({}), UsbStatus::Success);
        EXPECT_EQ(out->Bind(0, 0x02, *list, nullptr), UsbStatus::Success);
        EXPECT_EQ(in->Bind(0, 0x81, *list, nullptr), UsbStatus::Success);
    }
    // The transfer count that comes back in length is dropped; callers judge a send by its status
    // alone.
    uint32_t Send(const std::vector<uint8_t>& bytes) {
        uint32_t length = static_cast<uint32_t>(bytes.size());
        return out->BulkWrite(bytes.data(), length, 5000);
    }
    // Asks for up to `ask` bytes and shrinks the vector to what arrived, so a caller can tell a
    // short transfer by the size: asking 4096 for one block leaves 512.
    uint32_t Receive(std::vector<uint8_t>& into, uint32_t ask) {
        into.assign(ask, 0);
        uint32_t length = ask;
        uint32_t status = in->BulkRead(into.data(), length, 5000);
        into.resize(length);
        return status;
    }
};

// Reads four bytes without a range check, so the reply's size has to be asserted first.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    return byteorder::LoadLe32(b.data() + at);
}

TEST(EmulatedAdapter, AnswersReadCapacityWithDataAndStatus) {
    RawLink link(64);
    Wrapper w;
    w.opcode = 0x25;
    w.flags = 0x80;
    w.length = 8;
    w.tag = 0xA1B2C3D4;
    ASSERT_EQ(link.Send(w.Bytes()), UsbStatus::Success);
    std::vector<uint8_t> data, status;
    ASSERT_EQ(link.Receive(data, 8), UsbStatus::Success);
    // Both numbers are big-endian: the last block's address, 64 - 1 = 63, then the block size,
    // 0x0200 = 512.
    EXPECT_EQ(data, (std::vector<uint8_t>{0, 0, 0, 63, 0, 0, 2, 0}));
    ASSERT_EQ(link.Receive(status, 13), UsbStatus::Success);
    ASSERT_EQ(status.size(), 13u);
    // The status wrapper has its own signature, differing from the command's 0x43425355 in the top
    // byte. After it come the tag, the residue and, in byte 12, the result.
    EXPECT_EQ(Le32(status, 0), 0x53425355u);
    EXPECT_EQ(Le32(status, 4), 0xA1B2C3D4u) << "tag echoed";
    EXPECT_EQ(Le32(status, 8), 0u);
    EXPECT_EQ(status[12], 0);
}

TEST(EmulatedAdapter, RefusesMalformedWrappersByStallingBothPipes) {
    // Each case spoils one field of an otherwise acceptable wrapper, so a refusal can be put down
    // to that field.
    struct Case {
        const char* what;
        Wrapper w;
    } cases[] = {
        {"signature", [] { Wrapper w; w.signature = 0x43425356; return w; }()},
        {"length 30", [] { Wrapper w; w.size = 30; return w; }()},
        {"length 32", [] { Wrapper w; w.size = 32; return w; }()},
        {"reserved flag bits", [] { Wrapper w; w.flags = 0x40; return w; }()},
        {"logical unit 1", [] { Wrapper w; w.lun = 1; return w; }()},
        {"command block length 0", [] { Wrapper w; w.blockLength = 0; return w; }()},
        {"command block length 17", [] { Wrapper w; w.blockLength = 17; return w; }()},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        RawLink link;
        Wrapper w = k.w;
        // A known command, so that the opcode cannot be the reason for the refusal.
        w.opcode = 0x25;
        // The bulk transfer itself succeeds even for a bad wrapper; the refusal shows only in the
        // stalls that follow.
        ASSERT_EQ(link.Send(w.Bytes()), UsbStatus::Success);
        std::vector<uint8_t> reply;
        EXPECT_EQ(link.Receive(reply, 13), UsbStatus::Stalled);
        EXPECT_EQ(link.Send(Wrapper{}.Bytes()), UsbStatus::Stalled);
        // Still 1 after the second send: a wrapper that meets a stalled pipe is not counted as
        // another invalid one.
        EXPECT_EQ(link.adapter->Counters().invalidWrappers, 1u);
        EXPECT_EQ(link.adapter->Counters().commands, 0u);
        // Reset recovery: a fresh configuration and cleared halts.
        link.in->SetConfiguration({});
        link.in->Reset();
        link.out->Reset();
        // The same command with sound fields has to get through now, which proves that the
        // recovery cleared both pipes.
        Wrapper good;
        good.opcode = 0x25;
        good.flags = 0x80;
        good.length = 8;
        ASSERT_EQ(link.Send(good.Bytes()), UsbStatus::Success);
        EXPECT_EQ(link.Receive(reply, 8), UsbStatus::Success);
    }
}

TEST(EmulatedAdapter, FailsCommandsItCannotCarryOut) {
    // stallsIn and stallsOut name the pipe on which the data phase is refused; status is the
    // result byte expected afterwards. Status 1 is a failed command, such as a read of blocks 60
    // to 67 on a 64-block unit. Status 2 is a phase error, where wrapper and command disagree: 2
    // blocks need 1024 bytes but 512 are announced.
    struct Case {
        const char* what;
        Wrapper w;
        bool stallsIn, stallsOut;
        uint8_t status;
    } cases[] = {
        {"unknown command with data", [] { Wrapper w; w.opcode = 0x12; w.flags = 0x80; w.length = 36; return w; }(),
         true, false, 1},
        {"unknown command without data", [] { Wrapper w; w.opcode = 0x00; return w; }(), false, false, 1},
        {"read past the end", [] { Wrapper w; w.opcode = 0x28; w.flags = 0x80; w.address = 60; w.blocks = 8; w.length = 4096; return w; }(),
         true, false, 1},
        {"write past the end", [] { Wrapper w; w.opcode = 0x2A; w.address = 64; w.blocks = 1; w.length = 512; return w; }(),
         false, true, 1},
        {"read announcing the wrong length", [] { Wrapper w; w.opcode = 0x28; w.flags = 0x80; w.blocks = 2; w.length = 512; return w; }(),
         true, false, 2},
        {"read with data to the device", [] { Wrapper w; w.opcode = 0x28; w.blocks = 1; w.length = 512; return w; }(),
         false, true, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        RawLink link;
        ASSERT_EQ(link.Send(k.w.Bytes()), UsbStatus::Success);
        std::vector<uint8_t> reply;
        // Only the pipe of the data phase stalls. It must be reset before the status is read,
        // because the status comes over the in pipe too.
        if (k.stallsIn) {
            EXPECT_EQ(link.Receive(reply, 4096), UsbStatus::Stalled);
            link.in->Reset();
        }
        if (k.stallsOut) {
            std::vector<uint8_t> data(512, 1);
            EXPECT_EQ(link.Send(data), UsbStatus::Stalled);
            link.out->Reset();
        }
        ASSERT_EQ(link.Receive(reply, 13), UsbStatus::Success);
        ASSERT_EQ(reply.size(), 13u);
        EXPECT_EQ(Le32(reply, 4), k.w.tag);
        // For the unknown command without data this is 0, as nothing was announced.
        EXPECT_EQ(Le32(reply, 8), k.w.length) << "nothing moved: all of it is residue";
        EXPECT_EQ(reply[12], k.status);
        // Failed commands and phase errors share this counter.
        EXPECT_EQ(link.adapter->Counters().failedCommands, 1u);
        EXPECT_EQ(link.adapter->Counters().blocksRead + link.adapter->Counters().blocksWritten, 0u);
    }
}

// Follows one READ(10) through its phases and steps out of turn in each. A refused step must leave
// the phase as it was, so the right step still works after it.
TEST(EmulatedAdapter, WaitsForTheHostInsteadOfAnsweringOutOfTurn) {
    RawLink link;
    std::vector<uint8_t> reply;
    EXPECT_EQ(link.Receive(reply, 13), UsbStatus::Timeout) << "no command, no status";
    Wrapper w;
    w.opcode = 0x28;
    w.flags = 0x80;
    w.blocks = 1;
    w.length = 512;
    ASSERT_EQ(link.Send(w.Bytes()), UsbStatus::Success);
    EXPECT_EQ(link.Send(w.Bytes()), UsbStatus::Timeout) << "a wrapper during the data phase";
    ASSERT_EQ(link.Receive(reply, 4096), UsbStatus::Success);
    EXPECT_EQ(reply.size(), 512u) << "short transfer at the end of the data";
    // The overflow does not use up the status: the next read, with room for 13 bytes, still gets
    // it.
    EXPECT_EQ(link.Receive(reply, 12), UsbStatus::Overflow) << "status wrapper into a short buffer";
    EXPECT_EQ(link.Receive(reply, 13), UsbStatus::Success);
}

TEST(EmulatedAdapter, RaisesDeviceEventsOnPlugAndUnplug) {
    auto adapter = EmulatedAdapter::InMemory(PatternImage(64));
    std::vector<std::string> events;
    auto watch = adapter->WatchDevices([&](const UsbDeviceEvent& e) {
        events.push_back(std::string(e.change == UsbDeviceEvent::Arrived ? "arrived" : "left") +
                         (e.isAdapter ? " adapter" : " other"));
    });
    ASSERT_TRUE(watch->Active());
    adapter->Unplug();
    // The second Unplug finds nothing plugged in and must not raise another event; the list
    // checked at the end holds one "left adapter" for the pair.
    adapter->Unplug();
    EXPECT_EQ(adapter->ProbeAdapterAccess(), AdapterAccess::NotPresent);
    EXPECT_TRUE(adapter->BuildDeviceList(nullptr)->instances.empty());
    // The card needs the adapter back before it can open.
    adapter->Plug();
    XBoxMemCardInterface card(adapter);
    ASSERT_EQ(card.Open(), 1);
    // Set after Open, so that the count of 2 falls into the read below and the adapter leaves in
    // the middle of it.
    adapter->InjectFault(EmulatedFault::Unplug, 2);
    std::vector<uint8_t> buffer(4096);
    EXPECT_FALSE(card.ReadData(0, 8, buffer.data()).Ok());
    EXPECT_EQ(events, (std::vector<std::string>{"left adapter", "arrived adapter", "left adapter"}));
    // The fault has left the adapter unplugged, so the Plug below is a real arrival. A watch still
    // alive would have recorded a fourth event.
    watch.reset();
    adapter->Plug();
    EXPECT_EQ(events.size(), 3u) << "no event after the watch is gone";
}

// A handle belongs to one stay of the adapter on the bus. Plugging in again does not revive it,
// neither for bulk transfers nor for descriptor requests; the pipes would have to be opened anew.
TEST(EmulatedAdapter, HandlesFromBeforeAReplugAreDead) {
    RawLink link;
    link.adapter->Unplug();
    link.adapter->Plug();
    EXPECT_EQ(link.Send(Wrapper{}.Bytes()), UsbStatus::DeviceRemoved);
    std::array<uint8_t, 18> descriptor{};
    EXPECT_EQ(link.in->GetDeviceDescriptor(descriptor), UsbStatus::DeviceRemoved);
}

// An image file of zeros that lives as long as the object. The name holds only the process id, so
// two objects alive at once in one process would share, and at the end remove, the same file.
class TempImage {
public:
    explicit TempImage(uint64_t bytes) {
        path_ = std::filesystem::temp_directory_path() / ("usb-image-" + std::to_string(::getpid()) + ".img");
        // resize_file needs an existing file, so an empty one is created first; growing it fills
        // it with zeros.
        std::ofstream(path_, std::ios::binary).close();
        std::filesystem::resize_file(path_, bytes);
    }
    ~TempImage() { std::filesystem::remove(path_); }
    std::string Path() const { return path_.string(); }
    // Opens the file anew on each call and so sees what has reached it by then, not what a device
    // still holds back.
    std::vector<uint8_t> Read(uint64_t offset, size_t n) const {
        std::ifstream in(path_, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(offset));
        std::vector<uint8_t> out(n);
        in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(n));
        return out;
    }

private:
    std::filesystem::path path_;
};

TEST(CardStack, OverAnImageFileWritesThrough) {
    TempImage image(EmulatedAdapter::StandardImageBytes);
    CardStackOptions emulated;
    emulated.emulateAdapter = true;
    CardStack stack = OpenCardStack(image.Path(), emulated);
    ASSERT_TRUE(stack) << stack.error;
    ASSERT_TRUE(stack.adapter);
    ASSERT_EQ(stack.card->Device().Open(), 1);
    // 8 MiB in blocks of 512 bytes.
    EXPECT_EQ(stack.card->Device().GetBlockCount(), 16384u);
    std::vector<uint8_t> data(512, 0xC7);
    ASSERT_TRUE(stack.card->Device().WriteData(1000, 1, data.data()).Ok());
    EXPECT_EQ(image.Read(1000 * 512, 512), data);
    // The block before must still be zero, which would catch a write that starts too early.
    EXPECT_EQ(image.Read(999 * 512, 512), std::vector<uint8_t>(512, 0));
    // Open and the write each take three transfers: wrapper, data, status. In come 8 + 13 bytes
    // for the capacity and 13 for the write's status, 34 together; out go two wrappers of 31 and
    // the block of 512, 574 together.
    EXPECT_EQ(FormatBusStats(stack.adapter->Counters()),
              "bus: commands=2 capacity=1 read10=0 write10=1 transfers=6 bytes_in=34 bytes_out=574");
}

// Images go straight to the file; the adapter (and a bus to watch) only where it is asked for.
TEST(CardStack, ChoosesTheDeviceForAnImage) {
    TempImage image(EmulatedAdapter::StandardImageBytes);
    // Asking for an unplug brings in the adapter even with emulate off, since a plain file has
    // nothing to pull out. The 1000 transfers are far more than one Open and one write use.
    struct Case {
        const char* what;
        bool emulate;
        std::optional<uint64_t> unplugAfter;
        bool adapter;
    } cases[] = {
        {"plain image", false, std::nullopt, false},
        {"emulated adapter", true, std::nullopt, true},
        {"unplug after", false, 1000, true},
    };
    for (const Case& c : cases) {
        CardStackOptions options;
        options.emulateAdapter = c.emulate;
        options.unplugAfter = c.unplugAfter;
        CardStack stack = OpenCardStack(image.Path(), options);
        ASSERT_TRUE(stack) << c.what << ": " << stack.error;
        EXPECT_EQ(stack.adapter != nullptr, c.adapter) << c.what;
        EXPECT_EQ(stack.bus != nullptr, c.adapter) << c.what << ": only an adapter has a bus to watch";
        EXPECT_EQ(dynamic_cast<XBoxMemCardInterface*>(&stack.card->Device()) != nullptr, c.adapter) << c.what;
        ASSERT_EQ(stack.card->Device().Open(), 1) << c.what;
        EXPECT_EQ(stack.card->Device().GetBlockCount(), 16384u) << c.what;
        // The fill byte is 0x30, 0x31 or 0x32 by case. All cases write the same block of the same
        // file, so an equal value could be left over from the case before.
        std::vector<uint8_t> data(512, uint8_t(0x30 + (&c - cases)));
        ASSERT_TRUE(stack.card->Device().WriteData(77, 1, data.data()).Ok()) << c.what;
        EXPECT_EQ(image.Read(77 * 512, 512), data) << c.what << ": written through to the file";
        stack.card->Device().Close();
    }
}

TEST(CardStack, BadImagesAndOptions) {
    CardStack missing = OpenCardStack(std::string("/nonexistent/card.img"));
    EXPECT_FALSE(missing);
    EXPECT_FALSE(missing.error.empty());
    CardStack directory = OpenCardStack(std::filesystem::temp_directory_path().string());
    EXPECT_FALSE(directory);
    TempImage image(1 << 20);
    CardStackOptions zero;
    // The image itself is usable here, which leaves the block size as the reason for the refusal.
    zero.blockSize = 0;
    EXPECT_FALSE(OpenCardStack(image.Path(), zero));
}

TEST(CardStack, UnplugAfterTransfers) {
    TempImage image(1 << 20);
    CardStackOptions options;
    options.unplugAfter = 3; // READ CAPACITY takes three
    CardStack stack = OpenCardStack(image.Path(), options);
    ASSERT_TRUE(stack);
    ASSERT_EQ(stack.card->Device().Open(), 1);
    // The third transfer still completes, so Open succeeds and the adapter is gone right after it.
    EXPECT_FALSE(stack.adapter->PluggedIn());
    std::vector<uint8_t> buffer(4096);
    const CBitMask128 read = stack.card->Device().ReadData(0, 8, buffer.data()).Mask();
    EXPECT_EQ(CodeOf(read), 4);
    // With the adapter gone, opening again fails as well instead of reporting the earlier success.
    EXPECT_EQ(stack.card->Device().Open(), 0);
}

} // namespace
