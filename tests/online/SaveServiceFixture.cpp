/*
 * Starts a Python save service as a child process, learns its ports from the first line it prints,
 * and then talks to it over HTTP. The constructor writes the records to a file, spawns the script
 * with pipes on stdin and stdout and a file on stderr, and blocks until the ready line arrives or
 * the wait ends. Control, Count and Last are built on Get and interpret its text answer, so they
 * need the HTTP port the constructor read. The destructor ends the child and reaps it.
 */
#include "SaveServiceFixture.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace {
// libcurl passes 1 as the second argument, so the third alone is the byte count. Returning a
// different number would make curl abort the transfer.
size_t Collect(char* data, size_t, size_t size, void* user) {
    static_cast<std::string*>(user)->append(data, size);
    return size;
}
} // namespace

// Works byte by byte, so a UTF-8 character becomes several escapes: "a b" gives "a%20b" and "é"
// gives "%c3%a9". The loop variable is unsigned so that c >> 4 stays within 0 to 15 for bytes
// above 0x7F.
std::string UrlValue(const std::string& text) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            out.push_back(char(c));
        } else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        }
    }
    return out;
}

// An early return leaves pid_ at -1 and the ports at 0, which Running() reports as false; the
// constructor throws nothing of its own.
SaveService::SaveService(const std::string& root, const std::string& fixtureJson, bool tls) : root_(root) {
    const std::string key = root + "/tls-key.pem";
    if (tls) {
        const std::string make = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                                 "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
                                 key + "' -out '" + CertificatePath() + "' >/dev/null 2>&1";
        if (std::system(make.c_str()) != 0)
            return;
    }
    const std::string fixturePath = root + "/fixture.json";
    // The temporary stream is destroyed at the end of this statement, so the file is complete
    // before the child is spawned.
    std::ofstream(fixturePath) << fixtureJson;
    outputPath_ = root + "/service-output.txt";
    const std::string script = std::string(PENDREL_SOURCE_DIR) + "/tests/online/save_service.py";

    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, outputPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string python = "/usr/bin/python3";
    std::string rootArg = root;
    const std::string cert = CertificatePath();
    std::vector<const char*> argv = {python.c_str(), script.c_str(), "--root", rootArg.c_str(), "--fixture",
                                     fixturePath.c_str()};
    if (tls)
        argv.insert(argv.end(), {"--tls", cert.c_str(), key.c_str()});
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, python.c_str(), &actions, nullptr, const_cast<char**>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The child's ends must be closed here: with out[1] still open in this process, the read below
    // would not see end of file when the child exits early.
    close(in[0]);
    close(out[1]);
    // Kept open until the destructor, so the child's stdin does not reach end of file while this
    // object lives.
    stdinFd_ = in[1];
    if (spawned != 0) {
        pid_ = -1;
        close(out[0]);
        return;
    }
    // Wait (at most 20 s) for "READY <http> <ftp>".
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The line may come in pieces, so they are collected until a newline. Polling in slices of 200
    // ms lets the deadline be checked even when the child prints nothing.
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
        if (poll(&p, 1, 200) > 0) {
            char buffer[256];
            const ssize_t n = read(out[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            line.append(buffer, size_t(n));
        }
    }
    close(out[0]);
    // "READY 8080 2121" fills the first two ports and leaves httpsPort_ at 0; a missing or cut
    // line leaves the unread ports at 0 too.
    std::sscanf(line.c_str(), "READY %d %d %d", &httpPort_, &ftpPort_, &httpsPort_);
}

SaveService::~SaveService() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        // Waiting reaps the child, so no zombie remains and its ports are released before the next
        // service starts.
        waitpid(pid_, &status, 0);
    }
    if (stdinFd_ >= 0)
        close(stdinFd_);
}

std::string SaveService::BaseUrl() const {
    return "http://127.0.0.1:" + std::to_string(httpPort_);
}

std::string SaveService::ConfigUrl() const {
    return BaseUrl() + "/Ostrel/Ostrel_EU_ENG.txt";
}

std::string SaveService::Get(const std::string& pathAndQuery) const {
    std::string body;
    CURL* c = curl_easy_init();
    const std::string url = BaseUrl() + pathAndQuery;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 10L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    // A transfer that breaks off may already have delivered part of the body, which is dropped
    // here. An HTTP error status is no failure to curl, so the text of such a page is returned.
    if (curl_easy_perform(c) != CURLE_OK)
        body.clear();
    curl_easy_cleanup(c);
    return body;
}

bool SaveService::Control(const std::string& what) const {
    return Get("/control/" + what).rfind("OK", 0) == 0;
}

int SaveService::Count(const std::string& name) const {
    std::istringstream stats(Get("/stats"));
    std::string line;
    // The "=" is part of the match so that a longer name with the same beginning does not count.
    // "config=2" gives 2 for "config"; an unknown name or a failed request gives 0.
    while (std::getline(stats, line))
        if (line.rfind(name + "=", 0) == 0)
            return std::atoi(line.c_str() + name.size() + 1);
    return 0;
}

std::string SaveService::Last(const std::string& name) const {
    return Get("/last?path=" + name);
}

std::string SaveService::Output() const {
    std::ifstream in(outputPath_, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}
