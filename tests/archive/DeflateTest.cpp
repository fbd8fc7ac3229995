// The archives' deflate (ISA-L) against other readers and writers: what we write, Info-ZIP's
// unzip and Python's zipfile read as a standard ZIP file; what Info-ZIP writes, we read; data
// that does not match its entry is refused; and the fingerprint stays the value it always was.

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "ArchiveFixtures.h"
#include "archive/ArchiveReader.h"
#include "archive/ArchiveWriter.h"
#include "archive/SaveArchive.h"

namespace {
using Files = std::vector<FixtureFile>;

std::string Noise(size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = char(random() & 0xFF);
    return s;
}

// Text with small changes from record to record, as save tables have.
std::string Records(size_t n) {
    std::string s;
    for (unsigned i = 0; s.size() < n; ++i)
        s += "unit" + std::to_string(i) + " hp=" + std::to_string((i * 37) % 1000) + ";";
    s.resize(n);
    return s;
}

// Entries of every shape the deflater meets: empty, a few bytes, runs far longer than its output
// piece, incompressible data, and a mixture.
Files Shapes() {
    return {
        {"UDATA/4d530004/titlemeta.xbx", MetaBytes("TitleName=Halo\r\n")},
        {"UDATA/4d530004/00112233/savemeta.xbx", MetaBytes("Name=Level 1\r\n")},
        {"UDATA/4d530004/00112233/empty.bin", ""},
        {"UDATA/4d530004/00112233/byte.bin", "x"},
        {"UDATA/4d530004/00112233/zeros.bin", std::string(3u << 20, '\0')},
        {"UDATA/4d530004/00112233/noise.bin", Noise((2u << 20) + 12345, 7)},
        {"UDATA/4d530004/00112233/records.bin", Records((1u << 20) + 77)},
        {"UDATA/4d530004/00112233/mixed.bin", Noise(40000, 9) + std::string(70000, 'a') + Records(50000)},
    };
}

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

// "name size crc32" per entry, as Python's zipfile reads them back (after its own CRC test).
std::string PythonListing(const std::string& zip) {
    const std::string script =
        "import sys, zipfile, zlib\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "bad = z.testzip()\n"
        "if bad: print('bad', bad); sys.exit(1)\n"
        "for i in z.infolist():\n"
        "    d = z.read(i)\n"
        "    print(i.filename, len(d), '%08x' % zlib.crc32(d), i.compress_type)\n";
    const std::string dir = FreshFolder("python");
    WriteWholeFile(dir + "/list.py", script);
    const std::string out = dir + "/out.txt";
    const int status = std::system(("/usr/bin/python3 " + Quoted(dir + "/list.py") + " " + Quoted(zip) + " >" +
                                    Quoted(out) + " 2>&1").c_str());
    return (status == 0 ? std::string() : "failed: ") + ReadWholeFile(out);
}

std::string ExpectedListing(const Files& files) {
    std::string out;
    char crc[16];
    for (const FixtureFile& f : files) {
        std::snprintf(crc, sizeof crc, "%08x",
                      unsigned(crc32(0, reinterpret_cast<const Bytef*>(f.data.data()), uInt(f.data.size()))));
        out += f.path + " " + std::to_string(f.data.size()) + " " + crc + " 8\n";
    }
    return out;
}
} // namespace

TEST(Deflate, OtherReadersReadWhatWeWrite) {
    const Files files = Shapes();
    const std::string dir = FreshFolder("ours");
    const std::string whole = dir + "/whole.zip", pieces = dir + "/pieces.zip";
    ZipWithWriter(files, whole);
    // The same entries streamed in uneven pieces, as a repack hands them on.
    {
        ArchiveWriter writer;
        ASSERT_TRUE(writer.Create(pieces));
        for (const FixtureFile& f : files) {
            ASSERT_TRUE(writer.BeginEntry(f.path, ArchiveEntryStamp::Now()));
            for (size_t at = 0, step = 1; at < f.data.size(); at += step, step = step * 3 + 1)
                ASSERT_TRUE(writer.WriteEntryData(f.data.data() + at, std::min(step, f.data.size() - at)));
            ASSERT_TRUE(writer.EndEntry());
        }
        ASSERT_TRUE(writer.Close());
    }
    for (const std::string& zip : {whole, pieces}) {
        EXPECT_EQ(std::system(("unzip -tqq " + Quoted(zip) + " >/dev/null 2>&1").c_str()), 0) << zip;
        EXPECT_EQ(PythonListing(zip), ExpectedListing(files)) << zip;
        ArchiveReader reader;
        ASSERT_TRUE(reader.Open(zip));
        ASSERT_EQ(reader.Entries().size(), files.size());
        for (size_t i = 0; i < files.size(); ++i)
            EXPECT_EQ(reader.ReadEntry(i), files[i].data) << zip << " " << files[i].path;
    }
    EXPECT_EQ(SaveArchive().Validate(whole), ArchiveResult::Valid);
}

