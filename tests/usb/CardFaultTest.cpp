// The card's block device when the bus, the card or the adapter's answers go wrong.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "UsbTestSupport.h"
#include "base/ErrorRegistry.h"
#include "fatx/BlockCache.h"
#include "resources/StringTable.h"

namespace {

// Drives an emulated card into failure and checks the numeric code of each read or write, then the
// state left behind. An operation that breaks on the bus returns 4 or 5; from then on reads return
// 3 and writes 2 until Open is called again, while a card that is not open returns 1. RunOp issues
// the two standard operations and ExpectFailedState holds the after-state shared by the first two
// tests. Injected faults count from the moment of injection, so placing the call before or after
// Open decides whether the capacity command is hit.
constexpr uint32_t kBlock = 512;

enum class Op { Read16, Write1 };

const char* Name(EmulatedFault f) {
    switch (f) {
    case EmulatedFault::FailTransfer:
        return "lost transfer";
    case EmulatedFault::TimeOut:
        return "time-out";
    case EmulatedFault::Unplug:
        return "unplug";
    case EmulatedFault::MediumError:
        return "medium error";
    }
    return "?";
}

// One buffer serves both operations, sized for the larger one. The write goes to block 40, clear
// of the blocks 0 to 15 that the read uses and inside the group 32 to 63 that a test compares
// before and after.
CBitMask128 RunOp(XBoxMemCardInterface& card, Op op) {
    std::vector<uint8_t> buffer(16 * kBlock, 0x3C);
    return op == Op::Read16 ? card.ReadData(0, 16, buffer.data()).Mask() : card.WriteData(40, 1, buffer.data()).Mask();
}

// Failure must stick: size and count drop to 0 and both operations are turned away, the read with
// code 3 and the write with code 2.
void ExpectFailedState(EmulatedCard& unit) {
    EXPECT_TRUE(unit.card->HasFailed());
    EXPECT_EQ(unit.card->GetBlockCount(), 0u);
    EXPECT_EQ(unit.card->GetBlockSize(), 0u);
    // Taken before the two refused operations and compared after them, so even a single wrapper
    // sent to the adapter shows up as a difference.
    const uint64_t transfers = unit.adapter->Counters().transfers;
    EXPECT_EQ(CodeOf(RunOp(*unit.card, Op::Read16)), 3);
    EXPECT_EQ(CodeOf(RunOp(*unit.card, Op::Write1)), 2);
    EXPECT_EQ(unit.adapter->Counters().transfers, transfers) << "a failed device must not be used";
}

// Each fault is tried at each transfer of both operations, on a fresh card every time. The
// expected code follows the direction of the broken transfer: 4 when the host was sending (wrapper
// or write data), 5 when it was receiving (read data or status).
TEST(CardFault, FailedTransferFailsTheOperationAndEveryLaterOne) {
    // Transfers after Open. A read of 16 blocks: 1 wrapper, 2-3 data, 4 status. A one-block
    // write (the device writes exactly that block): 1 wrapper, 2 data, 3 status.
    struct Case {
        Op op;
        uint64_t failing; // transfer after Open that goes wrong
        int code;
    } cases[] = {{Op::Read16, 1, 4}, {Op::Read16, 2, 5}, {Op::Read16, 3, 5}, {Op::Read16, 4, 5},
                 {Op::Write1, 1, 4}, {Op::Write1, 2, 4}, {Op::Write1, 3, 5}};
    MessageRecorder messages;
    for (EmulatedFault fault : {EmulatedFault::FailTransfer, EmulatedFault::TimeOut, EmulatedFault::Unplug}) {
        for (const Case& k : cases) {
            SCOPED_TRACE(testing::Message() << Name(fault) << " at transfer " << k.failing
                                            << (k.op == Op::Read16 ? " of a read" : " of a write"));
            EmulatedCard unit;
            ASSERT_EQ(unit.card->Open(), 1);
            // The whole group around block 40 is kept, so damage to the neighbours of the written
            // block is noticed too.
            const std::vector<uint8_t> before = unit.Medium(32, 32);
            // The cable is pulled after the transfer before the failing one.
            unit.adapter->InjectFault(fault, fault == EmulatedFault::Unplug ? k.failing - 1 : k.failing);
            // An unplug aimed at transfer 1 is injected with 0, which takes the cable away before
            // the wrapper goes out, so it must end in the same code as a lost wrapper.
            EXPECT_EQ(CodeOf(RunOp(*unit.card, k.op)), k.code);
            ExpectFailedState(unit);
            // With the wrapper or the data lost, nothing can have been stored. At transfer 3 only
            // the status is lost: the data has already been sent and the medium may hold it, so it
            // is not compared.
            if (k.op == Op::Write1 && k.failing < 3) {
                EXPECT_TRUE(unit.Medium(32, 32) == before) << "group changed by a failed write";
            }

            // Open without an adapter leaves the card not open rather than failed, which is why
            // the read code moves from 3 to 1. Plug has to come before the Open below.
            if (fault == EmulatedFault::Unplug) {
                EXPECT_EQ(unit.card->Open(), 0) << "no adapter while unplugged";
                EXPECT_EQ(CodeOf(RunOp(*unit.card, Op::Read16)), 1);
                unit.adapter->Plug();
            }
            // A successful Open clears the failed state, so the next read must return an empty
            // mask.
            ASSERT_EQ(unit.card->Open(), 1) << "Open recovers";
            EXPECT_TRUE(RunOp(*unit.card, Op::Read16).IsClear());
        }
    }
    EXPECT_TRUE(messages.Texts().empty()) << "codes 3 to 5 are silent";
}

// The bus itself works here. The card has 16384 blocks, so 16383 is the last one, and 8 blocks
// from 16380 run four past the end.
TEST(CardFault, RefusedCommandsAreFailures) {
    // The card reports failure only in the status wrapper (a medium error), or refuses an
    // address past its end as a real device does: it stalls the data pipe.
    struct Case {
        const char* what;
        bool write;
        uint32_t first, count;
        uint64_t badCommand; // 0: none
        int code;
    } cases[] = {
        {"read past the end", false, 16384, 1, 0, 5},
        {"read reaching past the end", false, 16380, 8, 0, 5},
        // The card stalls the data of a write it refuses: the data is not sent.
        {"write reaching past the end", true, 16383, 2, 0, 4},
        {"write starting past the end", true, 20000, 1, 0, 4},
        {"read with a medium error", false, 0, 16, 1, 5},
        {"write whose data the card did not store", true, 40, 1, 1, 5},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EmulatedCard unit;
        ASSERT_EQ(unit.card->Open(), 1);
        // A medium error is counted in commands, not transfers: 1 hits the first command after
        // Open.
        if (k.badCommand)
            unit.adapter->InjectFault(EmulatedFault::MediumError, k.badCommand);
        std::vector<uint8_t> buffer(size_t(k.count) * kBlock, 0x61);
        const CBitMask128 result =
            k.write ? unit.card->WriteData(k.first, k.count, buffer.data()).Mask() : unit.card->ReadData(k.first, k.count, buffer.data()).Mask();
        EXPECT_EQ(CodeOf(result), k.code);
        EXPECT_GE(unit.adapter->Counters().failedCommands, 1u);
        ExpectFailedState(unit);
    }
}

// The fault is injected before Open, so transfers 1, 2 and 3 are the wrapper, data and status of
// the capacity command, and a medium error at 1 hits that command itself.
TEST(CardFault, UnusableDevicesDoNotOpen) {
    struct Case {
        const char* what;
        uint64_t imageBytes;
        uint32_t blockSize;
        EmulatedFault fault;
        uint64_t nth; // 0: no fault
    } cases[] = {
        {"block size 520", 520 * 64, 520, EmulatedFault::FailTransfer, 0},
        {"block size 8192", 8192 * 64, 8192, EmulatedFault::FailTransfer, 0},
        {"block size 3", 3 * 4096, 3, EmulatedFault::FailTransfer, 0},
        {"no blocks", 0, 512, EmulatedFault::FailTransfer, 0},
        {"capacity wrapper lost", 1 << 20, 512, EmulatedFault::FailTransfer, 1},
        {"capacity data lost", 1 << 20, 512, EmulatedFault::FailTransfer, 2},
        {"capacity status timed out", 1 << 20, 512, EmulatedFault::TimeOut, 3},
        {"capacity refused by the card", 1 << 20, 512, EmulatedFault::MediumError, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EmulatedAdapterOptions options;
        options.blockSize = k.blockSize;
        auto adapter = EmulatedAdapter::InMemory(std::vector<uint8_t>(k.imageBytes, 0x42), options);
        XBoxMemCardInterface card(adapter);
        if (k.nth)
            adapter->InjectFault(k.fault, k.nth);
        EXPECT_EQ(card.Open(), 0);
        EXPECT_EQ(card.GetBlockCount(), 0u);
        EXPECT_EQ(card.GetBlockSize(), 0u);
        // Holds the largest block in the table, 8192 bytes, so a one-block read would fit in every
        // case.
        std::vector<uint8_t> buffer(16384, 0);
        // A refused Open with the adapter present leaves the failed state (3 and 2), not the
        // closed one. Close then turns the code to 1.
        EXPECT_EQ(CodeOf(card.ReadData(0, 1, buffer.data()).Mask()), 3);
        EXPECT_EQ(CodeOf(card.WriteData(0, 1, buffer.data()).Mask()), 2);
        EXPECT_EQ(adapter->Counters().Read10() + adapter->Counters().Write10(), 0u) << "nothing read or written";
        EXPECT_EQ(card.Close(), 1);
        EXPECT_EQ(CodeOf(card.ReadData(0, 1, buffer.data()).Mask()), 1) << "closed";
    }
}

// A group is 32, 16, 8 or 4 blocks for these sizes, and three blocks from the second block of a
// group stay inside it each time. At 4096 bytes they are blocks 5 to 7 of group 4 to 7, so a
// longer write would spill into the next group.
TEST(CardFault, UsableBlockSizes) {
    for (uint32_t size : {512u, 1024u, 2048u, 4096u}) {
        SCOPED_TRACE(size);
        EmulatedAdapterOptions options;
        options.blockSize = size;
        EmulatedCard unit(2048, options);
        ASSERT_EQ(unit.card->Open(), 1);
        EXPECT_EQ(unit.card->GetBlockSize(), size);
        EXPECT_EQ(unit.card->GetBlockCount(), 2048u);
        const uint32_t group = 16384 / size;
        std::vector<uint8_t> data(size_t(3) * size, 0xD4);
        // Grouped by the block cache: the group is 16 KB whatever the block size.
        BlockCache cache(*unit.card);
        cache.Reset(size, 2048);
        ASSERT_TRUE(cache.WriteThrough(group + 1, 3, data.data()).Ok());
        EXPECT_EQ(unit.Medium(group + 1, 3), data);
        // Has to be checked before the read below, which would become the last command in the log.
        EXPECT_EQ(unit.adapter->CommandLog().back().blocks, group);
        std::vector<uint8_t> back(data.size());
        ASSERT_TRUE(unit.card->ReadData(group + 1, 3, back.data()).Ok());
        EXPECT_EQ(back, data);
    }
}

TEST(CardFault, NotOpenReportsTheConfigurationMessage) {
    MessageRecorder messages;
    EmulatedCard unit;
    std::vector<uint8_t> buffer(kBlock);
    const CBitMask128 read = unit.card->ReadData(0, 1, buffer.data()).Mask();
    EXPECT_EQ(CodeOf(read), 1);
    EXPECT_EQ(CodeOf(unit.card->WriteData(0, 1, buffer.data()).Mask()), 1);
    EXPECT_EQ(unit.adapter->Counters().transfers, 0u);
    EXPECT_TRUE(ErrorRegistry::Instance().ReportErrors(read));

    ASSERT_EQ(unit.card->Open(), 1);
    unit.adapter->InjectFault(EmulatedFault::FailTransfer, 1);
    // This read is here to fail: its lost wrapper puts the card into the failed state, so the
    // write after it returns code 2.
    RunOp(*unit.card, Op::Read16);
    const CBitMask128 write = unit.card->WriteData(0, 1, buffer.data()).Mask();
    EXPECT_TRUE(ErrorRegistry::Instance().ReportErrors(write));
    EXPECT_EQ(messages.Texts(), (std::vector<std::string>{GetString(132), GetString(133)}));
}

TEST(CardFault, UnplugFromAnotherThreadEndsTheOperation) {
    EmulatedCard unit;
    ASSERT_EQ(unit.card->Open(), 1);
    std::atomic<bool> started{false};
    int code = 0;
    std::thread reader([&] {
        std::vector<uint8_t> buffer(64 * kBlock);
        for (;;) {
            // Set before the read starts, so the unplug may land ahead of the first wrapper or in
            // the middle of any later read. The loop ends when a read fails.
            started = true;
            const CBitMask128 r = unit.card->ReadData(0, 64, buffer.data()).Mask();
            if (!r.IsClear()) {
                code = CodeOf(r);
                return;
            }
        }
    });
    while (!started)
        std::this_thread::yield();
    unit.adapter->Unplug();
    // The join orders the reader's store to the plain int before the checks below, and leaves the
    // card to this thread alone.
    reader.join();
    // 4 if the cable went before or while a wrapper was sent, 5 if it went while data or status
    // was coming in.
    EXPECT_TRUE(code == 4 || code == 5) << code;
    EXPECT_EQ(CodeOf(RunOp(*unit.card, Op::Read16)), 3);
}

} // namespace
