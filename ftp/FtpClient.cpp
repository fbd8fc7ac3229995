#include "ftp/FtpClient.h"

#include <curl/curl.h>
#include <string.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>

namespace {

void InitCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void Wipe(std::string& secret) {
    if (!secret.empty())
        explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

// The parts of a path below the drive, each a plain name; none when one is not.
std::optional<std::vector<std::string>> PartsOf(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t slash = path.find('/', start);
        const std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!IsPlainFtpName(part))
            return std::nullopt;
        parts.push_back(part);
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return parts;
}

std::string Escaped(const std::string& part) {
    // The handle is not used for escaping (libcurl 7.82 on).
    char* escaped = curl_easy_escape(nullptr, part.data(), int(part.size()));
    std::string out = escaped ? escaped : "";
    curl_free(escaped);
    return out;
}

} // namespace

// --- the address ---------------------------------------------------------------------------

FtpAddress::~FtpAddress() {
    if (password)
        Wipe(*password);
}

std::string FtpAddress::Describe() const {
    const bool ipv6 = host.find(':') != std::string::npos;
    return "ftp://" + user + "@" + (ipv6 ? "[" + host + "]" : host) + (port == 21 ? "" : ":" + std::to_string(port)) +
           "/" + drive;
}

namespace {
// %XX in the user part of an address.
std::optional<std::string> Unescape(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size() + 0 && i + 2 > text.size() - 1)
            return std::nullopt;
        const auto hex = [](char c) -> int {
            return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        };
        const int high = hex(text[i + 1]), low = hex(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out += char(high * 16 + low);
        i += 2;
    }
    return out;
}
} // namespace

std::optional<FtpAddress> ParseFtpAddress(std::string_view url, std::string& error) {
    constexpr std::string_view kScheme = "ftp://";
    if (url.size() < kScheme.size() || url.substr(0, kScheme.size()) != kScheme) {
        error = "an FTP address starts with ftp://";
        return std::nullopt;
    }
    url.remove_prefix(kScheme.size());
    const size_t slash = url.find('/');
    if (slash == std::string_view::npos) {
        error = "an FTP address names the drive that holds UDATA (ftp://host/E)";
        return std::nullopt;
    }
    std::string_view authority = url.substr(0, slash), drive = url.substr(slash + 1);
    if (!drive.empty() && drive.back() == '/')
        drive.remove_suffix(1);
    FtpAddress address;
    const size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        const std::string_view login = authority.substr(0, at);
        const size_t colon = login.find(':');
        const std::optional<std::string> user = Unescape(login.substr(0, colon));
        if (!user || user->empty()) {
            error = "the FTP address's user name cannot be read";
            return std::nullopt;
        }
        address.user = *user;
        if (colon != std::string_view::npos) {
            std::optional<std::string> password = Unescape(login.substr(colon + 1));
            if (!password) {
                error = "the FTP address's password cannot be read";
                return std::nullopt;
            }
            address.password = std::move(*password);
            Wipe(*password);
        }
        authority.remove_prefix(at + 1);
    }
    std::string_view port;
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos) {
            error = "the FTP address's host cannot be read";
            return std::nullopt;
        }
        address.host = std::string(authority.substr(1, close - 1));
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') {
                error = "the FTP address's host cannot be read";
                return std::nullopt;
            }
            port = authority.substr(close + 2);
        }
    } else {
        const size_t colon = authority.find(':');
        address.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos)
            port = authority.substr(colon + 1);
    }
    for (const char c : address.host)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' || c == '_')) {
            error = "the FTP address's host cannot be read";
            return std::nullopt;
        }
    if (address.host.empty()) {
        error = "the FTP address names no host";
        return std::nullopt;
    }
    if (!port.empty() || authority.find(':') != std::string_view::npos) {
        int value = 0;
        for (const char c : port)
            value = c >= '0' && c <= '9' && value < 70000 ? value * 10 + (c - '0') : 70000;
        if (port.empty() || value < 1 || value > 65535) {
            error = "the FTP address's port is not a number from 1 to 65535";
            return std::nullopt;
        }
        address.port = value;
    }
    if (!IsPlainFtpName(drive)) {
        error = "an FTP address names the drive that holds UDATA (ftp://host/E), one folder";
        return std::nullopt;
    }
    address.drive = std::string(drive);
    return address;
}

// --- the client ----------------------------------------------------------------------------

struct FtpClient::Handle {
    CURL* curl = nullptr;
    uint64_t commands = 0;
    ~Handle() {
        if (curl)
            curl_easy_cleanup(curl);
    }
};

struct FtpClient::Request {
    std::string url;
    bool nobody = false;
    std::vector<std::string> afterwards; // commands sent in the folder the URL names
    std::string_view upload;
    size_t uploaded = 0;
    std::string* download = nullptr;
    uint64_t maxBytes = 0;
    bool tooLarge = false;
};

