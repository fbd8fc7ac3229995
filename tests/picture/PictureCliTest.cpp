// pendrel-cli card picture and archive picture, run as a user runs them: the PNG files are read
// back with Qt's own PNG reader.
#include <gtest/gtest.h>

#include <QImage>

#include <cstring>
#include <filesystem>

#include "ArchiveFixtures.h"
#include "CliRunner.h"
#include "picture/Xpr0Picture.h"
#include "tools/xpr0/Xpr0Writer.h"

namespace fs = std::filesystem;

namespace {
CliRun Cli(const std::vector<std::string>& arguments) {
    // Both statics last for the whole process, so the folder is emptied once, on the first call,
    // and later runs from any test get the next number instead of overwriting an earlier run's
    // files.
    static const std::string folder = FreshFolder("picture-cli-runs");
    static int counter = 0;
    return RunCli(PENDREL_CLI, arguments, fs::path(folder) / std::to_string(counter++));
}

std::string AsString(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::vector<uint8_t> DemoFile(const char* name) {
    const std::string bytes = ReadWholeFile(std::string(PENDREL_SOURCE_DIR) + "/resources/demo/" + name);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// The PNG file's texels are exactly the picture's, alpha included.
void ExpectPng(const std::string& path, const Picture& want, const std::string& what) {
    QImage image;
    // A failed ASSERT leaves only this helper, not the test that called it; `what` tells which
    // picture failed.
    ASSERT_TRUE(image.load(QString::fromStdString(path), "PNG")) << what;
    ASSERT_EQ(image.width(), int(want.width)) << what;
    ASSERT_EQ(image.height(), int(want.height)) << what;
    // The reader may choose another channel order; RGBA8888 puts the bytes as red, green, blue,
    // alpha, the order Picture uses, so rows can be compared with memcmp.
    image = image.convertToFormat(QImage::Format_RGBA8888);
    for (int y = 0; y < image.height(); ++y)
        ASSERT_EQ(std::memcmp(image.constScanLine(y), &want.rgba[size_t(y) * want.width * 4], want.width * 4), 0)
            << what << ", row " << y;
}

// A picture with transparent texels, so that a lost alpha shows.
Picture Pattern(uint32_t w, uint32_t h, uint32_t seed) {
    Picture p{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
    // The casts wrap each channel at 256. Every third texel, from texel 0 on, is transparent but
    // keeps its colour: with seed 7, texel 3 is red 58, green 15, blue 252, alpha 0.
    for (uint32_t i = 0; i < w * h; ++i) {
        p.rgba[i * 4 + 0] = uint8_t(i * 17 + seed);
        p.rgba[i * 4 + 1] = uint8_t(i * 5);
        p.rgba[i * 4 + 2] = uint8_t(255 - i);
        p.rgba[i * 4 + 3] = i % 3 ? 255 : 0;
    }
    return p;
}
} // namespace

TEST(PictureCli, CardTitleAndSavePicturesArePngFilesAtTheirOwnSize) {
    const std::string dir = FreshFolder("picture-cli-card");
    const std::string image = dir + "/demo.img";
    ASSERT_EQ(Cli({"image", "demo", image}).status, 0);

    // Rows with a demo file must succeed and leave their message unused; the others must fail with
    // that message. The first title is given in lower and upper case, and both spellings must find
    // it.
    const struct {
        std::vector<std::string> where;
        const char* demoFile; // null: the folder has no picture
        const char* message;
    } cases[] = {
        {{"4d530015"}, "starfall-title.xbx", ""},
        {{"4D530015", "3a1f0c9b2e44"}, "starfall-save.xbx", ""},
        {{"4c4b0007"}, "kart-title.xbx", ""},
        {{"54430002"}, "dungeon-title.xbx", ""},
        {{"54430002", "A0B1C2D3E4F5"}, "dungeon-save.xbx", ""},
        {{"4e530003"}, nullptr, "no picture (titleimage.xbx)"},
        {{"4d530015", "8C27D1E05B13"}, nullptr, "no picture (saveimage.xbx)"},
        {{"4c4b0007", "0F3B9A7C21D6"}, nullptr, "no picture (saveimage.xbx)"},
        {{"11111111"}, nullptr, "no title 11111111"},
        {{"4d530015", "000000000000"}, nullptr, "no save 000000000000 in title 4d530015"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A new name per case, so the check that a failed run left no file cannot be misled by an
        // earlier case's output.
        const std::string out = dir + "/out" + std::to_string(n++) + ".png";
        std::vector<std::string> args{"--image", image, "card", "picture"};
        args.insert(args.end(), c.where.begin(), c.where.end());
        args.push_back(out);
        const CliRun run = Cli(args);
        const std::string what = c.where.back();
        if (c.demoFile) {
            ASSERT_EQ(run.status, 0) << what << ": " << run.err;
            // The expected texels come from decoding the source file directly, so a mismatch
            // points at the way from the card to the PNG.
            const std::optional<Picture> want = DecodeXpr0(DemoFile(c.demoFile));
            ASSERT_TRUE(want) << c.demoFile;
            ExpectPng(out, *want, what);
        } else {
            EXPECT_EQ(run.status, 1) << what;
            EXPECT_NE(run.err.find(c.message), std::string::npos) << what << ": " << run.err;
            EXPECT_FALSE(fs::exists(out)) << what;
        }
    }
    // Taken just before the run with statistics, so the later comparison covers that run alone.
    const std::string before = ReadWholeFile(image);
    const CliRun stats = Cli({"--image", image, "--bus-stats", "card", "picture", "4d530015", dir + "/stats.png"});
    EXPECT_EQ(stats.status, 0) << stats.err;
    // The statistics arrive on stderr; the spaces on both sides tie the match to the whole field.
    EXPECT_NE(stats.err.find(" write10=0 "), std::string::npos) << stats.err;
    EXPECT_EQ(ReadWholeFile(image), before) << "reading a picture writes nothing to the card";
    // Status 2 answers a wrong number of arguments, here too few and then too many, while status 1
    // above answers a well-formed request that could not be met.
    EXPECT_EQ(Cli({"--image", image, "card", "picture", "4d530015"}).status, 2) << "OUT.png missing";
    EXPECT_EQ(Cli({"--image", image, "card", "picture", "a", "b", "c", "d"}).status, 2);
    const CliRun help = Cli({"card", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("picture TITLE [SAVE] OUT.png"), std::string::npos) << help.out;

    // A save whose picture is not one we can decode, written onto the card by the tool.
    std::vector<FixtureFile> files = SampleSave();
    std::vector<uint8_t> cut = EncodeXpr0(xpr0::kDxt1, Pattern(16, 16, 1));
    // Eight bytes are one DXT1 block, so the file now ends before the size its header states.
    cut.resize(cut.size() - 8);
    files.push_back({"UDATA/4d530004/00112233/saveimage.xbx", AsString(cut)});
    ZipWithInfoZip(files, dir + "/cut.zip", ZipMode::Deflated);
    // The import has to succeed although the picture is broken; the damage is reported only when
    // the picture is asked for.
    ASSERT_EQ(Cli({"--image", image, "card", "import", dir + "/cut.zip", "--yes"}).status, 0);
    const std::string out = dir + "/cut.png";
    const CliRun run = Cli({"--image", image, "card", "picture", "4d530004", "00112233", out});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("cannot be decoded"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(out));
}

TEST(PictureCli, ArchivePicturesOfTheSaveAndItsTitle) {
    const std::string dir = FreshFolder("picture-cli-archive");
    // Different sizes and seeds, so that handing out the title's picture for the save's, or the
    // reverse, fails at once.
    const Picture title = Pattern(32, 32, 7), save = Pattern(16, 16, 9);
    std::vector<FixtureFile> files = SampleSave();
    // Depends on SampleSave keeping the title's picture as its second file; a change of order
    // there would replace some other file's bytes.
    files[1].data = AsString(EncodeXpr0(xpr0::kLinearA8R8G8B8, title));
    files.push_back({"UDATA/4d530004/00112233/saveimage.xbx", AsString(EncodeXpr0(xpr0::kA8R8G8B8, save))});
    ZipWithInfoZip(files, dir + "/both.zip", ZipMode::Deflated);

    // Without --title the command takes the save's picture.
    ASSERT_EQ(Cli({"archive", "picture", dir + "/both.zip", dir + "/save.png"}).status, 0);
    ExpectPng(dir + "/save.png", save, "the save's picture");
    ASSERT_EQ(Cli({"archive", "picture", "--title", dir + "/both.zip", dir + "/title.png"}).status, 0);
    ExpectPng(dir + "/title.png", title, "the title's picture");

    // Without a save picture; with one cut short; not an archive at all. A file already at OUT.png
    // is left as it was.
    ZipWithInfoZip(SampleSave(), dir + "/none.zip", ZipMode::Deflated);
    std::vector<FixtureFile> cutFiles = files;
    // The save's picture was pushed last, so back() is the one cut in half.
    cutFiles.back().data.resize(cutFiles.back().data.size() / 2);
    cutFiles[1] = SampleSave()[1]; // bytes that are no XPR0 file
    ZipWithInfoZip(cutFiles, dir + "/cut.zip", ZipMode::Deflated);
    WriteWholeFile(dir + "/notzip.zip", "not a zip file");
    WriteWholeFile(dir + "/kept.png", "older file");
    const struct {
        std::vector<std::string> args;
        const char* message;
    } failures[] = {
        {{dir + "/none.zip", dir + "/none.png"}, "no picture (saveimage.xbx)"},
        {{dir + "/cut.zip", dir + "/cut.png"}, "cannot be decoded"},
        {{"--title", dir + "/cut.zip", dir + "/cut-title.png"}, "cannot be decoded"},
        {{dir + "/notzip.zip", dir + "/notzip.png"}, "is not a save archive"},
        {{dir + "/cut.zip", dir + "/kept.png"}, "cannot be decoded"},
    };
    for (const auto& f : failures) {
        std::vector<std::string> args{"archive", "picture"};
        args.insert(args.end(), f.args.begin(), f.args.end());
        const CliRun run = Cli(args);
        EXPECT_EQ(run.status, 1) << f.args.back();
        EXPECT_NE(run.err.find(f.message), std::string::npos) << f.args.back() << ": " << run.err;
        // kept.png was there before the run, so its existence proves nothing; its content is
        // compared after the loop instead.
        if (f.args.back() != dir + "/kept.png") {
            EXPECT_FALSE(fs::exists(f.args.back())) << f.args.back();
        }
    }
    EXPECT_EQ(ReadWholeFile(dir + "/kept.png"), "older file");
    EXPECT_EQ(Cli({"archive", "picture", dir + "/both.zip"}).status, 2);
    // Both paths are valid here, so the status can only come from the misspelled option, which
    // must be refused and not ignored.
    EXPECT_EQ(Cli({"archive", "picture", dir + "/both.zip", dir + "/x.png", "--tilte"}).status, 2);
}
