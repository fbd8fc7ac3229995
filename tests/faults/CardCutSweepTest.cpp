// The adapter cut in the middle of every card command, at every k-th bulk transfer: the command
// ends, says it failed, and once the adapter is opened again the card mounts, holds everything
// the command did not touch byte for byte, and has no damage but clusters that no entry reaches.
//
// Two kinds of cut: the cable pulled after a transfer (nothing gets through afterwards), and one
// transfer lost on the bus (the next opening of the adapter works again).

#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "archive/ArchiveWriter.h"
#include "archive/FileNames.h"
#include "archive/MetaFile.h"
#include "archive/SaveDescription.h"
#include "base/MessageRoutine.h"
#include "card/DemoCard.h"
#include "card/MemcardPane.h"
#include "resources/StringTable.h"
#include "usb/CardStack.h"
#include "usb/EmulatedAdapter.h"
#include "usb/XBoxMemCardInterface.h"

namespace {

// On the demo card: "Starfall Odyssey" with two saves, the first with a sub-folder; "Kart Rally
// Extreme" with its description at title level; "Neon Skyline" with two small saves.
const std::string kTitle = "/4d530015";
const std::string kSave = "/4d530015/3A1F0C9B2E44";
const std::string kOtherTitle = "/4c4b0007";
const std::string kImportTitle = "/4e530003";
const std::string kImportSave = "/4e530003/0000C0FFEE01";

// path -> size and checksum for files, path + "/" -> "" for folders.
using Content = std::map<std::string, std::string>;

std::string Digest(const std::string& bytes) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : bytes)
        h = (h ^ c) * 1099511628211ull;
    std::ostringstream s;
    s << bytes.size() << ":" << std::hex << h;
    return s.str();
}

void Collect(FatXFilesystem& card, const FatXEntry* folder, const std::string& prefix, Content& out, int depth = 0) {
    FatXEntry e;
    for (int more = folder ? card.FirstEntryIn(folder, &e) : card.FirstRootEntry(&e); more;
         more = card.NextEntry(&e, &e)) {
        const std::string path = prefix + "/" + FatXFilesystem::GetEntryName(&e);
        if (FatXFilesystem::IsDirectory(&e)) {
            out[path + "/"] = "";
            if (depth < 8)
                Collect(card, &e, path, out, depth + 1);
        } else {
            std::string bytes(e.fileSize, '\0');
            if (e.fileSize && !card.ReadFile(&e, reinterpret_cast<uint8_t*>(bytes.data())))
                bytes = "<unreadable>";
            // A description written now carries today's date: it is compared by what it says.
            SaveDescription d;
            const std::string name = FatXFilesystem::GetEntryName(&e);
            if ((name == kDescriptionFileName || name == "~" + std::string(kDescriptionFileName)) &&
                bytes != "<unreadable>") {
                ReadDescription(bytes, d);
                out[path] = "description of " + d.saveName + " / " + d.comments;
            } else
                out[path] = Digest(bytes);
        }
    }
}

bool Below(const std::string& path, const std::string& folder) {
    return path.rfind(folder + "/", 0) == 0;
}

// What a freshly opened card stack finds on the medium.
struct Reopened {
    FatXMount mount = FatXMount::Unreadable;
    std::vector<FatXProblem> problems;
    Content content;
    std::string volumeName;
};

Reopened Reopen(const std::shared_ptr<EmulatedAdapter>& adapter) {
    adapter->ClearFaults();
    if (!adapter->PluggedIn())
        adapter->Plug();
    FatXFilesystem card(std::make_unique<XBoxMemCardInterface>(adapter));
    Reopened r;
    r.mount = card.Mount();
    if (r.mount == FatXMount::Mounted) {
        r.problems = card.CheckConsistency();
        Collect(card, nullptr, "", r.content);
        r.volumeName = card.GetVolumeName();
    }
    card.Unmount();
    return r;
}

std::vector<uint8_t> Medium(const std::shared_ptr<EmulatedAdapter>& adapter) {
    std::vector<uint8_t> bytes(EmulatedAdapter::StandardImageBytes);
    adapter->ReadMedium(0, bytes);
    return bytes;
}

