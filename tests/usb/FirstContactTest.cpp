// Open against an adapter that refuses its first command, as a device just plugged in or reset
// does: the UNIT ATTENTION is read off and READ CAPACITY asked once more; other refusals stay
// failures.

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

#include "UsbTestSupport.h"

namespace {

struct Sent {
    uint8_t opcode;
    uint8_t status;
    bool operator==(const Sent&) const = default;
};
void PrintTo(const Sent& s, std::ostream* os) {
    *os << "opcode " << int(s.opcode) << " status " << int(s.status);
}

std::vector<Sent> Log(const EmulatedAdapter& adapter) {
    std::vector<Sent> out;
    for (const EmulatedCommand& c : adapter.CommandLog())
        out.push_back({c.opcode, c.status});
    return out;
}

EmulatedAdapterOptions Options(bool unitAttention, bool mediumPresent) {
    EmulatedAdapterOptions options;
    options.unitAttention = unitAttention;
    options.mediumPresent = mediumPresent;
    return options;
}

constexpr uint8_t kCapacity = 0x25;
constexpr uint8_t kSense = 0x03;

TEST(CardFirstContact, UnitAttentionIsClearedAndTheCapacityAskedAgain) {
    EmulatedCard unit(16384, Options(true, true));
    ASSERT_EQ(unit.card->Open(), 1);
    EXPECT_FALSE(unit.card->HasFailed());
    EXPECT_EQ(unit.card->GetBlockCount(), 16384u);
    EXPECT_EQ(unit.card->GetBlockSize(), 512u);
    EXPECT_EQ(Log(*unit.adapter), (std::vector<Sent>{{kCapacity, 1}, {kSense, 0}, {kCapacity, 0}}));
    EXPECT_EQ(unit.card->CommandTag(), 3u);

    // The transport is in step afterwards: a read gets the card's data.
    std::vector<uint8_t> block(512);
    ASSERT_TRUE(unit.card->ReadData(5, 1, block.data()).Ok());
    EXPECT_EQ(block, unit.Medium(5, 1));

    // The condition was read off: the next Open asks once.
    unit.adapter->ResetCounters();
    ASSERT_EQ(unit.card->Open(), 1);
    EXPECT_EQ(Log(*unit.adapter), (std::vector<Sent>{{kCapacity, 0}}));

    // Plugged in again, the adapter reports it again, and Open recovers again.
    unit.adapter->Unplug();
    unit.adapter->Plug();
    unit.adapter->ResetCounters();
    ASSERT_EQ(unit.card->Open(), 1);
    EXPECT_EQ(Log(*unit.adapter), (std::vector<Sent>{{kCapacity, 1}, {kSense, 0}, {kCapacity, 0}}));
}

TEST(CardFirstContact, OtherRefusalsAreNotRetried) {
    struct Case {
        const char* what;
        EmulatedAdapterOptions options;
        std::optional<EmulatedFault> fault; // at the first transfer or command
        uint64_t nth;
        std::vector<Sent> sent;
    } cases[] = {
        {"no card in the adapter", Options(false, false), {}, 0, {{kCapacity, 1}, {kSense, 0}}},
        {"no card after the unit attention", Options(true, false), {}, 0,
         {{kCapacity, 1}, {kSense, 0}, {kCapacity, 1}}},
        {"capacity data sent, then a failed status", Options(false, true), EmulatedFault::MediumError, 1,
         {{kCapacity, 1}}},
        {"capacity data lost on the bus", Options(true, true), EmulatedFault::FailTransfer, 2, {{kCapacity, 1}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EmulatedCard unit(16384, k.options);
        if (k.fault)
            unit.adapter->InjectFault(*k.fault, k.nth);
        EXPECT_EQ(unit.card->Open(), 0);
        EXPECT_TRUE(unit.card->IsOpen());
        EXPECT_TRUE(unit.card->HasFailed());
        EXPECT_EQ(unit.card->GetBlockCount(), 0u);
        EXPECT_EQ(Log(*unit.adapter), k.sent);
        unit.adapter->ResetCounters();
        std::vector<uint8_t> block(512);
        EXPECT_EQ(CodeOf(unit.card->ReadData(0, 1, block.data()).Mask()), CardError::FailedBefore);
        EXPECT_EQ(unit.adapter->Counters().transfers, 0u) << "nothing is sent after the failed Open";
    }
}

} // namespace
