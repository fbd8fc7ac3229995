// Fingerprint and repack throughput on an 8 MiB save of mixed data, against zlib's own inflate and
// crc32 over the same compressed streams and deflate at level 1; the two faster deflate libraries
// at level 1 on the same files (libdeflate, whole buffers; ISA-L, which the archives use); and
// the PC database refusing the save when it holds it already, against the fingerprint alone.
//   archive_bench [ROUNDS]
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <minizip/unzip.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "archive/ArchiveWriter.h"
#include "archive/Deflate.h"
#include "archive/SaveArchive.h"
#include "base/MessageRoutine.h"
#include "pcdb/PcDatabase.h"

namespace {
// Widens ASCII to UTF-16 little-endian behind the byte order mark FF FE, so "A" becomes FF FE 41
// 00. The result is 2 + 2n bytes long and has no terminator.
std::string MetaBytes(const char* ascii) {
    std::string out("\xFF\xFE", 2);
    for (const char* p = ascii; *p; ++p) {
        out += *p;
        out += '\0';
    }
    return out;
}

// A save as games write them: a few large files of encrypted or packed data (incompressible),
// record tables with small changes between records, zero-padded slots, and the small meta and
// image files.
std::vector<std::pair<std::string, std::string>> MixedSave() {
    // The fixed seed gives repeated runs the same input, so their figures can be compared. noise
    // and records draw from this one generator, and a braced list is evaluated left to right:
    // adding or resizing a random file in the list below changes the bytes of the random files
    // after it.
    std::mt19937 random(12345);
    auto noise = [&](size_t n) {
        std::string s(n, '\0');
        for (char& c : s)
            c = char(random() & 0xFF);
        return s;
    };
    auto records = [&](size_t n) {
        std::string s;
        char line[64];
        for (unsigned i = 0; s.size() < n; ++i) {
            // A record is 44 characters long, so it fits the 64-byte line with its terminator. The
            // unit number stays within its five digits: the largest table here ends at unit 47662.
            int len = std::snprintf(line, sizeof line, "unit%05u hp=%03u x=%06u y=%06u flags=%02x;", i,
                                    unsigned(random() % 1000), unsigned(random() % 100000),
                                    unsigned(random() % 100000), unsigned(random() & 0xFF));
            s.append(line, size_t(len));
        }
        // The loop may run past n, and this cuts the last record to fit: 2 MiB takes 47663
        // records, the last keeping 24 of its 44 bytes.
        s.resize(n);
        return s;
    };
    const std::string t = "UDATA/4d530004/", v = t + "00112233/";
    // The six .dat files come to exactly 8 MiB (3 + 2 + 1 + 1 + 1/4 + 3/4); the two images add 16
    // KiB and the two meta files 90 bytes.
    return {
        {t + "titlemeta.xbx", MetaBytes("TitleName=Benchmark\r\n")},
        {t + "titleimage.xbx", noise(8192)},
        {v + "savemeta.xbx", MetaBytes("Name=Eight megabytes\r\n")},
        {v + "saveimage.xbx", noise(8192)},
        {v + "world.dat", noise(3u << 20)},
        {v + "units.dat", records(2u << 20)},
        {v + "slots.dat", std::string(1u << 20, '\0')},
        {v + "progress.dat", records(1u << 20)},
        {v + "profile/settings.dat", records(256u << 10) },
        {v + "profile/replay.dat", noise((1u << 20) - (256u << 10))},
    };
}

// Keeps the shortest round, since other load on the machine tends to lengthen a round. With no
// rounds at all the starting value of 1e9 would come back as the result.
double Seconds(const std::function<void()>& work, int rounds) {
    double best = 1e9;
    for (int i = 0; i < rounds; ++i) {
        auto start = std::chrono::steady_clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}
} // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is not a number; max raises that, and negative counts, to the one
    // round that Seconds needs.
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    std::filesystem::path dir = std::filesystem::temp_directory_path() / "pendrel-archive-bench";
    std::filesystem::create_directories(dir);
    std::string source = (dir / "save.zip").string(), destination = (dir / "copy.zip").string();

