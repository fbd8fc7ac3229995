/*
 * Keeps a bounded history of removed and overwritten things in one folder: a journal with one
 * tab-separated line per item, and the kept files those lines name. Add, Remove, Update and Prune
 * share one path: take StoreLock, read the whole journal, change the list in memory and write it
 * back by an atomic replace. Items and Find read without the lock, since that replace shows them
 * either the old journal or the new one. The journal runs oldest first and Items turns it round;
 * UndoItems and AllKept then choose from such lists or merge them.
 */
#include "archive/RemovedStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>

#include "archive/AtomicFile.h"

namespace fs = std::filesystem;

namespace {
constexpr const char* kJournal = "removed.tsv";
// The lock has its own file because each write renames a new journal into place; a lock on the old
// journal would not guard its successor.
constexpr const char* kLock = "removed.lock";
// ParseLine's indexes and the array in Line must agree with this count and with each other's
// order. A line with another number of fields is skipped on reading, and so is gone after the next
// write.
constexpr int kFields = 13;

// Held while the journal is read and written again.
class StoreLock {
public:
    explicit StoreLock(const fs::path& folder) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        fd_ = ::open((folder / kLock).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        // Waits until the present holder lets go; a signal only restarts the wait. flock belongs
        // to the opened file, so two StoreLocks in one process exclude each other as well.
        if (fd_ >= 0)
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~StoreLock() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;
    bool Held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Keeps raw tabs and line ends out of the fields, where they would split a field or a line. The
// backslash is doubled so that a backslash followed by t in a name does not come back as a tab.
std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

std::string Unescape(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        // A character other than t, n or r stands for itself, which also turns a doubled backslash
        // into one. A lone backslash at the end is kept by the branch above.
        out += next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    }
    return out;
}

std::vector<std::string> Split(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    // Cuts at raw tabs before unescaping, so an escaped tab stays inside its field. Empty fields
    // are kept: 12 tabs give 13 fields.
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
        fields.push_back(Unescape(std::string_view(line).substr(start, tab - start)));
    fields.push_back(Unescape(std::string_view(line).substr(start)));
    return fields;
}

// A file name the journal may point at: one plain name inside the store.
bool PlainName(const std::string& name) {
    // An empty name passes because it means there is no such file; RemoveFiles skips it.
    return name.empty() || (name != "." && name != ".." && name.find('/') == std::string::npos &&
                            name.find('\0') == std::string::npos);
}

std::optional<RemovedItem> ParseLine(const std::string& line) {
    const std::vector<std::string> f = Split(line);
    if (f.size() != size_t(kFields))
        return std::nullopt;
    RemovedItem item;
    char* end = nullptr;
    item.id = std::strtoull(f[0].c_str(), &end, 10);
    item.time = std::strtoll(f[1].c_str(), &end, 10);
    const long kind = std::strtol(f[2].c_str(), &end, 10);
    // Checked before the cast to the enum. The test relies on these two being the lowest and
    // highest kinds, so a kind added outside them would have its lines dropped here.
    if (kind < long(RemovedKind::CardSaveDeleted) || kind > long(RemovedKind::CardRepaired))
        return std::nullopt;
    item.kind = RemovedKind(kind);
    item.group = std::strtoull(f[3].c_str(), &end, 10);
    item.saveName = f[4];
    item.gameName = f[5];
    item.archive = f[6];
    item.record = f[7];
    item.place = f[8];
    item.title = f[9];
    item.save = f[10];
    item.oldName = f[11];
    item.pending = f[12];
    // A journal edited by hand must not point the restore at a file outside the store.
    if (!PlainName(item.archive) || !PlainName(item.record) || !PlainName(item.pending))
        return std::nullopt;
    return item;
}

std::string Line(const RemovedItem& item) {
    const std::string fields[kFields] = {
        std::to_string(item.id), std::to_string(item.time), std::to_string(int(item.kind)), std::to_string(item.group),
        item.saveName, item.gameName, item.archive, item.record, item.place, item.title, item.save, item.oldName, item.pending,
    };
    std::string line;
    for (int i = 0; i < kFields; ++i)
        line += (i ? "\t" : "") + Escape(fields[i]);
    return line + "\n";
}

// Oldest first, as the journal keeps them.
std::vector<RemovedItem> ReadJournal(const fs::path& folder) {
    std::vector<RemovedItem> items;
    std::ifstream in(folder / kJournal);
    for (std::string line; std::getline(in, line);)
        if (auto item = ParseLine(line))
            items.push_back(std::move(*item));
    return items;
}

bool WriteJournal(const fs::path& folder, const std::vector<RemovedItem>& items) {
    std::string text;
    for (const RemovedItem& item : items)
        text += Line(item);
    return WriteFileAtomically(folder / kJournal, text);
}

// Errors are ignored, so a file that is already gone does not matter. The name in pending is not
// touched.
void RemoveFiles(const fs::path& folder, const RemovedItem& item) {
    std::error_code ec;
    for (const std::string& file : {item.archive, item.record})
        if (!file.empty())
            fs::remove(folder / file, ec);
}

// The items beyond the bound, oldest first, go with their files.
void ApplyBound(const fs::path& folder, std::vector<RemovedItem>& items, const RemovedBound& bound, int64_t now) {
    // Times are in milliseconds. The cast keeps the product in 64 bits: 30 days are 2,592,000,000
    // ms, more than a signed 32-bit int holds. An item exactly at the limit stays.
    const int64_t oldest = now - int64_t(bound.days) * 86400 * 1000;
    // An overwrite on its way is no history yet: its old copy may be all there is of the save.
    std::erase_if(items, [&](const RemovedItem& item) {
        if (item.time >= oldest || !item.pending.empty())
            return false;
        RemoveFiles(folder, item);
        return true;
    });
    size_t settled = size_t(std::count_if(items.begin(), items.end(), [](const RemovedItem& i) { return i.pending.empty(); }));
    // Pending items are neither counted nor removed. With a bound of 2 and the items A, B
    // (pending), C and D, settled is 3, so A goes and B, C and D stay.
    for (auto it = items.begin(); settled > bound.items && it != items.end();) {
        if (!it->pending.empty()) {
            ++it;
            continue;
        }
        RemoveFiles(folder, *it);
        it = items.erase(it);
        --settled;
    }
}

int64_t Now() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}
} // namespace

