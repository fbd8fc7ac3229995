// Reading a large search reply into an online pane's tree: parsing, cleaning and decoding the
// records, placing game and save nodes, and the final renumbering.
//
//   bench_online_search [RECORDS] [GAMES] [ROUNDS]     (defaults 10000 500 5)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "online/OnlinePane.h"
#include "online/ServerUrlList.h"
#include "settings/UserSettings.h"

namespace {
// Builds a synthetic search reply once, then has one pane read it in every round and times each
// read. MakeReply draws game numbers and some field values from a fixed-seed generator, so equal
// arguments give the same lines on each run. Main reuses the pane, which means that later rounds
// read into a pane that has already taken the reply. The sorted times give best, median and rate.
std::vector<std::string> MakeReply(int records, int games) {
    std::vector<std::string> lines = {"DATABASE_NAME=\"Official Saves\"", "RECORD_COUNT=" + std::to_string(records)};
    uint32_t x = 7;
    for (int i = 0; i < records; ++i) {
        x = x * 1103515245u + 12345u;
        // The lowest bits of such a generator repeat quickly, so the game comes from bit 8
        // upwards. The first record has x = 3429651764, shifted 13397077, which with 500 games is
        // game 77. games must not be 0.
        const int game = int((x >> 8) % uint32_t(games));
        lines.push_back("[SAVE]");
        lines.push_back("SAVE_ID=" + std::to_string(i + 1));
        lines.push_back("SAVE_NAME=\"Save+number+" + std::to_string(i) + "%3a+level+" + std::to_string(x % 50) + "\"");
        // Game 77 becomes Game+9745, since 77 * 7919 = 609763 leaves 9745: neighbouring numbers
        // get names far apart.
        lines.push_back("GAME_NAME=\"Game+" + std::to_string((game * 7919) % 100003) + "\"");
        lines.push_back("SAVE_COMMENTS=\"A+fairly+ordinary+comment+about+this+save%2c+with+an+escape\"");
        lines.push_back("SAVE_BLOCKS=" + std::to_string(1 + x % 40));
        lines.push_back("GAME_ID=" + std::to_string(0x4d530000 + game));
        lines.push_back("USER_NAME_FRIENDLY=\"Some+User\"");
        lines.push_back("USER_EMAIL=\"user%40example.org\"");
        lines.push_back("RANK=" + std::to_string((x >> 4) % 10));
        lines.push_back("SAVE_DATE=\"20041115 13:45:07\"");
        lines.push_back("[/SAVE]");
    }
    return lines;
}
} // namespace

int main(int argc, char** argv) {
    const int records = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int games = argc > 2 ? std::max(1, std::atoi(argv[2])) : 500;
    // At least one round, because front() and the median need an entry.
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    const std::vector<std::string> reply = MakeReply(records, games);
    size_t bytes = 0;
    // Two bytes per line are added for a line ending, which the strings don't hold.
    for (const std::string& line : reply)
        bytes += line.size() + 2;

    ServerUrlList urls;
    UserSettings settings;
    OnlinePane pane(true, urls, settings);
    std::vector<double> ms;
    for (int r = 0; r < rounds; ++r) {
        const auto start = std::chrono::steady_clock::now();
        pane.ReadSearchReply(reply);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("search reply: %d records in %d games (%zu lines, %.1f KiB)\n", records, games, reply.size(),
                double(bytes) / 1024.0);
    std::printf("tree: %zu items, %d shown rows\n", pane.Tree().GetCount(), pane.Tree().GetShownRowCount());
    std::printf("read into the tree: best %.2f ms, median %.2f ms over %d rounds (%.0f records/s)\n", ms.front(),
                ms[ms.size() / 2], rounds, records / (ms[ms.size() / 2] / 1000.0));
    return 0;
}
