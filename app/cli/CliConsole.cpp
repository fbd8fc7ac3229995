/*
 * Puts the console's message handling, text escaping, password-free settings load and
 * temporary-file cleanup in one place. Questions go through the handler that CliConsoleMessages
 * builds, and MayWriteOutput reuses it once its lock check has passed. The text functions share
 * Escape, and CliUnescape reverses the TSV form. Cleanup rests on static buffers that
 * CliSetUpTemporaryFiles and CliSetPartialOutput fill ahead of time, because the signal handler
 * may only read memory that is already complete.
 */
#include "app/cli/CliConsole.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "settings/UserSettings.h"

// The handler keeps its own copy of the answer, so it can outlive this call. A plain Ok message is
// printed and acknowledged whatever the answer is; only questions reach the rest.
MessageHandler CliConsoleMessages(CliAnswer answer) {
    return [answer](const std::string& text, MessageButtons buttons) {
        if (buttons == MessageButtons::Ok) {
            std::fprintf(stderr, "pendrel-cli: %s\n", CliLines(text).c_str());
            return MessageAnswer::Ok;
        }
        // A question without Yes and No buttons is taken as Ok/Cancel, so a refusal comes back in
        // the vocabulary the caller asked with.
        const MessageAnswer no = buttons == MessageButtons::YesNo ? MessageAnswer::No : MessageAnswer::Cancel;
        const MessageAnswer yes = buttons == MessageButtons::YesNo ? MessageAnswer::Yes : MessageAnswer::Ok;
        if (answer == CliAnswer::Yes)
            return yes;
        if (answer == CliAnswer::No) {
            std::fprintf(stderr, "pendrel-cli: %s (answered no)\n", CliLines(text).c_str());
            return no;
        }
        // Without a terminal nothing is read from stdin, so piped data is never taken for an
        // answer.
        if (!::isatty(STDIN_FILENO)) {
            std::fprintf(stderr, "pendrel-cli: %s (not confirmed; pass --yes)\n", CliLines(text).c_str());
            return no;
        }
        std::fprintf(stderr, "%s [y/N] ", CliLines(text).c_str());
        std::string line;
        // At end of input the line stays empty, which counts as no, as does anything but y, Y or
        // yes.
        std::getline(std::cin, line);
        return (line == "y" || line == "Y" || line == "yes") ? yes : no;
    };
}

namespace {
// Whether another open of the file holds a lock on it, of any of the three kinds.
bool LockedByAnother(const std::string& path) {
    // O_NONBLOCK keeps the open from waiting when the path is a FIFO without a writer. A file that
    // cannot be opened is reported as not locked.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    // A write lock over the whole file conflicts with every OFD or POSIX lock another holds.
    struct flock probe {};
    // The zeroed fields matter: length 0 reaches to the end of the file, and the OFD commands
    // require a process id of 0. The kernel changes the type to F_UNLCK when nothing conflicts.
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    bool held = ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    // flock locks are separate from fcntl locks on a local Linux file system, so they need a
    // second probe. LOCK_NB makes it fail at once instead of waiting.
    if (!held && ::flock(fd, LOCK_EX | LOCK_NB) != 0)
        held = errno == EWOULDBLOCK;
    ::close(fd);  // lets go of our own flock too
    return held;
}
} // namespace

bool MayWriteOutput(const std::string& path, CliAnswer answer, std::string& error) {
    error.clear();
    struct stat st {};
    // lstat does not follow links, so a symbolic link whose target is gone still counts as
    // existing and is asked about.
    if (::lstat(path.c_str(), &st) != 0)
        return true;
    // This comes before the question, so even --yes does not replace a locked file.
    if (LockedByAnother(path)) {
        error = path + " is in use by another program: it is not replaced";
        return false;
    }
    return CliConsoleMessages(answer)(path + " exists. Replace it?", MessageButtons::YesNo) == MessageAnswer::Yes;
}

namespace {
// The length of the UTF-8 sequence at `at`, 0 when the bytes there are not one.
size_t Utf8Length(std::string_view text, size_t at) {
    const auto c = static_cast<unsigned char>(text[at]);
    // The lead byte gives the length: 0xC3 means 2, 0xE2 means 3. 0xC0 and 0xC1 could only start
    // overlong forms, and bytes above 0xF4 lie beyond Unicode, so they give 0.
    const size_t length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (length == 0 || at + length > text.size())
        return 0;
    for (size_t i = 1; i < length; ++i)
        if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80)
            return 0;
    return length;
}

std::string Escape(std::string_view text, bool doubleBackslash) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    // Writes one byte as four characters: 0x1B has the halves 1 and 11 and becomes \x1b.
    auto hex = [&](unsigned char c) {
        out += "\\x";
        out += digits[c >> 4];
        out += digits[c & 15];
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\\' && doubleBackslash) {
            out += "\\\\";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            hex(c);
        } else if (c < 0x80) {
            out += char(c);
        } else if (const size_t length = Utf8Length(text, i);
                   length == 0 || (c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F)) {
            // A byte outside UTF-8 (an 8-bit terminal takes 0x9B for CSI), or U+0080 to U+009F.
            hex(c);
        } else {
            // A valid sequence is copied whole; the loop's own increment covers its last byte. A
            // C1 control such as C2 9B takes the branch above instead, and its second byte, being
            // no lead byte, is escaped on the next pass: \xc2\x9b.
            out.append(text.substr(i, length));
            i += length - 1;
        }
    }
    return out;
}
} // namespace