    auto files = MixedSave();
    uint64_t dataBytes = 0, countedBytes = 0;
    {
        ArchiveWriter writer;
        if (!writer.Create(source))
            return 1;
        for (const auto& [name, data] : files) {
            writer.AddEntry(name, data);
            dataBytes += data.size();
            // Leaves out the two meta and two image files, so countedBytes is 8.00 MiB where
            // dataBytes is about 8.02. It is only printed beside the fingerprint; the rates are
            // all worked out from dataBytes.
            if (name.find("meta.xbx") == std::string::npos && name.find("image.xbx") == std::string::npos)
                countedBytes += data.size();
        }
        if (!writer.Close())
            return 1;
    }

    // The raw deflate streams, read once outside the timing.
    std::vector<std::string> streams;
    unzFile zip = unzOpen64(source.c_str());
    for (int err = unzGoToFirstFile(zip); err == UNZ_OK; err = unzGoToNextFile(zip)) {
        int method = 0, level = 0;
        // The last argument, 1, asks for raw reading: the calls below return the entry's
        // compressed bytes as stored, without inflating them.
        unzOpenCurrentFile2(zip, &method, &level, 1);
        std::string raw;
        char buffer[65536];
        int got;
        // A read gives 0 at the end of the entry and a negative number on an error; both end the
        // loop.
        while ((got = unzReadCurrentFile(zip, buffer, sizeof buffer)) > 0)
            raw.append(buffer, size_t(got));
        unzCloseCurrentFile(zip);
        streams.push_back(raw);
    }
    unzClose(zip);

    // Larger than the biggest file (3 MiB), so a whole stream can inflate in one pass of the loop
    // below.
    std::vector<unsigned char> out(4u << 20);
    // Results of the timed library calls are added up here and printed at the end, so that the
    // compiler cannot drop the work as unused.
    uint32_t sink = 0;
    double inflateCrc = Seconds([&] {
        for (const std::string& raw : streams) {
            z_stream z{};
            // Negative window bits select raw deflate, the form zip entries have; with a positive
            // value zlib would look for its own header and fail.
            inflateInit2(&z, -MAX_WBITS);
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
            z.avail_in = uInt(raw.size());
            uLong crc = crc32(0, Z_NULL, 0);
            int status;
            do {
                // Each pass reuses the buffer from its start, so the bytes just produced are its
                // size less avail_out: for the 3 MiB file, 4 - 1 = 3 MiB go into the checksum.
                // Z_STREAM_END or an error ends the loop.
                z.next_out = out.data();
                z.avail_out = uInt(out.size());
                status = inflate(&z, Z_NO_FLUSH);
                crc = crc32(crc, out.data(), uInt(out.size() - z.avail_out));
            } while (status == Z_OK);
            inflateEnd(&z);
            sink += uint32_t(crc);
        }
    }, rounds);
    double deflate1 = Seconds([&] {
        for (const auto& [name, data] : files) {
            // length goes in as the buffer's capacity and comes out as the compressed size. The
            // bound covers the worst case, which the noise files need because they do not shrink.
            // Allocating the buffer is part of the measured time here, unlike in the two runs
            // below.
            uLongf length = compressBound(uLong(data.size()));
            std::vector<Bytef> packed(length);
            compress2(packed.data(), &length, reinterpret_cast<const Bytef*>(data.data()), uLong(data.size()), 1);
            sink += uint32_t(length);
        }
    }, rounds);

