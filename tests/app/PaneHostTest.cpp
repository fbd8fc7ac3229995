// A pane widget over a fake host: the widget knows the window only as its PaneHost, so it runs
// without one, and what it asks of the window (may a copy start, start it, the owner value its
// drags carry) reaches the host.
#include <QApplication>
#include <QMimeData>
#include <QTest>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "ArchiveFixtures.h"
#include "app/PaneHost.h"
#include "app/PcDatabasePaneWidget.h"
#include "base/TreeModel.h"
#include "online/ServerUrlList.h"
#include "settings/UserSettings.h"

namespace fs = std::filesystem;

namespace {

// Stands in for the window: it records what the widget asks for and answers everything else with
// fixed neutral values. A test steers it through `open` and then compares `asked` and
// `fileTransfers` with the exact lists it expects.
struct FakeHost : PaneHost {
    UserSettings settings;
    ServerUrlList urls;
    std::shared_ptr<RemovedStore> backups;
    bool open = true; // what CanTransferTo answers
    std::vector<PaneKind> asked;
    std::vector<std::pair<PaneKind, std::string>> fileTransfers;

    uint32_t OwnerHandle() const override { return 4711; }
    const UserSettings& Settings() const override { return settings; }
    ServerUrlList& Urls() override { return urls; }
    CSkinProgress* Indicator(PaneKind) const override { return nullptr; }
    void PostLampState(int) override {}
    void SetRefreshRunning(bool) override {}
    bool IsRefreshRunning() const override { return false; }
    bool ExitRequested() const override { return false; }
    bool EditSaveDetails(SaveDescription&, const QImage&) override { return false; }
    void OnSearchNotice(bool, bool) override {}
    void StartTransfer(PaneKind, PaneKind) override {}
    // Only the destination and the path are kept and no copy is made, so the recorded pair is the
    // end of the road for a send.
    void StartFileTransfer(PaneKind destination, const std::string& path, bool) override {
        fileTransfers.push_back({destination, path});
    }
    // Leaves one pair per file, so a list of two files looks the same in the record as two single
    // transfers.
    void StartFilesTransfer(PaneKind destination, const std::vector<std::string>& files, bool) override {
        for (const std::string& file : files)
            fileTransfers.push_back({destination, file});
    }
    void ExportSavesToFolder(PaneKind) override {}
    bool CanTransferTo(PaneKind destination) const override {
        // The interface makes this question const, yet it has to be recorded. Casting const away
        // is defined only while the host object itself is not const, as the test's local one is.
        const_cast<FakeHost*>(this)->asked.push_back(destination);
        return open;
    }
    void ExportSaveToFile(PaneKind, const std::string&, const std::string&) override {}
    void ShowInFileManager(const std::string&) override {}
    void ShowOnlineView(int, bool) override {}
    PaneMenuEntries CardSourceMenu() const override { return {}; }
    void RunCardSourceCommand(int) override {}
    void BackUpSavesToDatabase(const TreeItem*) override {}
    const std::shared_ptr<RemovedStore>& CardBackups() const override { return backups; }
    std::string CardSourceText() const override { return {}; }
    std::string CardSourceNote() const override { return {}; }
};

} // namespace

class PaneHostTest : public QObject {
    Q_OBJECT
private slots:
    void aPcDatabaseWidgetSendsASaveThroughItsHost() {
        const fs::path db = FreshFolder("pane-host-db");
        const std::string archive = (fs::path(FreshFolder("pane-host-in")) / "save.zip").string();
        ZipWithWriter(SampleSave(), archive);
        FakeHost host;
        // The widget keeps working with the host by pointer, so the host is declared first and is
        // destroyed after it.
        PcDatabasePaneWidget widget(&host, db, nullptr, nullptr);
        QVERIFY(widget.Model().ImportArchive(archive));
        TreeItem* save = nullptr;
        // `!save` keeps the first match. Nodes without a record or without an archive path are
        // passed over, since only a stored save can be sent.
        widget.Model().Tree().ForEachItem([&](TreeItem* item) {
            if (!save && widget.Model().ItemOf(item) && !widget.ArchiveOf(item).empty())
                save = item;
        });
        QVERIFY(save);
        const std::string stored = widget.ArchiveOf(save);

        struct Case {
            const char* what;
            bool open;
            PaneKind destination;
            bool sent;
        } cases[] = {
            {"the host refuses: nothing starts", false, PaneKind::Memcard, false},
            {"to the card", true, PaneKind::Memcard, true},
            {"an upload", true, PaneKind::Online, true},
        };
        for (const Case& c : cases) {
            host.open = c.open;
            // One host serves all the cases, so its records are emptied first; otherwise the
            // second case would find two questions in `asked`.
            host.asked.clear();
            host.fileTransfers.clear();
            QVERIFY2(widget.SendSave(save, c.destination) == c.sent, c.what);
            // The host is asked exactly once and about the right pane, even when it refuses: the
            // first case leaves {Memcard} here and an empty transfer list.
            QVERIFY2(host.asked == std::vector<PaneKind>{c.destination}, c.what);
            const std::vector<std::pair<PaneKind, std::string>> expected =
                c.sent ? std::vector<std::pair<PaneKind, std::string>>{{c.destination, stored}}
                       : std::vector<std::pair<PaneKind, std::string>>{};
            QVERIFY2(host.fileTransfers == expected, c.what);
        }
    }
};

// The test class sits in a .cpp file, so the moc output its Q_OBJECT needs is included right
// below.
QTEST_MAIN(PaneHostTest)
#include "PaneHostTest.moc"