const std::vector<uint8_t>& DemoImage() {
    static const std::vector<uint8_t> image = [] {
        auto adapter = EmulatedAdapter::InMemory(std::vector<uint8_t>(EmulatedAdapter::StandardImageBytes, 0));
        FatXFilesystem card(std::make_unique<XBoxMemCardInterface>(adapter));
        EXPECT_EQ(card.Format(kDemoCardName), 1);
        EXPECT_EQ(card.Mount(), FatXMount::Mounted);
        EXPECT_EQ(WriteDemoContent(card), 1);
        card.Unmount();
        std::vector<uint8_t> bytes(EmulatedAdapter::StandardImageBytes);
        adapter->ReadMedium(0, bytes);
        return bytes;
    }();
    return image;
}

std::string TempDir() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

// The program's temporary files ("XBO....tmp") in the temporary folder.
std::set<std::string> TempFiles() {
    std::set<std::string> names;
    if (DIR* dir = opendir(TempDir().c_str())) {
        while (dirent* d = readdir(dir)) {
            const std::string name = d->d_name;
            if (name.rfind("XBO", 0) == 0)
                names.insert(name);
        }
        closedir(dir);
    }
    return names;
}

std::string Bytes(size_t length, unsigned seed) {
    std::string s(length, '\0');
    for (size_t i = 0; i < length; ++i)
        s[i] = char((i * 131 + seed * 7 + (i >> 9)) & 0xFF);
    return s;
}

