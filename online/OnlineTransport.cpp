#include "online/OnlineTransport.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "base/AsciiCase.h"
#include "online/OnlineProtocol.h"

namespace {
constexpr const char* kUserAgent = "Pendrel/1.21";
constexpr long kBlockSize = 4096;

// Guards both variables below. It is not recursive, so code that holds it must not call
// GetOnlineTimeouts.
std::mutex timeoutsLock;
OnlineTimeouts currentTimeouts;
std::string extraCaFile;

// Handles may be created on several threads at once; call_once makes the others wait until the
// global set-up has finished.
void InitCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

// A handle with what every transfer shares: time-outs, no signals, no output of its own.
Easy NewEasy(const char* protocols) {
    InitCurlOnce();
    Easy easy(curl_easy_init());
    if (!easy)
        return easy;
    const OnlineTimeouts t = GetOnlineTimeouts();
    CURL* c = easy.get();
    // Without this, curl may use SIGALRM to time out name lookups, which does not work reliably
    // with several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_VERBOSE, 0L);
    // A URL of a scheme outside this list fails instead of being opened.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, t.connectSeconds);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, t.lowSpeedBytes);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, t.lowSpeedSeconds);
    // Zero means no limit on the whole transfer.
    if (t.totalSeconds > 0)
        curl_easy_setopt(c, CURLOPT_TIMEOUT, t.totalSeconds);
    {
        std::lock_guard<std::mutex> guard(timeoutsLock);
        // curl copies the string, so extraCaFile may change as soon as the lock is released.
        if (!extraCaFile.empty())
            curl_easy_setopt(c, CURLOPT_CAINFO, extraCaFile.c_str());
    }
    curl_easy_setopt(c, CURLOPT_USERAGENT, kUserAgent);
    // Smaller receive blocks let the write callbacks report progress and stop a download sooner.
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, kBlockSize);
    return easy;
}

void SetHttpOptions(CURL* c) {
    // Redirects are followed by HttpGet, which judges each one first.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // An error page is not a reply: a 404 must not read as an empty list or a save archive.
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
}

// Ok or Failed; each transfer marks what its own callbacks stopped.
TransferResult Perform(CURL* c) {
    TransferResult result;
    const CURLcode code = curl_easy_perform(c);
    // Read after a failure too, because Describe names the status when the server answered with an
    // error.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &result.responseCode);
    result.curlCode = int(code);
    result.status = code == CURLE_OK ? TransferStatus::Ok : TransferStatus::Failed;
    return result;
}

// Joins the blocks of a reply into lines. A line may span blocks: "ab\r" followed by "\ncd\n"
// gives the handler "ab" and "cd", since the carriage return is removed only once the line feed
// has arrived.
struct LineReader {
    const LineHandler* onLine;
    std::string line;
    uint64_t total = 0;
    bool overlong = false;
    bool stopped = false;

    // Returns the handler's answer, where false means no more lines are wanted. A blank line
    // inside the reply is handed on as an empty string.
    bool Emit() {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const bool more = (*onLine)(line);
        line.clear();
        overlong = false;
        return more;
    }

    size_t Take(const char* data, size_t size) {
        // Counts raw bytes, including line ends and the parts cut from long lines, so the limit
        // covers the whole reply.
        total += size;
        if (total > kMaxReplyBytes)
            return 0; // fails the transfer
        const char* end = data + size;
        while (data < end) {
            const auto* lineEnd = static_cast<const char*>(std::memchr(data, '\n', size_t(end - data)));
            const size_t length = size_t((lineEnd ? lineEnd : end) - data);
            // The stored line never exceeds kMaxReplyLineLength, so this cannot wrap. With room
            // for 10 bytes and 25 arriving, 10 are kept, 15 are dropped and overlong is set; the
            // handler still gets the shortened line.
            const size_t room = kMaxReplyLineLength - line.size();
            line.append(data, std::min(length, room));
            overlong = overlong || length > room;
            if (!lineEnd)
                break;
            if (!Emit()) {
                // Returning 0 makes curl report a write error; this flag lets ReadReplyLines tell
                // a wanted stop from a real failure.
                stopped = true;
                return 0;
            }
            data = lineEnd + 1;
        }
        return size;
    }
};