namespace {

int CountCommands(CURL*, curl_infotype type, char*, size_t, void* counter) {
    // What is sent is counted, never looked at: the login's PASS goes through here too.
    if (type == CURLINFO_HEADER_OUT)
        ++*static_cast<uint64_t*>(counter);
    return 0;
}

size_t Receive(char* data, size_t size, size_t count, void* context) {
    auto* request = static_cast<FtpClient::Request*>(context);
    const size_t bytes = size * count;
    if (request->download->size() + bytes > request->maxBytes) {
        request->tooLarge = true;
        return 0;
    }
    request->download->append(data, bytes);
    return bytes;
}

size_t Send(char* buffer, size_t size, size_t count, void* context) {
    auto* request = static_cast<FtpClient::Request*>(context);
    const size_t n = std::min(size * count, request->upload.size() - request->uploaded);
    std::memcpy(buffer, request->upload.data() + request->uploaded, n);
    request->uploaded += n;
    return n;
}

} // namespace

FtpClient::FtpClient(FtpAddress address, FtpSettings settings)
    : address_(std::move(address)), settings_(std::move(settings)), active_(settings_.activeAddress.has_value()) {
    InitCurlOnce();
}

FtpClient::~FtpClient() = default;

std::optional<std::string> FtpClient::UrlOf(const std::string& path, bool folder) const {
    std::optional<std::vector<std::string>> parts;
    if (path.empty() && !folder)
        return std::nullopt;
    if (!path.empty()) {
        parts = PartsOf(path);
        if (!parts)
            return std::nullopt;
    }
    const bool ipv6 = address_.host.find(':') != std::string::npos;
    std::string url = "ftp://" + (ipv6 ? "[" + address_.host + "]" : address_.host) + ":" +
                      std::to_string(address_.port) + "/" + Escaped(address_.drive);
    if (parts)
        for (const std::string& part : *parts)
            url += "/" + Escaped(part);
    if (folder)
        url += "/";
    return url;
}

FtpOutcome FtpClient::Run(Request& request) {
    bool passiveRefused = false;
    const FtpOutcome outcome = RunOnce(request, passiveRefused);
    if (!passiveRefused || active_)
        return outcome;
    // Consoles refuse passive mode: from now on they connect to us. The old handle goes first,
    // with its connection, so that the server never sees two.
    active_ = true;
    handle_.reset();
    request.uploaded = 0;
    if (request.download)
        request.download->clear();
    return RunOnce(request, passiveRefused);
}

FtpOutcome FtpClient::RunOnce(Request& request, bool& passiveRefused) {
    if (!handle_) {
        handle_ = std::make_unique<Handle>();
        handle_->curl = curl_easy_init();
        if (!handle_->curl) {
            handle_.reset();
            lastError_ = "the FTP client could not start";
            return FtpOutcome::Failed;
        }
    }
    CURL* c = handle_->curl;
    // A reset keeps the open connection: the next request goes over it.
    curl_easy_reset(c);
    const FtpTimeouts& t = settings_.timeouts;
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_USERNAME, address_.user.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, address_.password ? address_.password->c_str() : "");
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, t.connectSeconds);
    curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, t.stallSeconds);
    curl_easy_setopt(c, CURLOPT_ACCEPTTIMEOUT_MS, t.stallSeconds * 1000L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, t.lowSpeedBytes);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, t.lowSpeedSeconds);
    if (t.totalSeconds > 0)
        curl_easy_setopt(c, CURLOPT_TIMEOUT, t.totalSeconds);
    curl_easy_setopt(c, CURLOPT_MAXCONNECTS, 1L);
    curl_easy_setopt(c, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_SINGLECWD));
    curl_easy_setopt(c, CURLOPT_IGNORE_CONTENT_LENGTH, 1L); // no SIZE
    curl_easy_setopt(c, CURLOPT_TRANSFERTEXT, 0L);
    curl_easy_setopt(c, CURLOPT_FTP_USE_EPRT, 0L);          // PORT, which every console knows
    curl_easy_setopt(c, CURLOPT_FTP_USE_EPSV, 1L);
    const std::string port = settings_.activeAddress.value_or("-");
    curl_easy_setopt(c, CURLOPT_FTPPORT, active_ ? port.c_str() : nullptr);
    curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, CountCommands);
    curl_easy_setopt(c, CURLOPT_DEBUGDATA, &traffic_.commands);
    curl_slist* commands = nullptr;
    for (const std::string& command : request.afterwards)
        commands = curl_slist_append(commands, command.c_str());
    if (commands)
        curl_easy_setopt(c, CURLOPT_POSTQUOTE, commands);
    if (request.nobody)
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    if (request.download) {
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Receive);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &request);
    }
    if (!request.nobody && !request.download) {
        curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, curl_off_t(request.upload.size()));
        curl_easy_setopt(c, CURLOPT_READFUNCTION, Send);
        curl_easy_setopt(c, CURLOPT_READDATA, &request);
    }
    const CURLcode code = curl_easy_perform(c);
    if (commands) {
        curl_easy_setopt(c, CURLOPT_POSTQUOTE, nullptr);
        curl_slist_free_all(commands);
    }
    long reply = 0, connects = 0;
    curl_off_t down = 0, up = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply);
    curl_easy_getinfo(c, CURLINFO_NUM_CONNECTS, &connects);
    curl_easy_getinfo(c, CURLINFO_SIZE_DOWNLOAD_T, &down);
    curl_easy_getinfo(c, CURLINFO_SIZE_UPLOAD_T, &up);
    traffic_.connections += uint64_t(connects);
    traffic_.bytesRead += uint64_t(down);
    traffic_.bytesWritten += uint64_t(up);
    passiveRefused = code == CURLE_FTP_WEIRD_PASV_REPLY || code == CURLE_FTP_WEIRD_227_FORMAT;
    if (code == CURLE_OK) {
        lastError_.clear();
        return FtpOutcome::Ok;
    }
    if (reply == 550 && !request.tooLarge) {
        lastError_ = "the console has no such file or folder";
        return FtpOutcome::Missing;
    }
    // Any other failure may leave the connection in a state nobody knows: start over.
    handle_.reset();
    if (request.tooLarge) {
        lastError_ = "the file is larger than expected";
        return FtpOutcome::TooLarge;
    }
    if (code == CURLE_LOGIN_DENIED) {
        lastError_ = "the console refused the user name or password";
        return FtpOutcome::LoginRefused;
    }
    if (code == CURLE_REMOTE_FILE_NOT_FOUND) {
        lastError_ = "the console has no such file or folder";
        return FtpOutcome::Missing;
    }
    lastError_ = std::string("the console's FTP server: ") + curl_easy_strerror(code);
    return FtpOutcome::Failed;
}

