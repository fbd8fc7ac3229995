// The process-wide error table: which codes reach the user.

#include <gtest/gtest.h>

#include <initializer_list>

#include "UsbTestSupport.h"
#include "base/ErrorRegistry.h"

namespace {

// Checks which error codes the shared registry turns into user messages, and what it returns for
// them. SetUp puts four codes into the one process-wide table before each test, tests pass it
// masks or single codes, and a MessageRecorder catches the text that would be shown. Nothing is
// torn down afterwards, so entries outlive a test, and repeating SetUp is harmless because a code
// that is already registered stays as it was.
const std::string kFallback = "An exception error occurred, the process failed.";

// Bit 0 is the failure flag and the other bits are error codes. Mask({100}, false) therefore
// carries a code but counts as success, and nothing is reported.
CBitMask128 Mask(std::initializer_list<unsigned> bits, bool failed = true) {
    CBitMask128 mask;
    mask.SetBit(0, failed);
    for (unsigned bit : bits)
        mask.SetBit(bit, true);
    return mask;
}

class ErrorRegistryTest : public testing::Test {
protected:
    void SetUp() override {
        ErrorRegistry& r = ErrorRegistry::Instance();
        r.RegisterError(100, ErrorRegistry::KindShown, "shown one");
        r.RegisterError(101, ErrorRegistry::KindSilent, "silent one");
        r.RegisterError(102, ErrorRegistry::KindShown, "");
        r.RegisterError(127, ErrorRegistry::KindShown, "last bit");
    }
};

// The result follows the highest code set, not whether a message appeared: 100 with 101 shows
// "shown one" yet returns false, because 101 is examined last and is silent.
TEST_F(ErrorRegistryTest, ReportsShownCodesInOrder) {
    struct Case {
        const char* what;
        CBitMask128 mask;
        std::vector<std::string> shown;
        bool result;
    } cases[] = {
        {"kind 2", Mask({100}), {"shown one"}, true},
        {"kind 1", Mask({101}), {}, false},
        {"no text", Mask({102}), {kFallback}, true},
        {"not registered", Mask({103}), {}, false},
        {"last examined is silent", Mask({100, 101}), {"shown one"}, false},
        {"two shown, ascending", Mask({127, 100}), {"shown one", "last bit"}, true},
        {"last examined is unknown", Mask({100, 120}), {"shown one"}, false},
        {"success mask", Mask({100}, false), {}, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        MessageRecorder messages;
        EXPECT_EQ(ErrorRegistry::Instance().ReportErrors(k.mask), k.result);
        EXPECT_EQ(messages.Texts(), k.shown);
    }
}

TEST_F(ErrorRegistryTest, FirstRegistrationWins) {
    ErrorRegistry& r = ErrorRegistry::Instance();
    EXPECT_FALSE(r.RegisterError(100, ErrorRegistry::KindSilent, "other"));
    ASSERT_TRUE(r.Find(100));
    EXPECT_EQ(r.Find(100)->message, "shown one");
    EXPECT_EQ(r.Find(100)->kind, ErrorRegistry::KindShown);
    std::string text = "copied";
    EXPECT_TRUE(r.RegisterError(110, ErrorRegistry::KindShown, text));
    // Changing the caller's string after registration shows that the table keeps its own copy.
    text = "changed";
    EXPECT_EQ(r.Find(110)->message, "copied");
}

TEST_F(ErrorRegistryTest, ReportErrorForOneCode) {
    MessageRecorder messages;
    EXPECT_TRUE(ErrorRegistry::Instance().ReportError(100));
    EXPECT_FALSE(ErrorRegistry::Instance().ReportError(101));
    EXPECT_FALSE(ErrorRegistry::Instance().ReportError(4000));
    EXPECT_EQ(messages.Texts(), std::vector<std::string>{"shown one"});
}

TEST_F(ErrorRegistryTest, DestroyStartsAfresh) {
    ErrorRegistry::Destroy();
    // Must run before the card below is built, since its constructor fills the new table.
    EXPECT_FALSE(ErrorRegistry::Instance().Find(100));
    EXPECT_FALSE(ErrorRegistry::Instance().Find(1));
    EmulatedCard unit; // the card registers its codes again
    ASSERT_TRUE(ErrorRegistry::Instance().Find(1));
    EXPECT_EQ(ErrorRegistry::Instance().Find(1)->kind, ErrorRegistry::KindShown);
    EXPECT_EQ(ErrorRegistry::Instance().Find(5)->kind, ErrorRegistry::KindSilent);
}

} // namespace
