// The real bus on a machine without the adapter (or without USB at all): everything fails
// cleanly, at once and silently.

#include <gtest/gtest.h>

#include "UsbTestSupport.h"
#include "usb/AdapterDriver.h"
#include "usb/CardStack.h"
#include "usb/LibusbBus.h"

namespace {

// Runs the libusb bus, the card and the driver installation where no adapter can be found, and
// expects plain failure codes and no message. The lower tests use the pipes and the device watch
// directly, the CardStack test reaches the same bus through OpenCardStack, and the AdapterDriver
// tests swap in an emulated adapter to set denied access against absence. A MessageRecorder is
// created first wherever messages matter, so that it catches those raised while a card opens.
TEST(NoAdapter, OpenFailsCleanly) {
    MessageRecorder messages;
    auto bus = LibusbBus::Shared();
    std::optional<UsbIoDeviceList> list = bus->BuildDeviceList(AdapterIds::InterfaceClassGuid);
    if (list) {
        // A bus that gives no list at all is fine too. A list that names an adapter ends the test
        // here, before a real card is touched.
        ASSERT_TRUE(list->instances.empty()) << "this test expects no adapter on the bus";
    }
    EXPECT_EQ(bus->ProbeAdapterAccess(), AdapterAccess::NotPresent);

    XBoxMemCardInterface card;
    // Repeated because a failed Open must leave nothing behind: each round gives the same code 1
    // for reads and writes.
    for (int attempt = 0; attempt < 3; ++attempt) {
        EXPECT_EQ(card.Open(), 0);
        EXPECT_FALSE(card.IsOpen());
        EXPECT_EQ(card.GetBlockCount(), 0u);
        std::vector<uint8_t> buffer(512);
        EXPECT_EQ(CodeOf(card.ReadData(0, 1, buffer.data()).Mask()), 1);
        EXPECT_EQ(CodeOf(card.WriteData(0, 1, buffer.data()).Mask()), 1);
    }
    // Closing a card that never opened still counts as success.
    EXPECT_EQ(card.Close(), 1);
    EXPECT_FALSE(InstallAdapterDriver(nullptr));
    RunStartupDriverInstallation();
    EXPECT_TRUE(messages.Texts().empty()) << "no adapter is no reason for a message";
}

// Index 0 of an empty list is refused before the bus matters, so the answer is the same with or
// without USB.
TEST(NoAdapter, PipesRefuseWithoutADevice) {
    auto pipe = LibusbBus::Shared()->CreatePipe();
    UsbIoDeviceList empty;
    EXPECT_EQ(pipe->Open(0, empty, nullptr), UsbStatus::NoSuchInstance);
    EXPECT_EQ(pipe->Bind(0, 0x81, empty, nullptr), UsbStatus::NoSuchInstance);
    uint8_t byte = 0;
    // Asks for one byte; the failed read has to set the count back to 0.
    uint32_t length = 1;
    EXPECT_NE(pipe->BulkRead(&byte, length, 5000), UsbStatus::Success);
    EXPECT_EQ(length, 0u);
    // This list does have an entry 0, so Open gets as far as the bus, and the answer depends on
    // whether there is one.
    UsbIoDeviceList stale{{0xFFFF}};
    EXPECT_EQ(pipe->Open(0, stale, nullptr), LibusbBus::Shared()->Available() ? UsbStatus::NoSuchInstance
                                                                               : UsbStatus::BusUnavailable);
}

TEST(NoAdapter, DeviceWatchStartsAndStops) {
    // Counts events of every kind without asking isAdapter, so a notice about some other device
    // would fail the test as well.
    int events = 0;
    auto watch = LibusbBus::Shared()->WatchDevices([&](const UsbDeviceEvent&) { ++events; });
    ASSERT_TRUE(watch);
    watch.reset();
    EXPECT_EQ(events, 0);
}

TEST(NoAdapter, StackWithoutImageUsesTheRealBus) {
    CardStack stack = OpenCardStack(std::nullopt);
    // A stack without an adapter is still a valid one; the absence shows only when its device is
    // opened.
    ASSERT_TRUE(stack);
    EXPECT_FALSE(stack.adapter);
    EXPECT_EQ(stack.card->Device().Open(), 0);
}

TEST(AdapterDriver, PermissionProblemIsExplainedOnce) {
    MessageRecorder messages;
    EmulatedAdapterOptions options;
    // The adapter is present but may not be opened, the one state here that gives the user
    // something to act on.
    options.accessDenied = true;
    EmulatedCard unit(64, options);
    EXPECT_EQ(unit.card->Open(), 0);
    EXPECT_EQ(messages.Texts().size(), 1u) << "Open runs the installation when it finds no adapter";
    // Neither a second Open nor a direct call to the installation may add to the one message.
    EXPECT_EQ(unit.card->Open(), 0);
    EXPECT_FALSE(InstallAdapterDriver(*unit.adapter, nullptr));
    const auto texts = messages.Texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find(AdapterRulePath()), std::string::npos);
    EXPECT_NE(texts[0].find("udevadm"), std::string::npos);
    EXPECT_EQ(unit.adapter->Counters().transfers, 0u);
}

TEST(AdapterDriver, NothingToSayWhenTheAdapterIsAbsentOrUsable) {
    MessageRecorder messages;
    EmulatedCard usable(64);
    // False does not mean trouble here: it is also the answer when there was nothing to install.
    EXPECT_FALSE(InstallAdapterDriver(*usable.adapter, nullptr));
    EmulatedAdapterOptions options;
    options.accessDenied = true;
    // Absence outweighs denied access, so the permission message must not appear.
    options.pluggedIn = false;
    EmulatedCard absent(64, options);
    EXPECT_EQ(absent.card->Open(), 0);
    EXPECT_TRUE(messages.Texts().empty());
}

} // namespace
