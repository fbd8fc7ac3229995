/*
 * Tests the conversion between UTF-8 text and the bytes of a Windows code page, in both directions
 * and with its loss flag. The table kPages holds pairs that convert exactly and serves both the
 * two-way test and the thread test; the tables inside the other tests hold input that has no exact
 * counterpart. One test changes the code page of the whole process, and it sets the default again
 * at its end so that later calls without a page number meet it.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "resources/CodePage.h"

namespace {
struct PageCase {
    int codePage;
    std::string text;  // UTF-8
    std::string bytes; // the code page's
};

// The thread test picks entries 0 to 3 by index, so their order decides that it covers 1252, 1250,
// 1251 and 932. The last entry gives its length of 3, because a plain literal would end at the
// zero byte.
const PageCase kPages[] = {
    {1252, "Caf\u00e9 \u2013 ni\u00f1o \u20ac", "Caf\xE9 \x96 ni\xF1o \x80"},
    {1250, "\u0141\u00f3d\u017a", "\xA3\xF3\x64\x9F"},
    {1251, "\u041f\u0440\u0438\u0432\u0435\u0442", "\xCF\xF0\xE8\xE2\xE5\xF2"},
    {932, "\u65e5\u672c\u8a9e\u30c6\u30b9\u30c8 ok", "\x93\xFA\x96\x7B\x8C\xEA\x83\x65\x83\x58\x83\x67 ok"},
    {936, "\u4e2d\u6587", "\xD6\xD0\xCE\xC4"},
    {1252, "plain ASCII = 100%", "plain ASCII = 100%"},
    {1252, std::string("a\0b", 3), std::string("a\0b", 3)},
};
} // namespace

TEST(CodePage, ConvertsBothWaysInEachCodePage) {
    for (const auto& c : kPages) {
        // Starts as true, so the check below shows that the converter wrote false and did not just
        // leave the flag alone.
        bool lossy = true;
        EXPECT_EQ(TextToCodePage(c.text, c.codePage, &lossy), c.bytes) << c.codePage << ": " << c.text;
        EXPECT_FALSE(lossy) << c.codePage << ": " << c.text;
        EXPECT_EQ(CodePageToText(c.bytes, c.codePage), c.text) << c.codePage << ": " << c.text;
    }
}

TEST(CodePage, WhatTheCodePageCannotHoldBecomesAQuestionMark) {
    struct Case {
        const char* what;
        int codePage;
        std::string text;
        std::string bytes;
    };
    // A character outside the page costs one question mark, even a four-byte emoji. The encoded
    // surrogate ED A0 80 costs three, one for each byte.
    const Case cases[] = {
        {"Japanese in Western European", 1252, "x\u65e5\u672c", "x??"},
        {"Cyrillic in Central European", 1250, "\u0416a", "?a"},
        {"emoji in Japanese", 932, "\U0001F600!", "?!"},
        {"byte that is not UTF-8", 1252, "Caf\xE9", "Caf?"},
        {"cut UTF-8 sequence", 1252, "ab\xC3", "ab?"},
        {"encoded surrogate", 1252, "\xED\xA0\x80z", "???z"},
    };
    for (const auto& c : cases) {
        bool lossy = false;
        EXPECT_EQ(TextToCodePage(c.text, c.codePage, &lossy), c.bytes) << c.what;
        EXPECT_TRUE(lossy) << c.what;
    }
}

TEST(CodePage, BytesTheCodePageDoesNotDefineBecomeReplacementCharacters) {
    struct Case {
        const char* what;
        int codePage;
        std::string bytes;
        std::string text;
    };
    // A lead byte without a fitting second byte is replaced alone: 93 20 78 gives U+FFFD, then the
    // blank and the x unharmed.
    const Case cases[] = {
        {"undefined in 1252", 1252, "a\x81z", "a\uFFFDz"},
        {"lead byte cut by the end", 932, "ok\x93", "ok\uFFFD"},
        {"lead byte before a blank", 932, "\x93 x", "\uFFFD x"},
        {"undefined single byte in 932", 932, "\xA0x", "\uFFFDx"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CodePageToText(c.bytes, c.codePage), c.text) << c.what;
}

TEST(CodePage, OnlySingleAndDoubleByteWindowsCodePagesAreUsable) {
    for (int usable : {1250, 1251, 1252, 1253, 1257, 874, 932, 936, 949, 950})
        EXPECT_TRUE(IsUsableCodePage(usable)) << usable;
    // EBCDIC (37) does not keep ASCII; UTF-7 and UTF-8 are not single- or double-byte.
    for (int refused : {0, -1252, 37, 65000, 65001, 12345, 99999, 1252000})
        EXPECT_FALSE(IsUsableCodePage(refused)) << refused;
}

TEST(CodePage, TheProcessCodePageIsSetOnlyToAUsableOne) {
    EXPECT_EQ(TextCodePage(), kDefaultCodePage);
    EXPECT_EQ(TextToCodePage("\u00e9"), "\xE9");
    EXPECT_FALSE(SetTextCodePage(65001));
    EXPECT_EQ(TextCodePage(), kDefaultCodePage);
    ASSERT_TRUE(SetTextCodePage(1251));
    // U+0416 is C6 in 1251 but does not exist in 1252, so this result shows that the new page is
    // in use.
    EXPECT_EQ(TextToCodePage("\u0416"), "\xC6");
    EXPECT_EQ(CodePageToText("\xC6"), "\u0416");
    ASSERT_TRUE(SetTextCodePage(kDefaultCodePage));
}

TEST(CodePage, ThreadsConvertAtTheSameTime) {
    std::vector<std::thread> threads;
    // Sized before the threads start, and each thread writes just its own element, so no lock is
    // needed. The results are read after the joins.
    std::vector<int> wrong(8, 0);
    for (size_t t = 0; t < wrong.size(); ++t) {
        threads.emplace_back([t, &wrong] {
            const PageCase& c = kPages[t % 4];
            for (int i = 0; i < 200; ++i) {
                if (TextToCodePage(c.text, c.codePage) != c.bytes || CodePageToText(c.bytes, c.codePage) != c.text)
                    ++wrong[t];
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (size_t t = 0; t < wrong.size(); ++t)
        EXPECT_EQ(wrong[t], 0) << "thread " << t;
}
