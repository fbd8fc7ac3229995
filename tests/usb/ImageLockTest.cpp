// The image lock: writers alone, readers together, against our own locks and QEMU's.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/QemuIoHolder.h"
#include "usb/CardStack.h"
#include "usb/ImageLock.h"

namespace {

// Checks who may hold a card image at the same time: two of our own locks, two card stacks, or a
// lock and QEMU. Each test works on a 1 MiB file made here, with the process id in its name so
// that parallel runs don't collide, and removes it at the end. A lock lasts as long as the object
// that holds it, so the scopes and resets in the tests decide when an image becomes free again.
std::string FreshImage(const std::string& name) {
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("pendrel-lock-" + std::to_string(::getpid()) + "-" + name);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(1 << 20, '\0');
    return path.string();
}

using Use = ImageLock::Use;

TEST(ImageLock, WritersAloneReadersTogether) {
    struct Case {
        Use first, second;
        bool secondTaken;
    } cases[] = {
        {Use::Read, Use::Read, true},
        {Use::Read, Use::Write, false},
        {Use::Write, Use::Read, false},
        {Use::Write, Use::Write, false},
    };
    const std::string image = FreshImage("pairs.img");
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.first) * 2 + int(c.second));
        std::string error;
        auto first = ImageLock::Acquire(image, c.first, error);
        ASSERT_TRUE(first) << error;
        EXPECT_EQ(first->Held(), c.first);
        // Another open description in this same process counts as another program: that is
        // what an open-file-description lock gives over a process lock.
        std::string refused;
        auto second = ImageLock::Acquire(image, c.second, refused);
        EXPECT_EQ(bool(second), c.secondTaken);
        // The message is checked only for refused pairs, and names the image so the user can tell
        // which file is busy.
        if (!c.secondTaken) {
            EXPECT_EQ(refused, image + " is in use by another program");
        }
        // Both holders must go before the next check: after Read with Read, either one left alive
        // would still refuse the writer. The lock taken in that check is a temporary, so the next
        // row starts with a free image.
        second.reset();
        first.reset();
        EXPECT_TRUE(ImageLock::Acquire(image, Use::Write, error)) << "let go with its holder: " << error;
    }
    std::filesystem::remove(image);
}

TEST(ImageLock, ImagesThatCannotBeLockedForWriting) {
    std::string error;
    // The directory does not exist, so opening fails before any locking, and the error differs
    // from the one for a busy image.
    EXPECT_FALSE(ImageLock::Acquire("/nonexistent/card.img", Use::Write, error));
    EXPECT_EQ(error, "cannot open card image /nonexistent/card.img");

    // A read-only file gets a read lock: nothing writes through it, and readers may share it.
    const std::string image = FreshImage("readonly.img");
    std::filesystem::permissions(image, std::filesystem::perms::owner_read);
    // Some users, such as root, can write despite the mode bits. They would get a real write lock
    // and the expectations below would not hold.
    if (::access(image.c_str(), W_OK) == 0) {
        std::filesystem::remove(image);
        GTEST_SKIP() << "running as a user who may write any file";
    }
    auto lock = ImageLock::Acquire(image, Use::Write, error);
    ASSERT_TRUE(lock) << error;
    // A request for Write can succeed with less, so a caller that means to write has to look at
    // Held().
    EXPECT_EQ(lock->Held(), Use::Read);
    EXPECT_TRUE(ImageLock::Acquire(image, Use::Read, error));
    std::filesystem::remove(image);
}

TEST(ImageLock, CardStackHoldsTheLockWhileItLives) {
    const std::string image = FreshImage("stack.img");
    std::string error;
    {
        // Opened without options, a stack takes the image for writing. The block ends its life,
        // without which the readers below would be refused.
        CardStack stack = OpenCardStack(image);
        ASSERT_TRUE(stack) << stack.error;
        CardStack second = OpenCardStack(image);
        EXPECT_FALSE(second);
        EXPECT_EQ(second.error, image + " is in use by another program");
        CardStackOptions reading;
        reading.readOnly = true;
        EXPECT_FALSE(OpenCardStack(image, reading)) << "a reader waits for the writer too";
    }
    CardStackOptions reading;
    reading.readOnly = true;
    // Both readers stay alive to the end of the test, so the writer tried next meets their locks.
    CardStack a = OpenCardStack(image, reading), b = OpenCardStack(image, reading);
    EXPECT_TRUE(a && b) << "readers share";
    EXPECT_FALSE(OpenCardStack(image)) << "but keep writers out";
    std::filesystem::remove(image);
}

// An emulator built on QEMU with the memory-unit image attached.
TEST(ImageLock, QemuHoldingTheImage) {
    if (!QemuIoHolder::Available())
        GTEST_SKIP() << "qemu-io is not installed (qemu-utils)";
    const std::string image = FreshImage("qemu.img");
    std::string error;
    {
        QemuIoHolder qemu(image);
        // Without this, a QEMU that failed to start would look like a lock that doesn't work.
        ASSERT_TRUE(qemu.Holding());
        EXPECT_FALSE(ImageLock::Acquire(image, Use::Write, error));
        EXPECT_EQ(error, image + " is in use by another program");
        // Differs from two of our own locks, where a reader is refused beside a writer.
        EXPECT_TRUE(ImageLock::Acquire(image, Use::Read, error)) << "reading beside it is allowed: " << error;
    }
    EXPECT_TRUE(ImageLock::Acquire(image, Use::Write, error)) << error;
    {
        // And the other way round: QEMU refuses an image we are writing.
        auto ours = ImageLock::Acquire(image, Use::Write, error);
        ASSERT_TRUE(ours) << error;
        QemuIoHolder qemu(image);
        EXPECT_FALSE(qemu.Holding());
    }
    std::filesystem::remove(image);
}

} // namespace
