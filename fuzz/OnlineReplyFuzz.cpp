// Any bytes as the service's replies: the search reply read into a pane's tree, and the three
// flat replies. Nothing may crash, and the tree must stay the shape the pane relies on.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "online/OnlinePane.h"
#include "online/OnlineProtocol.h"
#include "online/ServerUrlList.h"
#include "settings/UserSettings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }

    static ServerUrlList urls;
    static UserSettings settings;
    OnlinePane pane(true, urls, settings);
    pane.ReadSearchReply(lines);
    pane.Tree().ForEachItem([&](TreeItem* item) {
        const OnlineItem* record = pane.ItemOf(item);
        if (!record || record->kind != item->Depth())
            std::abort();
        if (pane.GetTipText(item).size() > text.size() * 2 + 256)
            std::abort();
    });

    LocateReply locate;
    AddRecordReply add;
    CompleteRecordReply complete;
    for (const std::string& line : lines) {
        locate.FeedLine(line);
        add.FeedLine(line);
        complete.FeedLine(line);
    }
    (void)locate.Found();
    (void)add.Accepted();
    (void)add.ErrorText();
    (void)complete.Completed();
    return 0;
}