TEST(Deflate, WeReadWhatInfoZipWrites) {
    const Files files = Shapes();
    for (ZipMode mode : {ZipMode::Deflated, ZipMode::Stored}) {
        const std::string zip = FreshFolder("infozip") + "/s.zip";
        ZipWithInfoZip(files, zip, mode);
        ArchiveReader reader;
        ASSERT_TRUE(reader.Open(zip));
        for (const FixtureFile& f : files) {
            const auto at = reader.Find(f.path);
            ASSERT_TRUE(at) << f.path;
            EXPECT_EQ(reader.ReadEntry(*at), f.data) << f.path << (mode == ZipMode::Stored ? " stored" : " deflated");
        }
    }
}

// Data that does not match what its entry claims never reads as Ok, however it differs.
TEST(Deflate, DataThatDoesNotMatchItsEntryIsRefused) {
    const std::string name = "UDATA/4d530004/00112233/records.bin";
    const std::string data = Records(300000);
    const Files files = {{name, data}};
    const std::string dir = FreshFolder("broken");
    ZipWithWriter(files, dir + "/good.zip");
    const std::string good = ReadWholeFile(dir + "/good.zip");
    const size_t dataAt = good.find(name) + name.size(); // the local header's name, then the data
    struct Case {
        const char* what;
        size_t field;  // local header offset to patch, 0 for none
        uint32_t value;
        size_t flipAt; // a data byte to change, 0 for none
    };
    const Case cases[] = {
        {"another CRC", 14, 0x12345678u, 0},
        {"a size claimed one byte larger", 22, uint32_t(data.size() + 1), 0},
        {"a size claimed one byte smaller", 22, uint32_t(data.size() - 1), 0},
        {"the compressed stream cut short", 18, 1000, 0},
        {"a byte of the stream changed", 0, 0, dataAt + 2000},
    };
    for (const Case& c : cases) {
        std::string zip = good;
        if (c.field)
            PatchEntryField(zip, name, c.field, c.value);
        if (c.flipAt)
            zip[c.flipAt] = char(zip[c.flipAt] ^ 0x5A);
        WriteWholeFile(dir + "/bad.zip", zip);
        ArchiveReader reader;
        ASSERT_TRUE(reader.Open(dir + "/bad.zip")) << c.what;
        EXPECT_EQ(reader.ReadEntry(0, [](const uint8_t*, size_t) {}), EntryReadResult::Incomplete) << c.what;
    }
    ArchiveReader reader;
    ASSERT_TRUE(reader.Open(dir + "/good.zip"));
    EXPECT_EQ(reader.ReadEntry(0), data) << "the same archive undamaged";
}

// Stored indexes and the online service keep fingerprints: the value of a save may not change
// with the library that reads it. The value was computed by the zlib-only reader.
TEST(Deflate, FingerprintsAreTheValuesTheyWere) {
    constexpr int32_t kOldFingerprint = 1605894215;
    Files save = {
        {"UDATA/4d530004/titlemeta.xbx", MetaBytes("TitleName=Halo\r\n")},
        {"UDATA/4d530004/titleimage.xbx", Noise(3000, 1)},
        {"UDATA/4d530004/00112233/savemeta.xbx", MetaBytes("Name=Level 1\r\n")},
        {"UDATA/4d530004/00112233/world.dat", Noise(700000, 2)},
        {"UDATA/4d530004/00112233/units.dat", Records(900000)},
        {"UDATA/4d530004/00112233/slots.dat", std::string(200000, '\0')},
        {"UDATA/4d530004/00112233/sub/x.dat", "checkpoint"},
    };
    const std::string dir = FreshFolder("fingerprint");
    ZipWithInfoZip(save, dir + "/infozip.zip", ZipMode::Deflated);
    ZipWithWriter(save, dir + "/ours.zip");
    SaveArchive archive;
    EXPECT_EQ(archive.Fingerprint(dir + "/infozip.zip"), kOldFingerprint);
    EXPECT_EQ(archive.Fingerprint(dir + "/ours.zip"), kOldFingerprint);
    ASSERT_EQ(archive.RepackKeepingDescription(dir + "/infozip.zip", dir + "/repacked.zip"), ArchiveResult::Valid);
    EXPECT_EQ(archive.Fingerprint(dir + "/repacked.zip"), kOldFingerprint);
}
