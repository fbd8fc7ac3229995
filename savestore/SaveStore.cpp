#include "savestore/SaveStore.h"

#include "ftp/FtpListing.h"

// The same rule as for a console's names: a store's names are the console's.
bool IsPlainStoreName(std::string_view name) {
    return IsPlainFtpName(name);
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