std::string ToText(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// A save for the demo card's "Neon Skyline": 70 KB of data, one sub-folder, its own description.
const std::string& ImportArchive() {
    static const std::string path = [] {
        const std::string p = TempDir() + "/cut-sweep-import.zip";
        SaveDescription d;
        d.saveName = "Night Run";
        d.comments = "Imported during a cut";
        d.date = "20060101 10:00:00";
        ArchiveWriter w;
        EXPECT_TRUE(w.Create(p));
        w.AddEntry("UDATA/4e530003/titlemeta.xbx", ToText(MakeMetaFile("TitleName=Neon Skyline\r\n")));
        w.AddEntry("UDATA/4e530003/0000C0FFEE01/savemeta.xbx", ToText(MakeMetaFile("Name=Night Run\r\n")));
        w.AddEntry("UDATA/4e530003/0000C0FFEE01/orlininfo.xbx", BuildDescriptionText(d));
        w.AddEntry("UDATA/4e530003/0000C0FFEE01/run.dat", Bytes(40000, 1));
        w.AddEntry("UDATA/4e530003/0000C0FFEE01/laps/lap1.bin", Bytes(20000, 2));
        w.AddEntry("UDATA/4e530003/0000C0FFEE01/laps/lap2.bin", Bytes(10000, 3));
        EXPECT_TRUE(w.Close());
        return p;
    }();
    return path;
}

// The same save as it was before: other data, no sub-folder. Imported first, it is the copy an
// overwrite replaces.
const std::string& OlderArchive() {
    static const std::string path = [] {
        const std::string p = TempDir() + "/cut-sweep-older.zip";
        ArchiveWriter w;
        EXPECT_TRUE(w.Create(p));
        w.AddEntry("UDATA/4e530003/titlemeta.xbx", ToText(MakeMetaFile("TitleName=Neon Skyline\r\n")));
        w.AddEntry("UDATA/4e530003/0000C0FFEE01/savemeta.xbx", ToText(MakeMetaFile("Name=Day Run\r\n")));
        w.AddEntry("UDATA/4e530003/0000C0FFEE01/run.dat", Bytes(30000, 5));
        EXPECT_TRUE(w.Close());
        return p;
    }();
    return path;
}

// Answers every question Yes and keeps the other boxes' texts.
class Messages {
public:
    Messages() {
        previous_ = SetMessageHandler([this](const std::string& text, MessageButtons buttons) {
            std::lock_guard guard(lock_);
            if (buttons == MessageButtons::YesNo)
                return MessageAnswer::Yes;
            shown_.push_back(text);
            return MessageAnswer::Ok;
        });
    }
    ~Messages() { SetMessageHandler(std::move(previous_)); }
    bool Shown(int id) const {
        std::lock_guard guard(lock_);
        for (const auto& s : shown_)
            if (s == GetString(id))
                return true;
        return false;
    }
    // A box whose text begins with the string's (and may say more after it).
    bool Began(int id) const {
        std::lock_guard guard(lock_);
        for (const auto& s : shown_)
            if (s.rfind(GetString(id), 0) == 0)
                return true;
        return false;
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> shown_;
    MessageHandler previous_;
};

struct World {
    FatXEntry target{}; // what a file system command works on, found before the cut is armed
    std::shared_ptr<EmulatedAdapter> adapter = EmulatedAdapter::InMemory(DemoImage());
    std::unique_ptr<MemcardPane> pane = std::make_unique<MemcardPane>(OpenAdapterCard(adapter));

    TreeItem* Node(const std::string& path) {
        const size_t slash = path.find('/', 1);
        if (slash == std::string::npos)
            return pane->FindTitleNodeByFolder(path.substr(1));
        return pane->FindSaveNode(path.substr(1, slash - 1), path.substr(slash + 1));
    }
};

// One command as the sweep runs it: true when the command said it succeeded.
struct Command {
    const char* name;
    std::function<bool(World&, Messages&)> run;
    // Folders the command may change; everything else must stay byte for byte.
    std::vector<std::string> scope;
    // True when a failed run may leave `after` as it is (the scope's content is checked here).
    std::function<bool(const Content& before, const Content& success, const Content& after, std::string& why)> acceptable;
    // Runs before the cut is armed.
    std::function<void(World&)> prepare = [](World&) {};
};

Content Inside(const Content& c, const std::vector<std::string>& scope) {
    Content in;
    for (const auto& [path, bytes] : c)
        for (const auto& folder : scope)
            if (path == folder || path == folder + "/" || Below(path, folder))
                in[path] = bytes;
    return in;
}
Content Outside(const Content& c, const std::vector<std::string>& scope) {
    Content out;
    for (const auto& [path, bytes] : c) {
        bool inside = false;
        for (const auto& folder : scope)
            inside = inside || path == folder || path == folder + "/" || Below(path, folder);
        if (!inside)
            out[path] = bytes;
    }
    return out;
}

// Files of `part` are whole files of `whole` (a delete cut short removed some of them).
bool SubsetOf(const Content& part, const Content& whole, std::string& why) {
    for (const auto& [path, bytes] : part) {
        auto it = whole.find(path);
        if (it == whole.end() || it->second != bytes) {
            why = path + (it == whole.end() ? " appeared" : " changed");
            return false;
        }
    }
    return true;
}

// The paths where two contents differ, for the failure message.
std::string Differences(const Content& was, const Content& is) {
    std::string s;
    for (const auto& [path, digest] : was) {
        auto it = is.find(path);
        if (it == is.end())
            s += " -" + path;
        else if (it->second != digest)
            s += " ~" + path;
    }
    for (const auto& [path, digest] : is)
        if (!was.count(path))
            s += " +" + path;
    return s;
}

std::string Describe(const std::vector<FatXProblem>& problems) {
    std::string s;
    for (const auto& p : problems)
        s += p.Describe() + "; ";
    return s;
}

std::vector<Command> Commands() {
    auto deleteNode = [](const std::string& path) {
        return [path](World& w, Messages&) {
            TreeItem* node = w.Node(path);
            EXPECT_NE(node, nullptr) << path;
            w.pane->RequestDelete(node);
            w.pane->WaitForWorkers();
            return w.pane->LastDeleteResult() == 1;
        };
    };
    auto partlyDeleted = [](const Content& before, const Content&, const Content& after, std::string& why) {
        return SubsetOf(after, before, why);
    };
    // An overwrite leaves the old copy or the new one whole under the save's name, and no
    // temporary folder; the title's other files are the old or the new ones.
    auto oldOrNew = [](const Content& before, const Content& success, const Content& after, std::string& why) {
        auto save = [](const Content& c) {
            Content in;
            for (const auto& [path, bytes] : c)
                if (path == kImportSave + "/" || Below(path, kImportSave))
                    in[path] = bytes;
            return in;
        };
        if (save(after) != save(before) && save(after) != save(success)) {
            why = "the save is neither the old copy nor the new one:" + Differences(save(before), save(after));
            return false;
        }
        for (const auto& [path, bytes] : after) {
            if (path == kImportSave + "/" || Below(path, kImportSave))
                continue;
            auto b = before.find(path);
            auto n = success.find(path);
            if ((b == before.end() || b->second != bytes) && (n == success.end() || n->second != bytes)) {
                why = path + " is neither old nor new";
                return false;
            }
        }
        return true;
    };
    auto overwrite = [](World& w, Messages& m) {
        const bool ok = w.pane->ImportSave(ImportArchive());
        if (!ok && !m.Began(StringId::ErrorWritingSave))
            ADD_FAILURE() << "the overwrite failed without its message";
        w.pane->WaitForWorkers();
        return ok;
    };
    auto unchangedOrDone = [](const Content& before, const Content& success, const Content& after, std::string& why) {
        if (after == before || after == success)
            return true;
        why = "neither as before nor as after the command:";
        for (const auto& [path, digest] : after)
            why += " " + path + (before.count(path) ? "" : " (new)");
        return false;
    };
    return {
        {"import",
         [](World& w, Messages& m) {
             const bool ok = w.pane->ImportSave(ImportArchive());
             if (!ok && !m.Shown(StringId::ErrorWritingSave))
                 ADD_FAILURE() << "import failed without its message";
             return ok;
         },
         {kImportSave},
         unchangedOrDone},
        {"overwrite",
         overwrite,
         {kImportTitle},
         oldOrNew,
         [](World& w) { EXPECT_TRUE(w.pane->ImportSave(OlderArchive())); }},
        {"overwrite through a backup",
         overwrite,
         {kImportTitle},
         oldOrNew,
         [](World& w) {
             EXPECT_TRUE(w.pane->ImportSave(OlderArchive()));
             // Room for the new copy (12 clusters free at least), but not beside the old one
             // (14): a file elsewhere takes the rest.
             FatXFilesystem& card = w.pane->Card();
             const uint32_t free = card.GetFreeClusterCount();
             ASSERT_GT(free, 13u);
             const std::string filler = Bytes(size_t(free - 13) * card.GetClusterBytes(), 4);
             FatXEntry file;
             ASSERT_EQ(card.CreateFile(nullptr, &file, "filler.bin", reinterpret_cast<const uint8_t*>(filler.data()),
                                       uint32_t(filler.size())),
                       1);
             ASSERT_EQ(card.GetFreeClusterCount(), 13u);
             w.pane->RefreshWorker();
         }},
        {"export",
         [](World& w, Messages& m) {
             const std::set<std::string> temps = TempFiles();
             EXPECT_TRUE(w.pane->CanStartDrag(w.Node(kSave)));
             std::string path;
             const bool ok = w.pane->ExportSave(path);
             if (ok) {
                 RemoveFile(path);
             } else {
                 EXPECT_TRUE(m.Shown(StringId::ErrorReadingCard)) << "export failed without its message";
                 EXPECT_EQ(TempFiles(), temps) << "a failed export left its temporary file";
             }
             return ok;
         },
         {},
         unchangedOrDone},
        {"delete save", deleteNode(kSave), {kSave}, partlyDeleted},
        {"delete title", deleteNode(kTitle), {kTitle}, partlyDeleted},
        {"format",
         [](World& w, Messages&) {
             w.pane->RunCommand(MemcardPane::kCommandFormat, w.pane->CardNode());
             w.pane->WaitForWorkers();
             return w.pane->LastFormatResult() == 1;
         },
         {""},
         // Cut short, a format may have cleared the table under the old folders: what stays
         // readable is the old content, files whole; the rest is lost clusters.
         partlyDeleted},
        {"card rename",
         [](World& w, Messages&) {
             EXPECT_TRUE(w.pane->OnRenameItem(w.pane->CardNode(), "Renamed in a cut"));
             w.pane->WaitForWorkers();
             return w.pane->LastRenameResult() == 1;
         },
         {},
         unchangedOrDone},
        {"save rename",
         [](World& w, Messages&) {
             EXPECT_TRUE(w.pane->OnRenameItem(w.Node(kSave), "Renamed in a cut"));
             w.pane->WaitForWorkers();
             return w.pane->LastRenameResult() == 1;
         },
         {kTitle},
         // The description is rewritten where it lies: the new text is written (under a
         // temporary name) before the old one goes, so one of them is always there; nothing else
         // of the title changes.
         [](const Content& before, const Content& success, const Content& after, std::string& why) {
             bool described = false;
             for (const auto& [path, bytes] : after) {
                 const bool description = path.size() > 14 && path.substr(path.size() - 14) == "/orlininfo.xbx";
                 const std::string plain = path.substr(0, path.rfind('/') + 1) + "orlininfo.xbx";
                 auto b = before.find(path);
                 auto s = success.find(plain);
                 const bool temporary = path.substr(path.rfind('/') + 1) == "~orlininfo.xbx";
                 if (temporary && s != success.end() && s->second == bytes) {
                     described = true; // the new text, cut before it took its name
                     continue;
                 }
                 if ((b != before.end() && b->second == bytes) || (description && s != success.end() && s->second == bytes)) {
                     described = described || description;
                     continue;
                 }
                 why = path + " is neither old nor new";
                 return false;
             }
             bool describedBefore = false;
             for (const auto& [path, bytes] : before)
                 describedBefore = describedBefore || path.find("orlininfo.xbx") != std::string::npos;
             if (describedBefore && !described) {
                 why = "no description, old or new:" + Differences(before, after);
                 return false;
             }
             for (const auto& [path, bytes] : before)
                 if (!after.count(path) && path.find("orlininfo.xbx") == std::string::npos) {
                     why = path + " went";
                     return false;
                 }
             return true;
         }},

        // The file system's own operations, straight on the volume the pane mounted.
        {"volume create file",
         [](World& w, Messages&) {
             const std::string data = Bytes(200000, 9);
             FatXEntry file;
             return w.pane->Card().CreateFile(&w.target, &file, "fresh.bin", reinterpret_cast<const uint8_t*>(data.data()),
                                              uint32_t(data.size())) == 1;
         },
         {kImportTitle + "/fresh.bin"},
         // Not there or whole: the entry becomes visible with the creation's last write.
         [](const Content&, const Content& success, const Content& after, std::string& why) {
             if (after.empty() || after == success)
                 return true;
             why = "a half-made file";
             return false;
         },
         [](World& w) {
             EXPECT_TRUE(w.pane->Card().FindEntry(nullptr, &w.target, kImportTitle.substr(1),
                                                  FatXFilesystem::DirectoriesOnly));
         }},
        {"volume delete file",
         [](World& w, Messages&) { return w.pane->Card().DeleteFile(&w.target) == 1; },
         {kSave + "/savedata.dat"},
         partlyDeleted,
         [](World& w) {
             FatXFilesystem& card = w.pane->Card();
             FatXEntry title, save;
             EXPECT_TRUE(card.FindEntry(nullptr, &title, kTitle.substr(1), FatXFilesystem::DirectoriesOnly));
             EXPECT_TRUE(card.FindEntry(&title, &save, kSave.substr(kTitle.size() + 1), FatXFilesystem::DirectoriesOnly));
             EXPECT_TRUE(card.FindEntry(&save, &w.target, "savedata.dat", FatXFilesystem::FilesOnly));
         }},
        {"volume format",
         [](World& w, Messages&) { return w.pane->Card().Format(kDemoCardName) == 1; },
         {""},
         partlyDeleted},
        {"volume name",
         [](World& w, Messages&) { return w.pane->Card().SetVolumeName("Renamed in a cut") == 1; },
         {},
         unchangedOrDone},
    };
}

struct Cut {
    EmulatedFault fault;
    const char* name;
    uint64_t points;
};

// Fault points spread over a command of `total` transfers: the first two, the last two and
// `between` more at even steps.
std::vector<uint64_t> CutPoints(uint64_t total, uint64_t between) {
    std::set<uint64_t> points;
    const uint64_t step = std::max<uint64_t>(1, total / between);
    for (uint64_t n = 1; n <= total; n += step)
        points.insert(n);
    for (uint64_t n = 1; n <= 2 && n <= total; ++n) {
        points.insert(n);
        points.insert(total + 1 - n);
    }
    return {points.begin(), points.end()};
}

class CardCutSweep : public ::testing::TestWithParam<size_t> {};

TEST_P(CardCutSweep, EveryCutEndsReportedAndLeavesOnlyLostClusters) {
    const Command command = Commands()[GetParam()];
    SCOPED_TRACE(command.name);

    // The command run through once: its transfers and what the card holds afterwards.
    Content before, success;
    std::string newVolumeName;
    uint64_t total = 0;
    {
        World w;
        Messages m;
        w.pane->RefreshWorker();
        ASSERT_TRUE(w.pane->IsCardLoaded());
        command.prepare(w);
        const uint64_t start = w.adapter->Counters().transfers;
        ASSERT_TRUE(command.run(w, m)) << "the command fails without a cut";
        total = w.adapter->Counters().transfers - start;
        w.pane.reset();
        const Reopened r = Reopen(w.adapter);
        ASSERT_EQ(r.mount, FatXMount::Mounted);
        EXPECT_TRUE(r.problems.empty()) << Describe(r.problems);
        success = r.content;
        newVolumeName = r.volumeName;
    }
    {
        World w;
        Messages m;
        w.pane->RefreshWorker();
        command.prepare(w);
        w.pane.reset();
        before = Reopen(w.adapter).content;
    }
    ASSERT_GT(total, 2u);

    for (const Cut cut : {Cut{EmulatedFault::Unplug, "cable pulled after transfer", 8},
                          Cut{EmulatedFault::FailTransfer, "transfer lost", 4}}) {
        for (const uint64_t nth : CutPoints(total, cut.points)) {
            SCOPED_TRACE(std::string(cut.name) + " " + std::to_string(nth) + " of " + std::to_string(total));
            World w;
            Messages m;
            w.pane->RefreshWorker();
            ASSERT_TRUE(w.pane->IsCardLoaded());
            command.prepare(w);
            w.adapter->InjectFault(cut.fault, nth);
            const bool ok = command.run(w, m);
            // The adapter plugged in again and the pane's next rebuild, as the program does it.
            w.adapter->ClearFaults();
            if (!w.adapter->PluggedIn())
                w.adapter->Plug();
            w.pane->RefreshWorker();
            EXPECT_TRUE(w.pane->IsCardLoaded()) << "the card does not load again";
            w.pane.reset();

            const Reopened r = Reopen(w.adapter);
            ASSERT_EQ(r.mount, FatXMount::Mounted) << "the card no longer mounts";
            // Lost clusters; when they hold the stranded new copy of a save, the check says
            // they look like one, and a repair leaves them alone.
            bool strandedSave = false;
            for (const auto& p : r.problems) {
                strandedSave = strandedSave || p.kind == FatXProblem::LostLookLikeSaves;
                EXPECT_TRUE(p.kind == FatXProblem::LostClusters || p.kind == FatXProblem::LostLookLikeSaves)
                    << p.Describe();
            }
            if (!r.problems.empty()) {
                // What card check --repair does: afterwards the check is clean, or it refused and
                // wrote nothing.
                const std::vector<uint8_t> unrepaired = Medium(w.adapter);
                CardService repair(OpenAdapterCard(w.adapter));
                uint32_t reclaimed = 0;
                EXPECT_EQ(repair.ReclaimLostClusters(reclaimed),
                          strandedSave ? CardResult::RepairWouldDestroy : CardResult::Done);
                EXPECT_EQ(reclaimed > 0, !strandedSave);
                FatXMount mounted = FatXMount::Unreadable;
                const auto after = repair.Check(mounted);
                ASSERT_TRUE(after.has_value());
                if (strandedSave)
                    EXPECT_TRUE(Medium(w.adapter) == unrepaired) << "refused: nothing written";
                else
                    EXPECT_TRUE(after->empty()) << "after the repair: " << Describe(*after);
                w.adapter->ClearFaults();
            }
            if (ok) {
                // A cut after the command's own transfers (in the rebuild that follows a format,
                // say) leaves it done; done must then mean done.
                EXPECT_EQ(r.content, success) << "reported done, but the card does not hold the result";
                continue;
            }
            EXPECT_EQ(Outside(r.content, command.scope), Outside(before, command.scope))
                << "the command changed what it does not own:"
                << Differences(Outside(before, command.scope), Outside(r.content, command.scope));
            std::string why;
            EXPECT_TRUE(command.acceptable(Inside(before, command.scope), Inside(success, command.scope),
                                           Inside(r.content, command.scope), why))
                << why;
            if (const std::string n = command.name; n == "card rename" || n == "volume name") {
                EXPECT_TRUE(r.volumeName == kDemoCardName || r.volumeName == newVolumeName) << r.volumeName;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Commands, CardCutSweep, ::testing::Range<size_t>(0, Commands().size()), [](const auto& info) {
    std::string name = Commands()[info.param].name;
    for (char& c : name)
        if (c == ' ')
            c = '_';
    return name;
});

} // namespace
