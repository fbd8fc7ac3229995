// pendrel-cli image: blank and demo card images.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "app/cli/CliCommands.h"
#include "card/DemoCard.h"

namespace {
// The defaults are written out here as text, so they need changing together with
// kDefaultImageBlocks and kDefaultImageBlockSize.
const char* const kImageHelp =
    "usage: pendrel-cli image COMMAND ...\n"
    "  create FILE [--blocks N] [--block-size B]\n"
    "                      a blank (unformatted, zero-filled) card image, by default 16384 blocks\n"
    "                      of 512 bytes; the card commands read images in 512-byte blocks\n"
    "  demo FILE           a formatted demo card named \"Demo card\" with a few titles and saves,\n"
    "                      some with their pictures\n"
    "Neither command replaces an existing file.\n";

std::optional<uint64_t> Number(const std::string& text) {
    // strtoull would accept "-1" and wrap it round to a huge value, so a leading minus is refused
    // first. The end check below refuses "12k".
    if (text.empty() || text[0] == '-')
        return std::nullopt;
    char* end = nullptr;
    const unsigned long long n = std::strtoull(text.c_str(), &end, 10);
    if (*end != '\0')
        return std::nullopt;
    return n;
}

int RunImage(const std::vector<std::string>& args, const CliGlobals&) {
    if (args.empty() || CliWantsHelp(args)) {
        std::fputs(kImageHelp, stdout);
        // Both cases print the help, but a call without a command still counts as a usage error
        // (2), while --help succeeds.
        return args.empty() ? kCliUsage : kCliOk;
    }
    const std::string& command = args[0];
    std::string error;
    if (command == "create") {
        std::optional<std::string> file;
        uint64_t blocks = kDefaultImageBlocks;
        uint64_t blockSize = kDefaultImageBlockSize;
        for (size_t i = 1; i < args.size(); ++i) {
            if (args[i] == "--blocks" || args[i] == "--block-size") {
                // A missing value becomes nullopt, so it gets the same message as a value that is
                // no number or is zero. Refusing zero here also keeps the 4096 % blockSize below
                // from dividing by zero.
                std::optional<uint64_t> n = i + 1 < args.size() ? Number(args[i + 1]) : std::nullopt;
                if (!n || *n == 0)
                    return CliUsageError(args[i] + " needs a positive number");
                (args[i] == "--blocks" ? blocks : blockSize) = *n;
                ++i;
            } else if (!file && !args[i].empty() && args[i][0] != '-') {
                file = args[i];
            } else {
                return CliUsageError("unexpected argument " + args[i]);
            }
        }
        if (!file)
            return CliUsageError("image create needs a file");
        // The card stack reads whole 4096-byte headers in blocks of this size.
        if (blockSize > 4096 || 4096 % blockSize != 0)
            return CliUsageError("--block-size must divide 4096");
        // The block size is now between 1 and 4096, so the cast loses nothing. 512 passes because
        // 4096 % 512 is 0, while 1000 leaves 96 and is refused.
        if (!CreateBlankCardImage(*file, blocks, uint32_t(blockSize), error)) {
            std::fprintf(stderr, "pendrel-cli: %s\n", error.c_str());
            return kCliFailed;
        }
        return kCliOk;
    }
    if (command == "demo") {
        // The two are the command word and the file, so options are not accepted here.
        if (args.size() != 2)
            return CliUsageError("image demo needs exactly one file");
        if (!CreateDemoCardImage(args[1], error)) {
            std::fprintf(stderr, "pendrel-cli: %s\n", error.c_str());
            return kCliFailed;
        }
        return kCliOk;
    }
    return CliUsageError("unknown image command " + command);
}

const CliGroupRegistrar kImageGroup("image", "blank and demo card images", RunImage);
} // namespace