// curl passes 1 as the element size, so the third argument is the number of bytes.
size_t LineWrite(char* data, size_t, size_t size, void* user) {
    return static_cast<LineReader*>(user)->Take(data, size);
}

// What an upload has delivered. Sent bytes alone say little: the socket takes a whole save in at
// once, long before the server has it. What the peer acknowledged is the sent bytes less those
// still in the socket's queue (SIOCOUTQ) of the last connection opened (FTP's data connection).
struct Sent {
    const ByteProgress* progress = nullptr;
    const std::atomic<bool>* stop = nullptr;
    std::chrono::seconds stall{30};
    int socket = -1;
    uint64_t handed = 0; // to the socket
    uint64_t reported = 0;
    bool stopped = false;
};

// False when the caller asked to stop.
bool ReportDelivered(Sent& sent) {
    if (sent.socket < 0)
        return true;
    int queued = 0;
    if (::ioctl(sent.socket, SIOCOUTQ, &queued) != 0 || queued < 0)
        return true;
    const uint64_t delivered = sent.handed > uint64_t(queued) ? sent.handed - uint64_t(queued) : 0;
    if (delivered <= sent.reported)
        return true;
    sent.reported = delivered;
    if (*sent.progress && !(*sent.progress)(delivered)) {
        sent.stopped = true;
        return false;
    }
    return true;
}

// curl closes the data connection once the socket holds the rest of the file; its queue is
// followed until the server has taken it (or the user stops, or nothing moves for the stall
// time). The server's final reply comes only after that anyway.
void FollowQueueToTheEnd(Sent& sent) {
    auto lastMove = std::chrono::steady_clock::now();
    for (uint64_t before = sent.reported;;) {
        int queued = 0;
        if (!ReportDelivered(sent) || (sent.stop && sent.stop->load()) ||
            ::ioctl(sent.socket, SIOCOUTQ, &queued) != 0 || queued <= 0)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (sent.reported != before) {
            before = sent.reported;
            lastMove = now;
        } else if (now - lastMove > sent.stall) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Ends a transfer that the caller cancels or in which no byte moved for the stall time. (curl's
// own low-speed limit averages over several seconds, so a reply that breaks off after a burst
// would be noticed only seconds late.)
struct Watch {
    const std::atomic<bool>* cancel = nullptr;
    std::chrono::seconds stall{30};
    curl_off_t moved = -1;
    std::chrono::steady_clock::time_point lastMove = std::chrono::steady_clock::now();
    Sent* sent = nullptr; // an upload's, for its progress
};

int KeepSocket(void* user, curl_socket_t socket, curlsocktype) {
    static_cast<Sent*>(user)->socket = socket;
    return CURL_SOCKOPT_OK;
}

int ForgetSocket(void* user, curl_socket_t socket) {
    auto* sent = static_cast<Sent*>(user);
    if (sent->socket == socket) {
        FollowQueueToTheEnd(*sent);
        sent->socket = -1;
    }
    return ::close(socket);
}

int WatchTransfer(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
    auto* w = static_cast<Watch*>(user);
    if (w->cancel && w->cancel->load())
        return 1;
    if (w->sent) {
        w->sent->handed = uint64_t(std::max<curl_off_t>(up, 0));
        if (!ReportDelivered(*w->sent))
            return 1;
    }
    const auto now = std::chrono::steady_clock::now();
    // What the server of an upload takes moves too, also while the socket takes nothing more.
    const curl_off_t moved = down + up + (w->sent ? curl_off_t(w->sent->reported) : 0);
    if (moved != w->moved) {
        w->moved = moved;
        w->lastMove = now;
        return 0;
    }
    return now - w->lastMove > w->stall ? 1 : 0;
}

// curl keeps only the address of `watch`, so it must stay alive for the whole transfer.
void SetWatch(CURL* c, Watch& watch, const std::atomic<bool>* cancel) {
    watch.cancel = cancel;
    watch.stall = std::chrono::seconds(GetOnlineTimeouts().stallSeconds);
    // The progress function is not called while this option is at its default of 1.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, WatchTransfer);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &watch);
}

struct FileWriter {
    std::FILE* file;
    const ByteProgress* progress;
    uint64_t total = 0;
    bool stopped = false;
    bool writeFailed = false;
};

size_t FileWrite(char* data, size_t, size_t size, void* user) {
    auto* w = static_cast<FileWriter*>(user);
    // For an empty block 0 equals the size, so curl takes it as success.
    if (size == 0)
        return 0;
    if (std::fwrite(data, 1, size, w->file) != size) {
        w->writeFailed = true;
        return 0;
    }
    w->total += size;
    // Progress gets the running total after the block is written; an empty function means nobody
    // is asking.
    if (*w->progress && !(*w->progress)(w->total)) {
        w->stopped = true;
        return 0;
    }
    return size;
}

struct FileReader {
    std::FILE* file;
    const std::atomic<bool>* stop = nullptr;
    bool stopped = false;
};

size_t FileRead(char* buffer, size_t size, size_t count, void* user) {
    auto* r = static_cast<FileReader*>(user);
    if (r->stop && r->stop->load()) {
        r->stopped = true;
        return CURL_READFUNC_ABORT;
    }
    const size_t want = std::min(size * count, size_t(kBlockSize));
    const size_t got = std::fread(buffer, 1, want, r->file);
    if (got == 0)
        return std::ferror(r->file) ? CURL_READFUNC_ABORT : 0;
    return got;
}

bool IsUnreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// The remote name as a URL path that curl decodes back to exactly these bytes.
std::string EncodePath(std::string_view name) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : name) {
        // A negative char would index outside digits. Byte 0xE9 splits into 14 and 9 and becomes
        // "%E9"; a space becomes "%20".
        auto c = static_cast<unsigned char>(ch);
        // Slashes stay, so directories in the remote name keep their meaning.
        if (IsUnreserved(c) || c == '/') {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        }
    }
    return out;
}

} // namespace