RemovedStore::RemovedStore(fs::path folder, RemovedBound bound) : folder_(std::move(folder)), bound_(bound) {}

std::string RemovedStore::NewFile(const std::string& extension) {
    std::error_code ec;
    fs::create_directories(folder_, ec);
    static thread_local std::mt19937_64 random{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[40];
        std::snprintf(name, sizeof name, "kept-%016llx", static_cast<unsigned long long>(random()));
        const std::string file = name + extension;
        // O_EXCL makes the open fail on a name in use, so an existing file is not taken over; the
        // loop then draws another number. Other errors end it, since a new name would not cure
        // them.
        const int fd = ::open((folder_ / file).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            // Only the name is returned, without the folder, which is the form PlainName accepts
            // in the journal.
            return file;
        }
        if (errno != EEXIST)
            break;
    }
    return {};
}

uint64_t RemovedStore::NewGroup() {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    // The shift keeps the number within 63 bits, and the lowest bit makes it non-zero, because
    // group 0 means no group to UndoItems.
    return (random() >> 1) | 1;
}

bool RemovedStore::Add(RemovedItem& item) {
    StoreLock lock(folder_);
    std::vector<RemovedItem> items = ReadJournal(folder_);
    // The last line has the newest item, so with id 7 there the next is 8. Ids therefore rise down
    // the journal, which UndoItems uses to sort by age.
    item.id = items.empty() ? 1 : items.back().id + 1;
    // A command group that is set overrides the item's own group, which ties together the items
    // added while it lasts.
    if (const uint64_t group = commandGroup_.load())
        item.group = group;
    if (item.time == 0)
        item.time = Now();
    items.push_back(item);
    ApplyBound(folder_, items, bound_, Now());
    if (!lock.Held() || !WriteJournal(folder_, items)) {
        // Without a journal line nothing would lead to the new item's files again, so they go too.
        // The caller must not count on them after false.
        RemoveFiles(folder_, item);
        return false;
    }
    return true;
}

std::vector<RemovedItem> RemovedStore::Items() const {
    std::vector<RemovedItem> items = ReadJournal(folder_);
    std::reverse(items.begin(), items.end());
    return items;
}

std::optional<RemovedItem> RemovedStore::Find(uint64_t id) const {
    for (const RemovedItem& item : ReadJournal(folder_))
        if (item.id == id)
            return item;
    return std::nullopt;
}

