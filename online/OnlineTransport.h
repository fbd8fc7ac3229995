#pragma once
// HTTP and FTP transfers of the online service, over libcurl. Nothing here writes anything to
// a log or to stderr: URLs may carry the service password and FTP logins are per-upload secrets,
// so failures are reported only as a code and a fixed text.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Limits of every transfer. A peer that stops sending fails the transfer after `stallSeconds`
// without a byte; one that sends less than `lowSpeedBytes` a second for `lowSpeedSeconds` (a
// byte every few seconds keeps no transfer alive) fails too. `totalSeconds`, when not 0, is the
// deadline of a whole request, its redirects included.
struct OnlineTimeouts {
    long connectSeconds = 15;
    long stallSeconds = 30;
    long lowSpeedBytes = 100;
    long lowSpeedSeconds = 30;
    long totalSeconds = 0;
};

// The limits used by every transfer started after the call (tests shorten them).
void SetOnlineTimeouts(const OnlineTimeouts& timeouts);
OnlineTimeouts GetOnlineTimeouts();

// A certificate file trusted for https besides the system's (tests with a server of their own);
// empty for the system's only.
void SetOnlineExtraCaFile(const std::string& path);

// A reply line longer than this keeps only its first bytes; the rest of the line is dropped.
inline constexpr size_t kMaxReplyLineLength = 64 * 1024;
// A reply longer than this fails: the longest list the service could send is a few MiB, and a
// server that never stops would otherwise grow the tree without end.
inline constexpr uint64_t kMaxReplyBytes = 64ull << 20;

enum class TransferStatus {
    Ok,      // completed
    Stopped, // the caller's callback or cancel flag ended it
    Failed,  // no connection, no answer, an HTTP error status, a refused login, ...
};

struct TransferResult {
    TransferStatus status = TransferStatus::Failed;
    int curlCode = 0;     // CURLcode of the failure, 0 when none
    long responseCode = 0; // last HTTP or FTP reply code
    // A fixed description of the failure (never the URL or a login).
    std::string Describe() const;
    bool Ok() const { return status == TransferStatus::Ok; }
    // Failed because the server stopped answering (the low-speed limit or the deadline).
    bool TimedOut() const;
};

// The parts of a URL as the service's replies give them.
struct UrlParts {
    std::string scheme; // lower case
    std::string host;   // without brackets for an IPv6 literal
    int port = 0;       // 0 when the URL names none
    std::string path;   // from the first "/" after the host on, "/" when empty; query included
};
std::optional<UrlParts> SplitUrl(std::string_view url);

// Which redirects a request follows. None lowers the scheme (https goes on only to https); a
// request that carries the password, or completes what it announced, also stays on the host
// of its configured URL.
enum class RedirectRule { NoDowngrade, SameHost };
// Whether a reply of `from` (a URL of a request that started at `configured`) may send the
// request on to `to`.
bool RedirectAllowed(std::string_view configured, std::string_view from, std::string_view to, RedirectRule rule);
inline constexpr int kMaxRedirects = 5;

// Called with each line of a reply, line end removed; return false to stop reading.
using LineHandler = std::function<bool(std::string_view line)>;
// Called after each block of data: bytes so far. Return false to stop.
using ByteProgress = std::function<bool(uint64_t bytesSoFar)>;

// GET of an http or https URL, the body handed on line by line. `cancel`, when given, also
// ends a transfer that is waiting for data.
TransferResult ReadReplyLines(const std::string& url, const LineHandler& onLine,
                              const std::atomic<bool>* cancel = nullptr,
                              RedirectRule rule = RedirectRule::NoDowngrade);

// GET of an http or https URL into `file` (opened for binary writing by the caller).
TransferResult DownloadToFile(const std::string& url, std::FILE* file, const ByteProgress& progress);

struct FtpUpload {
    std::string host;
    int port = 21;
    std::string remoteName; // sent to STOR as it stands, relative to the login folder
    std::string userName;
    std::string password;
    ~FtpUpload();
};
// Stores `file` (opened for binary reading, `length` bytes) by passive, binary FTP. Progress
// gets the bytes the server's side has taken so far, each time they grow (`length` once the
// server confirmed the file). `stop`, when given and set, ends the upload also
// after the last block, while the server is still taking the data in (Stopped).
TransferResult UploadByFtp(const FtpUpload& target, std::FILE* file, uint64_t length,
                           const ByteProgress& progress, const std::atomic<bool>* stop = nullptr);
