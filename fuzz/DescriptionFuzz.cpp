// Description files and encoded values come from cards, archives and the service: any bytes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "archive/SaveDescription.h"
#include "resources/ValueEncoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    SaveDescription current;
    ReadDescription(data, size, current);
    SaveDescription legacy;
    ReadLegacyDescription(data, size, legacy);
    (void)FormatDisplayDate(bytes);
    (void)DecodeReplyValue(bytes);

    // Bytes the code page does not define are read as U+FFFD and written as "?": after one
    // write, what was read is written back and read again unchanged.
    SaveDescription once;
    ReadDescription(BuildDescriptionText(current), once);
    SaveDescription again;
    ReadDescription(BuildDescriptionText(once), again);
    if (!(again == once))
        std::abort();
    if (PercentDecodeBytes(PercentEncodeBytes(bytes)) != bytes)
        std::abort();
    return 0;
}