bool RemovedStore::Remove(uint64_t id) {
    StoreLock lock(folder_);
    std::vector<RemovedItem> items = ReadJournal(folder_);
    const auto it = std::find_if(items.begin(), items.end(), [id](const RemovedItem& i) { return i.id == id; });
    if (it == items.end())
        return false;
    // Copied because the erase ends the iterator's life, while the file names are needed after the
    // journal is written.
    const RemovedItem gone = *it;
    items.erase(it);
    if (!lock.Held() || !WriteJournal(folder_, items))
        return false;
    // The files go only once the journal no longer names them; a failed write leaves both the item
    // and its files.
    RemoveFiles(folder_, gone);
    return true;
}

// Replaces the whole item with the same id, so the caller should start from a copy it has read.
// The bound is not applied here, and no files are deleted.
bool RemovedStore::Update(const RemovedItem& item) {
    StoreLock lock(folder_);
    std::vector<RemovedItem> items = ReadJournal(folder_);
    const auto it = std::find_if(items.begin(), items.end(), [&](const RemovedItem& i) { return i.id == item.id; });
    if (it == items.end())
        return false;
    *it = item;
    return lock.Held() && WriteJournal(folder_, items);
}

bool RemovedStore::Prune(int64_t now) {
    StoreLock lock(folder_);
    std::vector<RemovedItem> items = ReadJournal(folder_);
    const size_t before = items.size();
    ApplyBound(folder_, items, bound_, now);
    // ApplyBound only erases, so an equal size means nothing changed and the write can be skipped.
    return items.size() == before || (lock.Held() && WriteJournal(folder_, items));
}

std::string RemovedVerb(RemovedKind kind) {
    switch (kind) {
    case RemovedKind::CardSaveDeleted:
    case RemovedKind::DbSaveDeleted: return "delete";
    case RemovedKind::CardSaveOverwritten: return "overwrite";
    case RemovedKind::CardFormatted: return "format";
    case RemovedKind::CardRestored: return "restore";
    case RemovedKind::CardRepaired: return "repair";
    default: return "rename";
    }
}

std::string UndoText(const RemovedItem& item) {
    return "Undo " + RemovedVerb(item.kind) + " of \"" + item.saveName + "\"";
}

bool IsCardItem(const RemovedItem& item) {
    return item.kind == RemovedKind::CardSaveDeleted || item.kind == RemovedKind::CardSaveOverwritten ||
           item.kind == RemovedKind::CardSaveRenamed || item.kind == RemovedKind::CardRenamed ||
           IsCardImageItem(item);
}

bool IsCardImageItem(const RemovedItem& item) {
    return item.kind == RemovedKind::CardFormatted || item.kind == RemovedKind::CardRestored ||
           item.kind == RemovedKind::CardRepaired;
}

std::vector<RemovedItem> UndoItems(const std::vector<RemovedItem>& items, const std::string& id,
                                   const std::function<bool(const RemovedItem&)>& belongs) {
    std::vector<RemovedItem> chosen;
    for (const RemovedItem& item : items) {
        // With an id, that one item is chosen and belongs is not asked. Without one, the first
        // match wins, which is the newest when the list comes from Items.
        if (id.empty() ? belongs(item) : std::to_string(item.id) == id) {
            chosen.push_back(item);
            break;
        }
    }
    if (!id.empty() || chosen.empty() || chosen[0].group == 0)
        return chosen;
    // The rest of the group joins without asking belongs. For the ids 9, 8 and 7, with 9 and 7 in
    // one group and 9 chosen, the result is 7, 9.
    for (const RemovedItem& item : items)
        if (item.group == chosen[0].group && item.id != chosen[0].id)
            chosen.push_back(item);
    // Back in the order they went, so each takes its old place again.
    std::sort(chosen.begin(), chosen.end(), [](const RemovedItem& a, const RemovedItem& b) { return a.id < b.id; });
    return chosen;
}

std::string RemovedWhen(int64_t time) {
    const std::time_t t = std::time_t(time / 1000);
    std::tm local{};
    char text[32] = "?";
    // If the time cannot be converted, the text stays "?".
    if (localtime_r(&t, &local))
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return text;
}

std::vector<KeptEntry> AllKept(const RemovedStore& cardBackups, const RemovedStore& trash) {
    std::vector<KeptEntry> all;
    for (const RemovedItem& item : cardBackups.Items())
        all.push_back({item, true});
    for (const RemovedItem& item : trash.Items())
        all.push_back({item, false});
    // Newest first across both stores. The stable sort keeps card backups ahead of trash at equal
    // times, and each store's own order within them.
    std::stable_sort(all.begin(), all.end(),
                     [](const KeptEntry& a, const KeptEntry& b) { return a.item.time > b.item.time; });
    return all;
}
