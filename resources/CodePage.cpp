#include "resources/CodePage.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <iconv.h>
#include <map>
#include <mutex>
#include <string.h>
#include <utility>

#include "resources/TextEncoding.h"

namespace {
constexpr char kReplacementUtf8[] = "\xEF\xBF\xBD";
const iconv_t kNoConverter = reinterpret_cast<iconv_t>(static_cast<intptr_t>(-1));

std::atomic<int> gCodePage{kDefaultCodePage};

std::string IconvName(int codePage) {
    return "CP" + std::to_string(codePage);
}

// iconv descriptors carry conversion state, so each thread keeps its own, opened once per code page.
class Converters {
public:
    ~Converters() {
        for (auto& [codePage, pair] : open_) {
            Close(pair.first);
            Close(pair.second);
        }
    }
    // From UTF-32 to the code page, and from the code page to UTF-8; kNoConverter when unknown.
    std::pair<iconv_t, iconv_t> For(int codePage) {
        auto found = open_.find(codePage);
        if (found != open_.end())
            return found->second;
        const std::string name = IconvName(codePage);
        std::pair<iconv_t, iconv_t> pair{iconv_open(name.c_str(), "UTF-32LE"), iconv_open("UTF-8", name.c_str())};
        if (pair.first == kNoConverter || pair.second == kNoConverter) {
            Close(pair.first);
            Close(pair.second);
            pair = {kNoConverter, kNoConverter};
        }
        open_.emplace(codePage, pair);
        return pair;
    }

private:
    static void Close(iconv_t cd) {
        if (cd != kNoConverter)
            iconv_close(cd);
    }
    std::map<int, std::pair<iconv_t, iconv_t>> open_;
};

Converters& ThreadConverters() {
    thread_local Converters converters;
    return converters;
}

// Marks a byte that is not valid UTF-8, so that it becomes "?" like an unmappable character.
constexpr char32_t kInvalidByte = 0xFFFFFFFF;

void DecodeUtf8(std::string_view text, std::u32string& out) {
    size_t i = 0;
    while (i < text.size())
        out.push_back(NextUtf8Character(text, i).value_or(kInvalidByte));
}

// Runs `cd` over `in`, calling `onBad` for input it cannot convert; `onBad` returns how many
// input bytes to skip.
template <typename OnBad>
void Convert(iconv_t cd, const char* in, size_t inLeft, std::string& out, OnBad onBad) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char buffer[256];
    auto* inPtr = const_cast<char*>(in);
    while (inLeft > 0) {
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        const size_t result = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        out.append(buffer, size_t(outPtr - buffer));
        if (result != size_t(-1))
            continue;
        if (errno == E2BIG)
            continue;
        // EILSEQ or EINVAL (a sequence cut by the end of the input): replace and go on.
        const size_t skip = std::min(inLeft, onBad(out));
        inPtr += skip;
        inLeft -= skip;
    }
    char* outPtr = buffer;
    size_t outLeft = sizeof buffer;
    iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
    out.append(buffer, size_t(outPtr - buffer));
    explicit_bzero(buffer, sizeof buffer);
}

// Values may be passwords: the working copies are cleared before they are let go, and the
// result never grows (a code point takes at most two bytes in these code pages, or one "?").
std::string ToPage(iconv_t cd, std::string_view text, bool& replaced) {
    std::u32string points;
    points.reserve(text.size());
    DecodeUtf8(text, points);
    std::string units;
    units.reserve(points.size() * 4);
    for (char32_t c : points) {
        for (int shift = 0; shift < 32; shift += 8)
            units.push_back(char(uint8_t(c >> shift)));
    }
    std::string out;
    out.reserve(points.size() * 2 + 16);
    Convert(cd, units.data(), units.size(), out, [&](std::string& converted) {
        replaced = true;
        converted.push_back('?');
        return size_t(4);
    });
    explicit_bzero(points.data(), points.size() * sizeof(char32_t));
    explicit_bzero(units.data(), units.size());
    return out;
}

std::string FromPage(iconv_t cd, std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    Convert(cd, bytes.data(), bytes.size(), out, [](std::string& converted) {
        converted += kReplacementUtf8;
        return size_t(1);
    });
    return out;
}

bool IsAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return uint8_t(c) < 0x80; });
}

bool CheckCodePage(int codePage) {
    // UTF-7 and UTF-8 are not single- or double-byte code pages.
    if (codePage <= 0 || codePage > 0xFFFF || codePage == 65000 || codePage == 65001)
        return false;
    auto [toPage, fromPage] = ThreadConverters().For(codePage);
    if (toPage == kNoConverter)
        return false;
    // Keys, separators and escapes around the text are ASCII: the code page must keep it.
    std::string ascii;
    for (char c = ' '; c <= '~'; ++c)
        ascii.push_back(c);
    bool replaced = false;
    return ToPage(toPage, ascii, replaced) == ascii && !replaced && FromPage(fromPage, ascii) == ascii;
}
} // namespace

bool IsUsableCodePage(int codePage) {
    static std::mutex lock; // guards `known`
    static std::map<int, bool> known;
    {
        std::lock_guard<std::mutex> guard(lock);
        auto found = known.find(codePage);
        if (found != known.end())
            return found->second;
    }
    const bool usable = CheckCodePage(codePage);
    std::lock_guard<std::mutex> guard(lock);
    known[codePage] = usable;
    return usable;
}

int TextCodePage() {
    return gCodePage.load(std::memory_order_relaxed);
}

bool SetTextCodePage(int codePage) {
    if (!IsUsableCodePage(codePage))
        return false;
    gCodePage.store(codePage, std::memory_order_relaxed);
    return true;
}

std::string TextToCodePage(std::string_view text, int codePage, bool* lossy) {
    bool replaced = false;
    std::string out;
    if (IsAscii(text)) {
        out.assign(text);
    } else if (iconv_t cd = ThreadConverters().For(codePage).first; cd != kNoConverter) {
        out = ToPage(cd, text, replaced);
    } else {
        // No converter for this code page: only ASCII gets through.
        for (char c : text)
            out.push_back(uint8_t(c) < 0x80 ? c : '?');
        replaced = true;
    }
    if (lossy)
        *lossy = replaced;
    return out;
}

std::string TextToCodePage(std::string_view text) {
    return TextToCodePage(text, TextCodePage());
}

std::string CodePageToText(std::string_view bytes, int codePage) {
    if (IsAscii(bytes))
        return std::string(bytes);
    if (iconv_t cd = ThreadConverters().For(codePage).second; cd != kNoConverter)
        return FromPage(cd, bytes);
    std::string out;
    for (char c : bytes) {
        if (uint8_t(c) < 0x80)
            out.push_back(c);
        else
            out += kReplacementUtf8;
    }
    return out;
}

std::string CodePageToText(std::string_view bytes) {
    return CodePageToText(bytes, TextCodePage());
}
