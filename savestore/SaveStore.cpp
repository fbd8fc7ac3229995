#include "savestore/SaveStore.h"

bool IsPlainStoreName(std::string_view name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    for (const char c : name)
        if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return false;
    return true;
}

bool IsPlainStorePath(std::string_view path) {
    size_t start = 0;
    while (true) {
        const size_t slash = path.find('/', start);
        if (!IsPlainStoreName(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start)))
            return false;
        if (slash == std::string_view::npos)
            return true;
        start = slash + 1;
    }
}
