// The service's configuration file, as any bytes served over a real loopback HTTP connection in
// pieces of any size, through the same line reader every reply uses. The five URLs stored and the
// load's answer must be what the lines say, however the body was cut into pieces, and a body cut
// short by the server must never count as a load.
//
// Input: byte 0 picks the piece size (bits 0-2) and whether the connection is dropped halfway
// (bit 7); the rest is the body.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "online/OnlineTransport.h"
#include "online/ServerUrlList.h"

namespace {

struct Reply {
    std::string body;
    // Must stay above zero: Answer advances by it, and zero would loop forever on a body with
    // bytes to send.
    size_t piece = 1;
    bool dropHalfway = false;
};

// Accepts on a detached thread and answers one connection at a time with the reply last given to
// Set. The thread uses this object through its captured pointer, so the object must outlive it,
// and Set must come before the load that is to see the reply.
class LoopbackServer {
public:
    LoopbackServer() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The port is left 0, so bind picks a free one and getsockname reveals it.
        if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener_, 16) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            std::abort();
        port_ = ntohs(address.sin_port);
        std::thread([this] { Serve(); }).detach();
    }
    int Port() const { return port_; }
    void Set(Reply reply) {
        std::lock_guard guard(lock_);
        reply_ = std::move(reply);
    }

private:
    void Serve() {
        for (;;) {
            const int peer = accept(listener_, nullptr, nullptr);
            if (peer < 0)
                continue;
            Reply reply;
            {
                // Copied under the lock and sent outside it, so a slow peer cannot hold up Set.
                std::lock_guard guard(lock_);
                reply = reply_;
            }
            Answer(peer, reply);
            close(peer);
        }
    }
    static bool Send(int peer, std::string_view bytes) {
        while (!bytes.empty()) {
            // send may take fewer bytes than offered, so the loop goes on with the rest.
            // MSG_NOSIGNAL turns a peer that hung up into an error return instead of a SIGPIPE.
            const ssize_t n = send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            bytes.remove_prefix(size_t(n));
        }
        return true;
    }
    static void Answer(int peer, const Reply& reply) {
        std::string request;
        char buffer[1024];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = recv(peer, buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            request.append(buffer, size_t(n));
        }
        const int on = 1;
        // Without this, Nagle's algorithm could join small pieces and hide the cuts from the
        // client.
        setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // Content-Length gives the full body even when only half is sent; that mismatch lets the
        // client notice the drop.
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: " +
                                 std::to_string(reply.body.size()) + "\r\n\r\n";
        if (!Send(peer, head))
            return;
        // A 20-byte body dropped halfway with piece 7 goes out as 7 and 3 bytes, then Serve closes
        // the connection.
        const size_t sent = reply.dropHalfway ? reply.body.size() / 2 : reply.body.size();
        for (size_t at = 0; at < sent; at += reply.piece)
            if (!Send(peer, std::string_view(reply.body).substr(at, std::min(reply.piece, sent - at))))
                return;
    }

    int listener_ = -1;
    int port_ = 0;
    std::mutex lock_;
    Reply reply_;
};

char Upper(char c) {
    return c >= 'a' && c <= 'z' ? char(c - 32) : c;
}
// Only the line is upper-cased, so the key must be given in capitals.
bool StartsNoCase(std::string_view line, std::string_view key) {
    if (line.size() < key.size())
        return false;
    for (size_t i = 0; i < key.size(); ++i)
        if (Upper(line[i]) != key[i])
            return false;
    return true;
}
std::string Trimmed(std::string_view v) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!v.empty() && space(v.front()))
        v.remove_prefix(1);
    while (!v.empty() && space(v.back()))
        v.remove_suffix(1);
    return std::string(v);
}

// What the lines of the body that arrived say, read whole: the fields and whether all five keys
// were seen.
struct Expected {
    std::string fields[5]; // select, register, add, complete, get
    bool seen[5] = {};
};
// Stores the trimmed rest of a line under the key it starts with and ignores other lines. A
// repeated key overwrites the earlier value, so the last one counts.
void Apply(Expected& e, std::string line) {
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    static const char* const kKeys[] = {"SELECT_SAVES=", "REGISTER_USER=", "ADD_RECORD=", "COMPLETE_RECORD=",
                                        "GET_SAVE_URL="};
    for (int k = 0; k < 5; ++k) {
        if (StartsNoCase(line, kKeys[k])) {
            e.fields[k] = Trimmed(std::string_view(line).substr(std::string_view(kKeys[k]).size()));
            e.seen[k] = true;
            return;
        }
    }
}
Expected Read(std::string_view body, bool whole) {
    Expected e;
    std::string line;
    bool overlong = false;
    for (char c : body) {
        if (c == '\n') {
            Apply(e, line);
            line.clear();
            overlong = false;
        } else if (line.size() < kMaxReplyLineLength) {
            // Characters past the limit are dropped, but the line still counts with what was kept.
            line.push_back(c);
        } else {
            overlong = true;
        }
    }
    // A last line without LF counts only in a whole body; in a cut one it may be half a value.
    if (whole && (!line.empty() || overlong))
        Apply(e, line);
    return e;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static LoopbackServer server;
    static const bool timeouts = (SetOnlineTimeouts({5, 5}), true);
    (void)timeouts;
    if (size < 1)
        return 0;
    static const size_t kPieces[] = {1, 2, 3, 7, 64, 1000, 4096, 1 << 20};
    Reply reply;
    // The mask keeps the index within the eight sizes: a first byte of 0x83 gives piece 7 and a
    // dropped connection.
    reply.piece = kPieces[data[0] & 7];
    reply.dropHalfway = (data[0] & 0x80) != 0;
    reply.body.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    server.Set(reply);

    ServerUrlList list;
    list.SetConfigUrl("http://127.0.0.1:" + std::to_string(server.Port()) + "/Ostrel/Ostrel_EU_ENG.txt");
    const bool loaded = list.Load();

    const std::string_view arrived =
        std::string_view(reply.body).substr(0, reply.dropHalfway ? reply.body.size() / 2 : reply.body.size());
    // Half of an empty body is still all of it, so the drop bit changes nothing there; a one-byte
    // body sends 0 bytes and is short.
    const bool whole = !reply.dropHalfway || reply.body.size() / 2 == reply.body.size();
    const Expected e = Read(arrived, whole);
    bool all = whole;
    for (bool s : e.seen)
        all = all && s;
    if (loaded != all || list.IsLoaded() != all)
        std::abort();
    // Compared even when the load failed: full lines before the cut must have been stored, and a
    // key not seen must leave its URL empty.
    if (list.GetSelectSavesUrl() != e.fields[0] || list.GetRegisterUserUrl() != e.fields[1] ||
        list.GetAddRecordUrl() != e.fields[2] || list.GetCompleteRecordUrl() != e.fields[3] ||
        list.GetSaveUrl() != e.fields[4])
        std::abort();
    return 0;
}