FtpOutcome FtpClient::List(const std::string& folder, std::vector<FtpEntry>& entries) {
    entries.clear();
    std::string listing;
    Request request;
    if (const std::optional<std::string> url = UrlOf(folder, true))
        request.url = *url;
    else
        return Refuse();
    request.download = &listing;
    request.maxBytes = 16ull << 20;
    const FtpOutcome outcome = Run(request);
    if (outcome != FtpOutcome::Ok)
        return outcome;
    size_t start = 0;
    while (start < listing.size()) {
        size_t end = listing.find('\n', start);
        if (end == std::string::npos)
            end = listing.size();
        if (std::optional<FtpEntry> entry = ParseFtpListLine(std::string_view(listing).substr(start, end - start)))
            entries.push_back(std::move(*entry));
        start = end + 1;
    }
    return FtpOutcome::Ok;
}

FtpOutcome FtpClient::Read(const std::string& file, std::string& bytes, uint64_t maxBytes) {
    bytes.clear();
    Request request;
    if (const std::optional<std::string> url = UrlOf(file, false))
        request.url = *url;
    else
        return Refuse();
    request.download = &bytes;
    request.maxBytes = maxBytes;
    const FtpOutcome outcome = Run(request);
    if (outcome != FtpOutcome::Ok)
        bytes.clear();
    return outcome;
}

FtpOutcome FtpClient::Write(const std::string& file, std::string_view bytes) {
    Request request;
    if (const std::optional<std::string> url = UrlOf(file, false))
        request.url = *url;
    else
        return Refuse();
    request.upload = bytes;
    return Run(request);
}

FtpOutcome FtpClient::Command(const std::string& path, std::vector<std::string> verbs, const std::string& renamedTo) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    Request request;
    const std::optional<std::string> url = UrlOf(folder, true);
    if (!url || !IsPlainFtpName(name) || (!renamedTo.empty() && !IsPlainFtpName(renamedTo)))
        return Refuse();
    request.url = *url;
    request.nobody = true;
    // Sent in the folder, after curl went there: the names stay plain, whatever the login folder.
    request.afterwards.push_back(verbs[0] + " " + name);
    if (verbs.size() > 1)
        request.afterwards.push_back(verbs[1] + " " + renamedTo);
    return Run(request);
}

FtpOutcome FtpClient::Rename(const std::string& from, const std::string& toName) {
    return Command(from, {"RNFR", "RNTO"}, toName);
}

FtpOutcome FtpClient::Delete(const std::string& file) {
    return Command(file, {"DELE"});
}

FtpOutcome FtpClient::MakeFolder(const std::string& folder) {
    return Command(folder, {"MKD"});
}

FtpOutcome FtpClient::RemoveFolder(const std::string& folder) {
    return Command(folder, {"RMD"});
}

FtpOutcome FtpClient::Refuse() {
    lastError_ = "a name that is not a plain file name";
    return FtpOutcome::Failed;
}