std::string CliText(std::string_view text) {
    return Escape(text, false);
}

std::string CliLines(std::string_view text) {
    std::string out;
    for (;;) {
        const size_t end = text.find("\r\n");
        // Only a CR LF pair ends a line. A lone line feed inside the text is still escaped, so
        // "a\r\nb\nc" gives two lines, the second showing b\nc with a visible backslash.
        out += Escape(text.substr(0, end), false);
        if (end == std::string_view::npos)
            return out;
        out += '\n';
        text.remove_prefix(end + 2);
    }
}

std::string CliTsvField(std::string_view text) {
    return Escape(text, true);
}

std::string CliUnescape(std::string_view text) {
    auto hexValue = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A backslash at the very end sees a zero here and is kept as it stands.
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        if (text[i] != '\\' || !next) {
            out += text[i];
        } else if (next == '\\' || next == 't' || next == 'n' || next == 'r') {
            out += next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : '\\';
            // Skipping the second character keeps a doubled backslash followed by t from being
            // read as a tab: it gives one backslash and then t.
            ++i;
        } else if (next == 'x' && i + 3 < text.size() && hexValue(text[i + 2]) >= 0 && hexValue(text[i + 3]) >= 0) {
            out += char(hexValue(text[i + 2]) * 16 + hexValue(text[i + 3]));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

namespace {
class NoPasswordSource : public PasswordSource {
public:
    std::optional<std::string> ReadPassword(const std::string&, const std::optional<std::string>&) const override {
        return std::nullopt;
    }
};
} // namespace

void CliLoadSettingsWithoutPassword() {
    UserSettings& settings = UserSettings::Instance();
    // The source must be in place before Load, so that a password lookup during loading gets
    // nothing instead of the protected store.
    settings.SetPasswordSource(std::make_shared<NoPasswordSource>());
    settings.Load();
}

namespace {
// Read by the signal handler: fixed buffers, no allocation.
char temporaryFolder[4096];
char partialOutput[4096];
// The flag tells the handler whether partialOutput holds a complete path; sig_atomic_t makes each
// read and write of it whole.
volatile std::sig_atomic_t partialSet = 0;

// Async-signal-safe: raw getdents64, unlinkat and rmdir.
void RemoveTemporaryFolder() {
    if (!temporaryFolder[0])
        return;
    const int fd = ::open(temporaryFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        alignas(8) char buffer[8192];
        for (;;) {
            const long n = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            for (long at = 0; at < n;) {
                // Follows the kernel's linux_dirent64 layout. The name runs on past its one
                // declared char to a zero byte, so the record length, not sizeof, leads to the
                // next entry.
                struct Entry {
                    uint64_t inode;
                    int64_t offset;
                    unsigned short length;
                    unsigned char type;
                    char name[1];
                };
                const auto* e = reinterpret_cast<const Entry*>(buffer + at);
                if (std::strcmp(e->name, ".") != 0 && std::strcmp(e->name, "..") != 0)
                    ::unlinkat(fd, e->name, 0);
                at += e->length;
            }
        }
        ::close(fd);
    }
    ::rmdir(temporaryFolder);
}

extern "C" void RemoveTemporariesAndDie(int signalNumber) {
    if (partialSet)
        ::unlink(partialOutput);
    RemoveTemporaryFolder();
    // The signal is blocked while its handler runs, so the raised one arrives on return and ends
    // the process by default action. The parent then sees a death by signal, not a normal exit.
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

void RemoveTemporariesAtExit() {
    RemoveTemporaryFolder();
    // An empty path turns a later call, from a signal during exit, into a no-op.
    temporaryFolder[0] = '\0';
}
} // namespace

void CliSetUpTemporaryFiles() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/pendrel-cli.XXXXXX";
    // The length is tested first, so no folder is made whose path would not fit the buffer.
    // mkdtemp replaces the X's in place.
    if (pattern.size() >= sizeof temporaryFolder || !::mkdtemp(pattern.data()))
        return; // the files then go where they always went
    // The path is stored before the exit hook and signal handlers are installed, so they find it
    // complete.
    std::memcpy(temporaryFolder, pattern.c_str(), pattern.size() + 1);
    ::setenv("TMPDIR", temporaryFolder, 1);
    std::atexit(RemoveTemporariesAtExit);
    struct sigaction action {};
    action.sa_handler = RemoveTemporariesAndDie;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGINT, SIGTERM})
        ::sigaction(s, &action, nullptr);
}

void CliSetPartialOutput(const std::string& path) {
    // Cleared before the copy and set after it, so a signal in between never unlinks a
    // half-written path.
    partialSet = 0;
    if (path.empty() || path.size() >= sizeof partialOutput)
        return;
    std::memcpy(partialOutput, path.c_str(), path.size() + 1);
    partialSet = 1;
}