    // The faster libraries on the same files, each file whole.
    std::vector<uint8_t> packed(16u << 20);
    // Made once outside the timing and reused for each file and round. The shared output buffer of
    // 16 MiB is well above the largest file, so incompressible data fits too.
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(1);
    double libdeflate1 = Seconds([&] {
        for (const auto& [name, data] : files)
            sink += uint32_t(libdeflate_deflate_compress(compressor, data.data(), data.size(), packed.data(), packed.size()));
    }, rounds);
    libdeflate_free_compressor(compressor);
    // ISA-L allocates nothing itself: level 1 needs this working memory from the caller.
    std::vector<uint8_t> levelBuffer(ISAL_DEF_LVL1_DEFAULT);
    double isal1 = Seconds([&] {
        for (const auto& [name, data] : files) {
            isal_zstream z;
            // Must come before the fields are set, because it resets the level and its buffer. The
            // struct is not initialised otherwise.
            isal_deflate_stateless_init(&z);
            z.level = 1;
            z.level_buf = levelBuffer.data();
            z.level_buf_size = uint32_t(levelBuffer.size());
            // Marks the input as complete, so that the last block is written as the final one.
            z.end_of_stream = 1;
            z.next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(data.data()));
            z.avail_in = uint32_t(data.size());
            z.next_out = packed.data();
            z.avail_out = uint32_t(packed.size());
            isal_deflate_stateless(&z);
            sink += z.total_out;
        }
    }, rounds);
    double isalInflate = Seconds([&] {
        for (const std::string& raw : streams) {
            // Starts anew for each stream and is carried from one callback to the next, so the
            // checksum covers the stream however many pieces it arrives in.
            uint32_t crc = 0;
            InflateRaw({reinterpret_cast<const uint8_t*>(raw.data()), raw.size()}, 64u << 20,
                       [&](const uint8_t* bytes, size_t n) { crc = Crc32(crc, bytes, n); });
            sink += crc;
        }
    }, rounds);

    SaveArchive archive;
    int32_t fingerprint = 0;
    double fingerprintTime = Seconds([&] { fingerprint = archive.Fingerprint(source); }, rounds);
    ArchiveResult repackResult = ArchiveResult::Valid;
    double repackTime = Seconds([&] { repackResult = archive.RepackKeepingDescription(source, destination); }, rounds);

    // A database that holds the save already: the import is refused (nothing repacked or flushed).
    SetMessageHandler([](const std::string&, MessageButtons) { return MessageAnswer::Ok; });
    const std::filesystem::path db = dir / "db";
    // A database left by an interrupted run could already hold the save; the first import would
    // then not be Done, and the duplicate figure would be lost.
    std::filesystem::remove_all(db);
    std::filesystem::create_directories(db);
    PcDatabase database(db);
    const bool stored = database.Import(source) == PcDbResult::Done;
    // Once this is false, && skips the import and the remaining rounds time almost nothing. The
    // printed time therefore means something only beside "refused 1".
    bool refusedAll = stored;
    double duplicateTime = Seconds([&] { refusedAll = refusedAll && database.Import(source) == PcDbResult::SaveExists; },
                                   rounds);

    // Uncompressed size, used for both directions, so inflate and deflate rates compare directly:
    // 8.02 MiB in 10 ms prints as about 802 MiB/s.
    const double mib = double(dataBytes) / (1 << 20);
    std::printf("save: %.2f MiB of data in %zu files, archive %.2f MiB (deflate level 1), best of %d rounds\n", mib,
                files.size(), double(std::filesystem::file_size(source)) / (1 << 20), rounds);
    std::printf("zlib inflate + crc32 (ceiling):   %8.1f MiB/s  (%.2f ms)\n", mib / inflateCrc, inflateCrc * 1e3);
    std::printf("SaveArchive::Fingerprint:         %8.1f MiB/s  (%.2f ms, %.2f MiB counted, value %d)\n",
                mib / fingerprintTime, fingerprintTime * 1e3, double(countedBytes) / (1 << 20), int(fingerprint));
    std::printf("zlib deflate level 1 alone:       %8.1f MiB/s  (%.2f ms)\n", mib / deflate1, deflate1 * 1e3);
    std::printf("SaveArchive::Repack (options 0):  %8.1f MiB/s  (%.2f ms, result %d)\n", mib / repackTime,
                repackTime * 1e3, int(repackResult));
    std::printf("libdeflate deflate level 1:       %8.1f MiB/s  (%.2f ms)\n", mib / libdeflate1, libdeflate1 * 1e3);
    std::printf("ISA-L deflate level 1:            %8.1f MiB/s  (%.2f ms)\n", mib / isal1, isal1 * 1e3);
    std::printf("ISA-L inflate + crc32:            %8.1f MiB/s  (%.2f ms)\n", mib / isalInflate, isalInflate * 1e3);
    std::printf("PcDatabase::Import of a duplicate: (%.2f ms, refused %d)\n", duplicateTime * 1e3, int(refusedAll));
    std::printf("(checksum sink %08x)\n", unsigned(sink));
    // Comes after the archive's size has been read for the report. The early returns above leave
    // the directory behind, which create_directories accepts on the next run.
    std::filesystem::remove_all(dir);
    return 0;
}
