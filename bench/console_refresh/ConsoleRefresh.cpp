// A console's refresh over FTP, as the card pane runs it (the tree, then every title's pictures),
// on the test server with a console's quirks (pyftpdlib), its drive holding 10 titles of 10 saves:
// each save a meta file, a description file, a picture and a 64 KiB data file, each title its
// meta file and picture. One line, fields separated by "|": the tree's commands and bytes read,
// against the meta and description files' bytes; then the same with the pictures, against the
// meta, description and picture files' bytes; and the saves' whole bytes:
//   console|saves|commands|bytes|meta and description bytes|commands|bytes|with the pictures' bytes|whole bytes
//   console_refresh_bench FOLDER

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>

#include "ConsoleFtpServer.h"
#include "card/CardService.h"
#include "card/DemoPictures.h"
#include "savestore/FtpSaveStore.h"

namespace fs = std::filesystem;

namespace {

constexpr int kTitles = 10;
constexpr int kSavesPerTitle = 10;

// A meta file as the console writes it: UTF-16LE with its byte-order mark.
std::string Utf16(const std::string& text) {
    std::string out = "\xFF\xFE";
    for (const char c : text) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

uint64_t Put(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
    return bytes.size();
}

std::string Bytes(std::span<const uint8_t> bytes) {
    return std::string(bytes.begin(), bytes.end());
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: console_refresh_bench FOLDER\n");
        return 2;
    }
    const fs::path root = fs::path(argv[1]) / "console";
    fs::remove_all(root);
    const std::string titlePicture = Bytes(DemoPicture("dungeon-title.xbx"));
    const std::string savePicture = Bytes(DemoPicture("dungeon-save.xbx"));
    const std::string data(64 * 1024, 'd');
    uint64_t text = 0, small = 0, whole = 0;
    for (int t = 0; t < kTitles; ++t) {
        const fs::path title = root / "E/UDATA" / ("4d5300" + std::to_string(10 + t));
        fs::create_directories(title);
        const uint64_t titleMeta = Put(title / "TitleMeta.xbx", Utf16("TitleName=Game " + std::to_string(t) + "\r\n"));
        text += titleMeta;
        small += titleMeta + Put(title / "TitleImage.xbx", titlePicture);
        for (int s = 0; s < kSavesPerTitle; ++s) {
            const fs::path save = title / ("0000000000" + std::to_string(10 + s));
            fs::create_directories(save);
            const uint64_t meta = Put(save / "SaveMeta.xbx", Utf16("Name=Save " + std::to_string(s) + "\r\n"));
            const uint64_t description =
                Put(save / "orlininfo.xbx", "Save " + std::to_string(s) + "\r\nLevel " + std::to_string(s) +
                                                "\r\n2026-12-01 10:00\r\nSam\r\nsam@saves.example\r\n");
            const uint64_t picture = Put(save / "SaveImage.xbx", savePicture);
            text += meta + description;
            small += meta + description + picture;
            whole += meta + description + picture + Put(save / "save.dat", data);
        }
    }
    ConsoleFtpServer server(root, ConsoleFtpServer::Style::Unix);
    if (server.Port() == 0) {
        std::fprintf(stderr, "console_refresh_bench: no /usr/bin/python3 with pyftpdlib\n");
        return 1;
    }
    std::string error;
    auto client = std::make_unique<FtpClient>(*ParseFtpAddress(server.Url(), error));
    const FtpClient& traffic = *client;
    CardService console(std::make_unique<FtpSaveStore>(std::move(client)));
    CardContents contents;
    if (console.Refresh(contents) != CardResult::Done) {
        std::fprintf(stderr, "console_refresh_bench: the refresh failed\n");
        return 1;
    }
    const FtpClient::Traffic tree = traffic.Counters();
    size_t saves = 0;
    for (const CardTitle& title : contents.titles) {
        std::vector<FatXEntry> folders;
        for (const CardSave& save : title.saves)
            folders.push_back(save.folder);
        saves += folders.size();
        TitlePictures pictures;
        if (console.ReadPictures(title.folder, folders, contents.generation, pictures) != CardResult::Done ||
            !pictures.title) {
            std::fprintf(stderr, "console_refresh_bench: the pictures were not read\n");
            return 1;
        }
    }
    using Figure = unsigned long long;
    std::printf("console|%zu|%llu|%llu|%llu|%llu|%llu|%llu|%llu\n", saves, Figure(tree.commands), Figure(tree.bytesRead),
                Figure(text), Figure(traffic.Counters().commands), Figure(traffic.Counters().bytesRead), Figure(small),
                Figure(whole));
    return 0;
}