void SetOnlineTimeouts(const OnlineTimeouts& timeouts) {
    std::lock_guard<std::mutex> guard(timeoutsLock);
    currentTimeouts = timeouts;
}

OnlineTimeouts GetOnlineTimeouts() {
    std::lock_guard<std::mutex> guard(timeoutsLock);
    return currentTimeouts;
}

void SetOnlineExtraCaFile(const std::string& path) {
    std::lock_guard<std::mutex> guard(timeoutsLock);
    extraCaFile = path;
}

// `from` is the hop being left and decides whether the scheme would drop from https to http. The
// host is compared with the configured URL instead, so a chain of redirects cannot drift away from
// it. A URL that cannot be split refuses the redirect.
bool RedirectAllowed(std::string_view configured, std::string_view from, std::string_view to, RedirectRule rule) {
    const std::optional<UrlParts> origin = SplitUrl(configured);
    const std::optional<UrlParts> source = SplitUrl(from);
    const std::optional<UrlParts> target = SplitUrl(to);
    if (!origin || !source || !target || (target->scheme != "http" && target->scheme != "https"))
        return false;
    if (source->scheme == "https" && target->scheme != "https")
        return false;
    return rule != RedirectRule::SameHost || EqualsNoCase(target->host, origin->host);
}

// A cancel gives the same curl code as a stall, but ReadReplyLines and UploadByFtp have by then
// changed its status to Stopped, so it does not count here.
bool TransferResult::TimedOut() const {
    // The stall watch ends a transfer through the progress callback when no byte moved.
    return status == TransferStatus::Failed &&
           (curlCode == CURLE_OPERATION_TIMEDOUT || curlCode == CURLE_ABORTED_BY_CALLBACK);
}

std::string TransferResult::Describe() const {
    switch (status) {
    case TransferStatus::Ok:
        return "done";
    case TransferStatus::Stopped:
        return "stopped";
    case TransferStatus::Failed:
        break;
    }
    if (curlCode == CURLE_HTTP_RETURNED_ERROR)
        return "the server answered with status " + std::to_string(responseCode);
    if (TimedOut())
        return "the server stopped answering";
    // curl_easy_strerror gives a fixed text per code; the error buffer, which can hold the URL,
    // is never used.
    return curl_easy_strerror(CURLcode(curlCode));
}

