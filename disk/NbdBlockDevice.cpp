#include "disk/NbdBlockDevice.h"

#include <fcntl.h>
#include <libnbd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

extern char** environ;

namespace {
// As execvp looks for it; empty when it is not there.
std::string OnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string rest = path ? path : "/usr/bin:/bin";
    for (size_t start = 0; start <= rest.size();) {
        const size_t end = std::min(rest.find(':', start), rest.size());
        const std::string folder = end > start ? rest.substr(start, end - start) : ".";
        if (::access((folder + "/" + program).c_str(), X_OK) == 0)
            return folder + "/" + program;
        start = end + 1;
    }
    return {};
}

// Writes `value` in decimal into `out` (at least 21 bytes) with nothing but stores: it runs in
// the child between fork and exec.
void WriteDecimal(char* out, long value) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value > 0);
    while (n > 0)
        *out++ = digits[--n];
    *out = '\0';
}

// qemu-nbd listening on a socket of its own, started as systemd starts a socket-activated server
// (the listening socket as descriptor 3, LISTEN_FDS and LISTEN_PID). The socket has an abstract
// name the kernel picks, so nothing is left in the file system if we die. The server is told to
// end (SIGTERM: it writes out what it holds) when the thread that started it goes, so that a
// crash of ours never leaves it holding QEMU's image lock.
struct Server {
    pid_t pid = -1;
    int connection = -1;  // ours, connected to the server's socket
};

constexpr size_t kPidDigits = 24;

bool StartServer(const std::string& program, std::vector<std::string> words, Server& server, std::string& error) {
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socklen_t length = sizeof address;
    // Binding with no name at all asks for a fresh abstract one.
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(sa_family_t)) != 0 ||
        ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        error = std::string("cannot make qemu-nbd's socket: ") + std::strerror(errno);
        if (listener >= 0)
            ::close(listener);
        return false;
    }
    // Everything the child needs is built before the fork: after it, only async-signal-safe calls.
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, "LISTEN_", 7) != 0)
            env.emplace_back(*e);
    env.emplace_back("LISTEN_FDS=1");
    env.emplace_back("LISTEN_PID=" + std::string(kPidDigits, '0'));
    std::vector<char*> envp, argv;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    char* const pidDigits = env.back().data() + std::strlen("LISTEN_PID=");
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(listener);
        error = std::string("cannot start qemu-nbd: ") + std::strerror(errno);
        return false;
    }
    if (pid == 0) {
        // A parent that died before this line would never send the signal: then go now.
        if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent)
            ::_exit(127);
        if (listener == 3) {
            ::fcntl(3, F_SETFD, 0);
        } else if (::dup2(listener, 3) != 3) {
            ::_exit(127);
        }
        WriteDecimal(pidDigits, long(::getpid()));
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(listener);
    server.pid = pid;
    server.connection = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (server.connection < 0 || ::connect(server.connection, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        error = std::string("cannot reach qemu-nbd: ") + std::strerror(errno);
        return false;
    }
    return true;
}

// Tells the server to end, when it has not been handed its connection, and waits for it.
void EndServer(Server& server) {
    if (server.connection >= 0)
        ::close(server.connection);
    server.connection = -1;
    if (server.pid <= 0)
        return;
    ::kill(server.pid, SIGTERM);
    int status = 0;
    while (::waitpid(server.pid, &status, 0) < 0 && errno == EINTR) {
    }
    server.pid = -1;
}
} // namespace

bool ImageHeldByAnother(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // A write lock over the whole file conflicts with every lock another description holds.
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0;
    // Length 0 means up to the end of the file, however long it is.
    probe.l_len = 0;
    // The query takes no lock itself. Without a conflict the kernel sets l_type to F_UNLCK; a
    // query that fails counts as not held.
    const bool held = ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    ::close(fd);
    return held;
}

std::unique_ptr<NbdBlockDevice> NbdBlockDevice::Serve(const std::string& path, const std::string& format,
                                                      bool readOnly, std::string& error, uint32_t blockSize) {
    const std::string inUse = path + " is in use by another program";
    if (::access(path.c_str(), R_OK) != 0) {
        error = "cannot open hard-disk image " + path;
        return nullptr;
    }
    const std::string program = OnPath("qemu-nbd");
    if (program.empty()) {
        error = "cannot open " + path + ": qemu-nbd is not installed (Debian's qemu-utils)";
        return nullptr;
    }
    // A writer needs the image alone; asking first spares the user qemu-nbd's own complaint.
    if (!readOnly && ImageHeldByAnother(path)) {
        error = inUse;
        return nullptr;
    }
    nbd_handle* nbd = nbd_create();
    if (!nbd) {
        error = std::string("cannot start qemu-nbd: ") + nbd_get_error();
        return nullptr;
    }
    std::vector<std::string> words{"qemu-nbd", "--format=" + format, "--cache=writeback"};
    if (readOnly)
        words.push_back("--read-only");
    words.push_back("--");
    words.push_back(path);
    Server server;
    if (!StartServer(program, std::move(words), server, error)) {
        EndServer(server);
        nbd_close(nbd);
        return nullptr;
    }
    // libnbd owns the connection from here on, whatever the outcome.
    const int connected = nbd_connect_socket(nbd, server.connection);
    server.connection = -1;
    const std::string why = connected != 0 && nbd_get_error() ? nbd_get_error() : "";
    if (connected != 0) {
        nbd_close(nbd);
        EndServer(server);
        // qemu-nbd stops at once when QEMU's lock is taken; a reader learns it only now.
        error = ImageHeldByAnother(path) ? inUse : "qemu-nbd cannot serve " + path + (why.empty() ? "" : ": " + why);
        return nullptr;
    }
    const pid_t pid = server.pid;
    const bool writable = nbd_is_read_only(nbd) == 0;
    return std::unique_ptr<NbdBlockDevice>(new NbdBlockDevice(nbd, pid, writable, blockSize));
}

NbdBlockDevice::NbdBlockDevice(nbd_handle* nbd, pid_t server, bool writable, uint32_t blockSize)
    : StoredBlockDevice(blockSize), nbd_(nbd), server_(server), writable_(writable) {}

NbdBlockDevice::~NbdBlockDevice() {
    Close();
    // Ends the connection; qemu-nbd then writes out what it holds and exits.
    nbd_shutdown(nbd_, 0);
    nbd_close(nbd_);
    int status = 0;
    while (server_ > 0 && ::waitpid(server_, &status, 0) < 0 && errno == EINTR) {
    }
}

int NbdBlockDevice::Close() {
    if (written_ && nbd_can_flush(nbd_) == 1)
        nbd_flush(nbd_, 0);
    written_ = false;
    return StoredBlockDevice::Close();
}

uint64_t NbdBlockDevice::StoreBytes() {
    // libnbd reports failure as -1, which must not turn into a huge unsigned size.
    const int64_t size = nbd_get_size(nbd_);
    return size > 0 ? uint64_t(size) : 0;
}

bool NbdBlockDevice::ReadBytes(uint64_t offset, std::span<uint8_t> out) {
    return nbd_pread(nbd_, out.data(), out.size(), offset, 0) == 0;
}

bool NbdBlockDevice::WriteBytes(uint64_t offset, std::span<const uint8_t> in) {
    if (!writable_)
        return false;
    // Set before the write, because a write that fails may still have changed part of the image.
    written_ = true;
    return nbd_pwrite(nbd_, in.data(), in.size(), offset, 0) == 0;
}
