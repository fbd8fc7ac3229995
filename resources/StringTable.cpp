#include "resources/StringTable.h"

#include <cstdarg>
#include <cstdio>
#include <map>
#include <vector>

namespace {
const std::map<int, std::string>& Table() {
    static const std::map<int, std::string> table = {
        {132, "The USB Device could not be configured"},
        {133, "The USB Device failed to enumerate"},
        {1035, "This is not a valid Xbox save"},
    };
    return table;
}
} // namespace

const std::string& GetString(int id) {
    static const std::string empty;
    auto it = Table().find(id);
    return it == Table().end() ? empty : it->second;
}

std::string FormatString(int id, ...) {
    const std::string& format = GetString(id);
    va_list args;
    va_start(args, id);
    va_list copy;
    va_copy(copy, args);
    int size = std::vsnprintf(nullptr, 0, format.c_str(), copy);
    va_end(copy);
    std::string out;
    if (size > 0) {
        std::vector<char> buffer(size_t(size) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format.c_str(), args);
        out.assign(buffer.data(), size_t(size));
    }
    va_end(args);
    return out;
}