// After the scheme, "h:8443?x=1" gives host "h", port 8443 and path "/?x=1"; the query and
// fragment stay in the path. The host keeps its case, so compare it without case. A missing or
// empty port leaves parts.port at its default.
std::optional<UrlParts> SplitUrl(std::string_view url) {
    const size_t sep = url.find("://");
    if (sep == std::string_view::npos || sep == 0)
        return std::nullopt;
    UrlParts parts;
    for (char c : url.substr(0, sep))
        parts.scheme.push_back(AsciiLower(c));
    std::string_view rest = url.substr(sep + 3);
    const size_t pathStart = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, pathStart);
    parts.path = pathStart == std::string_view::npos ? "/" : std::string(rest.substr(pathStart));
    if (!parts.path.empty() && parts.path.front() != '/')
        parts.path.insert(parts.path.begin(), '/');
    // Drops user information up to the last '@'. Left in, "user:pw@h" would be split at its colon
    // and give "user" as the host.
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    std::string_view portText;
    // An IPv6 address holds colons itself, so only a colon after the closing bracket starts a
    // port. The host is stored without brackets.
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        parts.host = std::string(authority.substr(1, close - 1));
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                return std::nullopt;
            portText = after.substr(1);
        }
    } else {
        const size_t colon = authority.rfind(':');
        parts.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos)
            portText = authority.substr(colon + 1);
    }
    if (parts.host.empty())
        return std::nullopt;
    if (!portText.empty()) {
        int port = 0;
        for (char c : portText) {
            // Testing the value before adding a digit keeps it far from int overflow: "700001" is
            // refused at its sixth digit, "70000" by the range check after the loop.
            if (c < '0' || c > '9' || port > 65535)
                return std::nullopt;
            port = port * 10 + (c - '0');
        }
        if (port < 1 || port > 65535)
            return std::nullopt;
        parts.port = port;
    }
    return parts;
}

namespace {
// Hands the body on, except that of a redirect.
struct BodySink {
    curl_write_callback write;
    void* data;
    CURL* curl;
};

// The body of a redirect is reported as consumed but dropped. All hops share one `data`, so it
// would otherwise end up in front of the real reply.
size_t SinkWrite(char* bytes, size_t size, size_t count, void* user) {
    auto* sink = static_cast<BodySink*>(user);
    long code = 0;
    curl_easy_getinfo(sink->curl, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 300 && code < 400)
        return size * count;
    return sink->write(bytes, size, count, sink->data);
}

// GET of an http or https URL, the body handed to `write`; redirects that `rule` allows are
// followed, within the deadline of the whole request.
TransferResult HttpGet(const std::string& url, curl_write_callback write, void* data,
                       const std::atomic<bool>* cancel, RedirectRule rule) {
    const long total = GetOnlineTimeouts().totalSeconds;
    // One deadline spans all hops: with a total of 30 seconds and 12 spent on the first request,
    // the second gets about 18.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(total);
    std::string current = url;
    for (int hop = 0;; ++hop) {
        Easy easy = NewEasy("http,https");
        if (!easy)
            return {};
        CURL* c = easy.get();
        SetHttpOptions(c);
        if (total > 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                TransferResult late;
                late.curlCode = CURLE_OPERATION_TIMEDOUT;
                return late;
            }
            // Replaces the full time-out set by NewEasy; curl uses whichever of the two options
            // was set last.
            curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(left.count()));
        }
        BodySink sink{write, data, c};
        curl_easy_setopt(c, CURLOPT_URL, current.c_str());
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, SinkWrite);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
        Watch watch;
        SetWatch(c, watch, cancel);
        TransferResult result = Perform(c);
        // Only a completed 3xx answer goes on to the redirect handling below.
        if (!result.Ok() || result.responseCode < 300 || result.responseCode >= 400)
            return result;
        char* location = nullptr;
        // Gives the absolute URL curl would have followed, with a relative Location already
        // resolved, or null when there is none.
        curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
        if (!location || hop >= kMaxRedirects || !RedirectAllowed(url, current, location, rule)) {
            // Never sent on: the request (and what its query carries) stays where it was.
            result.status = TransferStatus::Failed;
            // hop counts from 0, so kMaxRedirects redirects are followed and the next one is
            // refused.
            result.curlCode = hop >= kMaxRedirects ? CURLE_TOO_MANY_REDIRECTS : CURLE_UNSUPPORTED_PROTOCOL;
            return result;
        }
        // The text belongs to the handle, which is destroyed at the end of this pass, so it is
        // copied first.
        std::string next = location;
        WipeSecret(current);
        current = std::move(next);
    }
}
} // namespace

