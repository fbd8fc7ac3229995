// pcdatabase.dat from any bytes: decoding never reads out of bounds, and whatever it reads
// writes back to an index that reads again completely and identically.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pcdb/PcDatabaseIndex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const DecodedIndex first = DecodeIndex(std::string_view(reinterpret_cast<const char*>(data), size));
    const DecodedIndex again = DecodeIndex(EncodeIndex(first.databaseName, first.records));
    if (!again.complete || again.databaseName != first.databaseName || again.records != first.records)
        std::abort();
    return 0;
}
