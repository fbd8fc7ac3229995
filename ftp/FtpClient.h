#pragma once
// The FTP client of a console's dashboard server, over libcurl. Consoles serve FTP in their own
// way, and this client asks only for what they all do:
// - passive mode is often refused (PASV and EPSV answer 502): the first refusal switches the
//   client to active mode for good; a setting forces active mode with a given address (xemu's
//   port forwarding needs it);
// - no SIZE, MLSD or MLST: sizes come from LIST (Unix or DOS style);
// - one control connection at a time: one curl handle, kept and reused, and never a second
//   connection while one is open (a console refuses it);
// - names are the console's bytes, passed on as they are (FATX names are the same bytes);
// - slow or cut replies: a stall limit and a deadline, as the online side has.
// Nothing here writes to a log or to stderr, and no text it gives ever holds the password.
//
// Not thread-safe: one thread uses a client at a time (the card worker).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ftp/FtpListing.h"

struct FtpTimeouts {
    long connectSeconds = 15;
    long stallSeconds = 30;    // a reply that does not come
    long lowSpeedBytes = 100;  // less than this a second ...
    long lowSpeedSeconds = 30; // ... for this long fails
    long totalSeconds = 0;     // the deadline of one request; 0: none
};

// ftp://[user[:password]@]host[:port]/DRIVE, DRIVE the folder that holds UDATA (for example
// ftp://xbox:xbox@192.168.1.20/E).
struct FtpAddress {
    std::string host;       // without brackets for an IPv6 literal
    int port = 21;
    std::string user = "xbox";
    std::optional<std::string> password;
    std::string drive;      // a plain name ("E")
    // ftp://user@host[:port]/DRIVE, never the password.
    std::string Describe() const;
    ~FtpAddress();
};
// None, and why in `error`, for anything else (another scheme, no drive, a drive with a path).
std::optional<FtpAddress> ParseFtpAddress(std::string_view url, std::string& error);

struct FtpSettings {
    // Active mode from the start, the server told to connect to this address ("-": the address
    // of the control connection's own end). Unset: passive first, active after a refusal.
    std::optional<std::string> activeAddress;
    FtpTimeouts timeouts;
};

enum class FtpOutcome {
    Ok,
    Missing,   // the server answered 550 (no such file or folder, or refused)
    LoginRefused,
    Failed,    // no connection, a cut connection, no reply in time, another refusal
    TooLarge,  // a read longer than the caller allows
};

class FtpClient {
public:
    FtpClient(FtpAddress address, FtpSettings settings = {});
    ~FtpClient();
    FtpClient(const FtpClient&) = delete;
    FtpClient& operator=(const FtpClient&) = delete;

    // Paths below the drive, parts separated by "/", each a plain name (IsPlainFtpName); a path
    // with any other part is refused as Failed without a word to the server.
    FtpOutcome List(const std::string& folder, std::vector<FtpEntry>& entries);
    FtpOutcome Read(const std::string& file, std::string& bytes, uint64_t maxBytes = 64ull << 20);
    FtpOutcome Write(const std::string& file, std::string_view bytes);
    // A file or folder renamed within its folder: `toName` is the new name alone.
    FtpOutcome Rename(const std::string& from, const std::string& toName);
    FtpOutcome Delete(const std::string& file);
    FtpOutcome MakeFolder(const std::string& folder);
    FtpOutcome RemoveFolder(const std::string& folder);

    struct Traffic {
        uint64_t commands = 0;     // FTP commands sent, the login's included
        uint64_t bytesRead = 0;    // file and listing data received
        uint64_t bytesWritten = 0; // file data sent
        uint64_t connections = 0;  // control connections opened
    };
    const Traffic& Counters() const { return traffic_; }
    bool ActiveMode() const { return active_; }
    // A fixed text about the last failure (never the address's password).
    const std::string& LastError() const { return lastError_; }
    const FtpAddress& Address() const { return address_; }

    // What one request's callbacks share (FtpClient.cpp only).
    struct Request;

private:
    struct Handle;
    FtpOutcome Run(Request& request);
    FtpOutcome RunOnce(Request& request, bool& passiveRefused);
    std::optional<std::string> UrlOf(const std::string& path, bool folder) const;
    // `verbs[0] NAME` (and `verbs[1] renamedTo`) in the folder of `path`.
    FtpOutcome Command(const std::string& path, std::vector<std::string> verbs, const std::string& renamedTo = {});
    FtpOutcome Refuse();

    FtpAddress address_;
    FtpSettings settings_;
    std::unique_ptr<Handle> handle_;
    bool active_ = false;
    Traffic traffic_;
    std::string lastError_;
};