TransferResult ReadReplyLines(const std::string& url, const LineHandler& onLine, const std::atomic<bool>* cancel,
                              RedirectRule rule) {
    LineReader reader{&onLine, {}, 0, false, false};
    TransferResult result = HttpGet(url, LineWrite, &reader, cancel, rule);
    // A stall ends with the same curl code as a cancel, so the flag must be set as well. A cancel
    // that comes after the reply has ended by itself does not change the result here.
    if (reader.stopped || (cancel && cancel->load() && result.curlCode == CURLE_ABORTED_BY_CALLBACK))
        result.status = TransferStatus::Stopped;
    else if (result.Ok() && (!reader.line.empty() || reader.overlong) && !reader.Emit())
        result.status = TransferStatus::Stopped; // the last line had no line end
    return result;
}

// No cancel flag is passed on, so only `progress` can stop a download. The file stays open and may
// hold part of the data after a failure or stop.
TransferResult DownloadToFile(const std::string& url, std::FILE* file, const ByteProgress& progress) {
    FileWriter writer{file, &progress, 0, false, false};
    TransferResult result = HttpGet(url, FileWrite, &writer, nullptr, RedirectRule::NoDowngrade);
    // Writes are buffered, so a full disk may show only at the flush; success therefore depends on
    // it too.
    if (writer.stopped)
        result.status = TransferStatus::Stopped;
    else if (result.Ok() && std::fflush(file) != 0)
        result.status = TransferStatus::Failed;
    return result;
}

// Overwrites the login before the strings give their memory back.
FtpUpload::~FtpUpload() {
    WipeSecret(userName);
    WipeSecret(password);
}

TransferResult UploadByFtp(const FtpUpload& target, std::FILE* file, uint64_t length, const ByteProgress& progress,
                           const std::atomic<bool>* stop) {
    Easy easy = NewEasy("ftp");
    if (!easy)
        return {};
    CURL* c = easy.get();
    const bool ipv6 = target.host.find(':') != std::string::npos;
    const std::string url = "ftp://" + (ipv6 ? "[" + target.host + "]" : target.host) + ":" +
                            std::to_string(target.port) + "/" + EncodePath(target.remoteName);
    FileReader reader{file, stop, false};
    const OnlineTimeouts t = GetOnlineTimeouts();
    Sent sent;
    sent.progress = &progress;
    sent.stop = stop;
    sent.stall = std::chrono::seconds(t.stallSeconds);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_USERNAME, target.userName.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, target.password.c_str());
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_TRANSFERTEXT, 0L);
    curl_easy_setopt(c, CURLOPT_FTPPORT, nullptr);           // passive
    curl_easy_setopt(c, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_NOCWD)); // STOR gets the whole name
    curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, t.stallSeconds);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, curl_off_t(length));
    curl_easy_setopt(c, CURLOPT_READFUNCTION, FileRead);
    curl_easy_setopt(c, CURLOPT_READDATA, &reader);
    curl_easy_setopt(c, CURLOPT_SOCKOPTFUNCTION, KeepSocket);
    curl_easy_setopt(c, CURLOPT_SOCKOPTDATA, &sent);
    curl_easy_setopt(c, CURLOPT_CLOSESOCKETFUNCTION, ForgetSocket);
    curl_easy_setopt(c, CURLOPT_CLOSESOCKETDATA, &sent);
    Watch watch;
    // The read callback is not called once the sockets hold the whole file: the watch sees the
    // stop, and reports what arrives, while the server reads what they hold.
    SetWatch(c, watch, stop);
    watch.sent = &sent;
    TransferResult result = Perform(c);
    if (reader.stopped || sent.stopped || (stop && stop->load() && result.curlCode == CURLE_ABORTED_BY_CALLBACK))
        result.status = TransferStatus::Stopped;
    // The server's final reply says it has the whole file.
    else if (result.Ok() && sent.reported < length && progress && !progress(length))
        result.status = TransferStatus::Stopped;
    return result;
}
