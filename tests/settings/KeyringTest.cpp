// The service password in a real desktop keyring: this binary runs itself on a private session
// bus (dbus-run-session) and starts gnome-keyring on it, unlocked with a test password and with
// its store under this test's own HOME. Without any keyring the plain value must still be read,
// quickly, and the password must never reach an output or a file outside the keyring's store.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <libsecret/secret.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "ConsoleFtpServer.h"
#include "settings/PasswordStore.h"
#include "settings/UserSettings.h"

// The spawn calls below need the environment as an array. StartKeyring passes this one on
// unchanged, so the daemon gets this run's bus address and HOME, while Cli builds an edited copy
// of it.
extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
// main sets this before it runs itself again under dbus-run-session. The second process finds it
// and goes on to the tests, where it would otherwise start yet another bus session without end.
constexpr const char* kPrivateBusMark = "PENDREL_TEST_ON_PRIVATE_BUS";
// Reaches StartKeyring through the environment when main could not run dbus-run-session; its text
// then becomes the skip message of the keyring tests.
constexpr const char* kNoBusReason = "PENDREL_TEST_NO_BUS_REASON";
// Must stay the same for every start of the daemon in a run: the locked-keyring test stops the
// daemon and expects the next one to open the same store with it.
constexpr const char* kUnlockPassword = "test-keyring-unlock";

// An unset variable reads as an empty string, so callers cannot tell unset from empty, and
// getenv's null never reaches the std::string constructor.
std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// A file that cannot be opened gives an empty string, the same as an empty file. Binary mode keeps
// the bytes as they are on disk, which the searches for a password rely on.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Gives each settings file of this process its own name: keyring1.conf, keyring2.conf and so on.
int fileCount = 0;

// Callers pass just the "Key=value" lines, as the section header is added here. The temporary
// stream is destroyed at the end of its statement, so the file is flushed and closed before a
// reader gets its path.
std::string WriteSettings(const std::string& body) {
    fs::path path = fs::path(Env("TMPDIR")) / ("keyring" + std::to_string(++fileCount) + ".conf");
    std::ofstream(path) << "[General]\n" << body;
    return path.string();
}

// The gnome-keyring daemon of this run, or why there is none.
struct Keyring {
    // -1 means there is no child to stop. StopKeyring checks for a value above 0 first, because
    // kill with -1 would signal every process this user may signal.
    pid_t pid = -1;
    // Empty means the keyring can be used. Any text is the reason for a skip, so every failing way
    // out of StartKeyring has to fill it.
    std::string unavailable;
};

// One record for the process, shared by the environment that starts and stops the daemon, the skip
// macro and the tests that work with or without a keyring.
Keyring& TheKeyring() {
    static Keyring keyring;
    return keyring;
}

// Asks the bus daemon, not the secret service itself: NameHasOwner reports the present owner
// without starting a service for the name. No bus, an error or no reply within 2 s all count as
// "not there".
bool SecretServiceOnBus() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus)
        return false;
    // GLib's session connection ends the whole process by default when the bus closes it. Switched
    // off, a lost bus leaves the test binary running.
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    // GLib checks the reply against "(b)", so a reply that is not null can be unpacked as one
    // boolean. The call also takes over the floating argument tuple, which is why that is not
    // released here.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
        nullptr);
    gboolean owned = FALSE;
    if (reply) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    // g_bus_get_sync hands out a shared connection, so this gives back one reference and does not
    // close it for other users in the process.
    g_object_unref(bus);
    return owned;
}

// Starts gnome-keyring on this run's bus, unlocking (or creating) the login keyring under this
// test's XDG_DATA_HOME with the test password; says in `unavailable` why it could not.
void StartKeyring() {
    Keyring& keyring = TheKeyring();
    // StartKeyring runs a second time in the locked-keyring test, and a reason left from before
    // would make a good start look failed.
    keyring.unavailable.clear();
    if (!Env(kNoBusReason).empty()) {
        keyring.unavailable = Env(kNoBusReason);
        return;
    }
    // gnome-keyring puts its control socket here and wants it private.
    chmod(Env("XDG_RUNTIME_DIR").c_str(), 0700);
    const std::string log = Env("TMPDIR") + "/gnome-keyring.log";
    int input[2];
    if (pipe(input) != 0) {
        keyring.unavailable = "no pipe";
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the child in this order. Its copy of the write end has to be closed, or
    // the child would itself keep the pipe open and never see the end of the password. Standard
    // error is copied from descriptor 1, so that step must follow the opening of the log.
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_addclose(&actions, input[1]);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // With --foreground the daemon stays the direct child, so the pid from the spawn is the one to
    // wait for and to signal. With --unlock it takes the keyring password from standard input.
    char* argv[] = {const_cast<char*>("gnome-keyring-daemon"), const_cast<char*>("--foreground"),
                    const_cast<char*>("--unlock"), const_cast<char*>("--components=secrets"), nullptr};
    const int spawned = posix_spawnp(&keyring.pid, "gnome-keyring-daemon", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    // posix_spawnp returns the error number instead of setting errno, so strerror is given that
    // value. The pid is not specified after a failure and is put back to -1.
    if (spawned != 0) {
        close(input[1]);
        keyring.pid = -1;
        keyring.unavailable = std::string("gnome-keyring-daemon cannot be started: ") + std::strerror(spawned);
        return;
    }
    // No line end is sent, since it could be taken as part of the password. Closing the pipe marks
    // where the password ends.
    [[maybe_unused]] ssize_t written = write(input[1], kUnlockPassword, std::strlen(kUnlockPassword));
    close(input[1]);
    // Waits until the name appears on the bus, the daemon ends, or 10 s pass. A daemon that ended
    // is reaped here and its pid dropped, so StopKeyring cannot signal a number the system has
    // given to another process. After a timeout the pid is kept, so that StopKeyring still ends
    // the daemon.
    for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
        if (SecretServiceOnBus())
            return;
        int status = 0;
        if (waitpid(keyring.pid, &status, WNOHANG) == keyring.pid) {
            keyring.pid = -1;
            keyring.unavailable = "gnome-keyring-daemon ended at once: " + ReadFile(log);
            return;
        }
        std::this_thread::sleep_for(50ms);
    }
    keyring.unavailable = "gnome-keyring-daemon did not offer the Secret Service within 10 s: " + ReadFile(log);
}

// May be called when nothing was started. The blocking waitpid makes sure the old daemon has ended
// before a new one can open the same store.
void StopKeyring() {
    Keyring& keyring = TheKeyring();
    if (keyring.pid > 0) {
        kill(keyring.pid, SIGTERM);
        waitpid(keyring.pid, nullptr, 0);
        keyring.pid = -1;
    }
    // The name goes with the daemon; a look-up before that would reach the old one.
    for (auto until = std::chrono::steady_clock::now() + 5s;
         SecretServiceOnBus() && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(20ms);
}

// GoogleTest calls SetUp before the first test and TearDown after the last, so one daemon serves
// the whole run and the tests share what it holds. That is why they put the keyring into a known
// state first and empty it at the end.
class KeyringEnvironment : public testing::Environment {
public:
    void SetUp() override { StartKeyring(); }
    void TearDown() override { StopKeyring(); }
};

// Has to be a macro: GTEST_SKIP returns from the function it stands in, which must be the test
// body itself. The do-while makes the use with a semicolon one statement.
#define REQUIRE_KEYRING()                                                                                             \
    do {                                                                                                              \
        if (!TheKeyring().unavailable.empty())                                                                        \
            GTEST_SKIP() << "no Secret Service could be started here: " << TheKeyring().unavailable;                  \
    } while (0)

// Created on first use, which comes from a test and so after the daemon was started. Returned as a
// shared pointer so that a password source can hold it as well.
std::shared_ptr<PasswordStore> Store() {
    static std::shared_ptr<PasswordStore> store = CreateUserPasswordStore();
    return store;
}

// Brings the keyring to a known state: it is cleared first, and nullopt leaves it that way.
// ASSERT_TRUE needs a function returning void and ends this one alone, not the calling test.
void PutInKeyring(const std::optional<std::string>& password) {
    PasswordStore::Change cleared = Store()->Clear(10s);
    ASSERT_TRUE(cleared.ok) << cleared.reason;
    if (password) {
        PasswordStore::Change stored = Store()->Store(*password, 10s);
        ASSERT_TRUE(stored.ok) << stored.reason;
    }
}

// Reads from the test process, apart from the tool's own process, so a value found here really
// went through the keyring and not through the tool's memory.
PasswordStore::Lookup KeyringNow() {
    return Store()->Read(5s);
}

// The status stays -1 unless the tool exited by itself, so a failed start, a death by signal and a
// hang all differ from any real exit code.
struct CliRun {
    int status = -1;
    bool hung = false;
    std::string out, err;
};

// Every output the tool gave, for the check that the password never shows.
std::string& AllOutput() {
    static std::string all;
    return all;
}

// pendrel-cli with `input` on a pipe as its standard input (never a file: the password must not
// be written anywhere) and `env` replacing variables of the same name.
CliRun Cli(const std::vector<std::string>& args, const std::string& input = "",
           const std::vector<std::string>& env = {}) {
    // The output names are the same for every run and are truncated each time, so runs must follow
    // one another and never overlap.
    const std::string dir = Env("TMPDIR");
    const std::string outPath = dir + "/cli.out", errPath = dir + "/cli.err";
    std::vector<std::string> environment;
    for (char** at = environ; *at; ++at) {
        std::string entry = *at;
        bool replaced = false;
        // Compares the names up to and including "=". For "DISPLAY=" that is 8 characters:
        // "DISPLAY=:0" matches, while "WAYLAND_DISPLAY=..." starts with "WAYLAND_" and is kept.
        for (const std::string& e : env)
            replaced |= entry.compare(0, e.find('=') + 1, e, 0, e.find('=') + 1) == 0;
        if (!replaced)
            environment.push_back(entry);
    }
    // An entry that ends in "=" removes the variable: the loop above dropped the inherited one and
    // nothing is added here. "DBUS_SESSION_BUS_ADDRESS=" thus gives the tool no such variable, not
    // an empty one. An entry must not be an empty string, as back() needs a character.
    for (const std::string& e : env)
        if (e.back() != '=')
            environment.push_back(e);
    // These pointers lead into the strings of `environment`, so that vector must not change or go
    // away before the spawn. The same holds for `argv` and `all`. Both arrays end with a null
    // pointer, as exec demands.
    std::vector<char*> envp;
    for (std::string& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> all = {PENDREL_CLI};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int stdinPipe[2];
    CliRun run;
    if (pipe(stdinPipe) != 0)
        return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, stdinPipe[0], 0);
    // Without this the tool would hold a write end of its own input and could wait for ever for
    // the end of it.
    posix_spawn_file_actions_addclose(&actions, stdinPipe[1]);
    // Output goes to files and not to pipes because nobody reads while the tool runs; a full pipe
    // would block it and look like a hang.
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, PENDREL_CLI, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(stdinPipe[0]);
    if (spawned == 0) {
        // The whole input fits into the pipe's buffer, the longest here being 257 bytes, so this
        // does not wait for the tool to read. The close then gives the end of input, which the
        // cases with no line end or no input at all depend on.
        [[maybe_unused]] ssize_t written = write(stdinPipe[1], input.data(), input.size());
        close(stdinPipe[1]);
        int status = 0;
        // A guard against a hang, far above the look-up's own limit.
        const auto until = std::chrono::steady_clock::now() + 30s;
        // waitpid has no time limit, hence the polling. After the SIGKILL a blocking wait reaps
        // the child, so no process is left behind.
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) {
                run.hung = true;
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
        run.status = !run.hung && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    } else {
        close(stdinPipe[1]);
    }
    // Read once the child has ended, so the files are complete. The text is also added to
    // AllOutput, which lets a later test search the output of the runs before it.
    run.out = ReadFile(outPath);
    run.err = ReadFile(errPath);
    AllOutput() += run.out + run.err;
    return run;
}

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    // Goes on one character after each hit, so overlapping hits count too: "aa" is found twice in
    // "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A socket that takes connections and never answers: a keyring that hangs.
class SilentBus {
public:
    SilentBus() : path(Env("TMPDIR") + "/silent-bus") {
        // bind fails when the path already exists, for instance as a socket file left by an
        // earlier run.
        unlink(path.c_str());
        fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // At most one byte less than the field is copied, and the structure was zeroed, so the
        // path always ends in a null byte.
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        // accept is never called. The kernel completes connections into the backlog by itself, so
        // a client connects without trouble and then waits for an answer that does not come.
        bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && listen(fd, 8) == 0;
    }
    ~SilentBus() {
        close(fd);
        unlink(path.c_str());
    }
    std::string path;
    int fd = -1;
    bool bound = false;
};
} // namespace

TEST(Keyring, TheKeyringWinsOverThePlainValue) {
    REQUIRE_KEYRING();
    struct Case {
        std::optional<std::string> inKeyring;
        std::string inFile; // settings file lines
        std::string password;
        SettingOrigin origin;
    };
    // The cases pair a keyring value with a plain one, either of which may be missing. "kept-five"
    // stands against a plain value of 256 characters, one over the limit, and still wins. With
    // neither value the password is empty and its origin is Default.
    const Case cases[] = {
        {std::nullopt, "Password=plain-one\n", "plain-one", SettingOrigin::SettingsFile},
        {"kept-two", "Password=plain-two\n", "kept-two", SettingOrigin::ProtectedStore},
        {"kept-three", "Username=sam\n", "kept-three", SettingOrigin::ProtectedStore},
        {std::nullopt, "Username=sam\n", "", SettingOrigin::Default},
        {"kept-five", "Password=" + std::string(256, 'p') + "\n", "kept-five", SettingOrigin::ProtectedStore},
        {"with spaces, commas = and \xC3\xA9", "", "with spaces, commas = and \xC3\xA9", SettingOrigin::ProtectedStore},
    };
    for (const auto& c : cases) {
        PutInKeyring(c.inKeyring);
        UserSettings settings;
        // The source is set before the file is loaded, since the password is decided during the
        // load.
        settings.SetPasswordSource(std::make_shared<ProtectedPasswordSource>(Store()));
        settings.LoadFromFile(WriteSettings(c.inFile));
        EXPECT_EQ(settings.GetPassword(), c.password) << c.inFile;
        EXPECT_EQ(settings.GetOrigin(SettingsKey::Password), c.origin) << c.inFile;
    }
    // The keyring outlives the test, so it is left empty for those that follow.
    PutInKeyring(std::nullopt);
}

TEST(KeyringCli, SetPasswordStoresInTheKeyringAndDropsThePlainValue) {
    REQUIRE_KEYRING();
    PutInKeyring(std::nullopt);
    const std::string file = WriteSettings("Username=sam\nPassword=old-plain\nRegion=2\n");
    CliRun set = Cli({"settings", "set-password", "--file", file}, "first-secret\n");
    EXPECT_EQ(set.status, 0) << set.err;
    EXPECT_TRUE(Has(set.out, "The password is stored in the desktop keyring.")) << set.out;
    EXPECT_TRUE(Has(set.out, "Removed the plain \"Password\" from " + file + ".")) << set.out;
    PasswordStore::Lookup now = KeyringNow();
    EXPECT_EQ(now.status, PasswordStore::Status::Found) << now.reason;
    EXPECT_EQ(now.password, "first-secret");
    const std::string text = ReadFile(file);
    // Looks for the key's name, so this fails even if the line was kept with an empty value. The
    // two checks after it make sure the rewrite kept the other settings.
    EXPECT_FALSE(Has(text, "Password")) << text;
    EXPECT_TRUE(Has(text, "Username=sam")) << text;
    EXPECT_TRUE(Has(text, "Region=2")) << text;

    CliRun show = Cli({"settings", "show", "--file", file});
    EXPECT_EQ(show.status, 0) << show.err;
    // The value itself is never printed, just "(set)" and its origin. The empty error output
    // checked below shows that reading the keyring gave no warning.
    EXPECT_TRUE(Has(show.out, "Password=(set)  [desktop keyring]\n")) << show.out;
    EXPECT_TRUE(Has(show.out, "Username=sam  [settings file]\n")) << show.out;
    EXPECT_EQ(show.err, "");

    // Standard input: the first line, without its line end; a refusal leaves the keyring as it was.
    struct Case {
        std::string input;
        int status;
        std::string stored;
    };
    // The order matters, as each case starts from what the one before it stored. "third" is
    // accepted without a line end and must then survive three refusals: no input, an empty line
    // and 256 characters. 255 characters are accepted, so that is the limit.
    const Case cases[] = {
        {"second secret\r\nignored\n", 0, "second secret"},
        {"third", 0, "third"},
        {"", 1, "third"},
        {"\n", 1, "third"},
        {std::string(256, 'x') + "\n", 1, "third"},
        {std::string(255, 'x') + "\n", 0, std::string(255, 'x')},
    };
    for (const auto& c : cases) {
        CliRun run = Cli({"settings", "set-password", "--file", file}, c.input);
        EXPECT_EQ(run.status, c.status) << c.input << run.err;
        // The first run already took the plain line out of this file, so there is nothing more to
        // remove or to report.
        EXPECT_FALSE(Has(run.out, "Removed")) << run.out;
        EXPECT_EQ(KeyringNow().password, c.stored) << c.input;
        if (c.status != 0) {
            EXPECT_TRUE(Has(run.err, "nothing was changed")) << run.err;
        }
    }
}

TEST(KeyringCli, ClearPasswordRemovesItAndSaysWhenThereWasNone) {
    REQUIRE_KEYRING();
    // The password is set in both places, so the first run has to remove both. The second finds
    // neither and must still exit with 0, as having nothing to clear is no error.
    PutInKeyring("to-be-cleared");
    const std::string file = WriteSettings("Username=sam\nPassword=also-plain\n");
    CliRun first = Cli({"settings", "clear-password", "--file", file});
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_TRUE(Has(first.out, "The password is removed from the desktop keyring.")) << first.out;
    EXPECT_TRUE(Has(first.out, "Removed the plain \"Password\" from " + file)) << first.out;
    EXPECT_EQ(KeyringNow().status, PasswordStore::Status::Absent);

    CliRun second = Cli({"settings", "clear-password", "--file", file});
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_TRUE(Has(second.out, "The desktop keyring held no Pendrel password.")) << second.out;
    EXPECT_FALSE(Has(second.out, "Removed")) << second.out;

    CliRun show = Cli({"settings", "show", "--file", file});
    EXPECT_TRUE(Has(show.out, "Password=(not set)\n")) << show.out;
}

TEST(KeyringCli, WithoutAKeyringThePlainValueIsReadAndNothingHangs) {
    // This test is not skipped without a keyring, since that is the very state it is about. It
    // touches the real one only when there is one.
    const bool keyring = TheKeyring().unavailable.empty();
    // A password in the real keyring proves the runs below did not reach it.
    if (keyring)
        PutInKeyring("in-the-unreachable-keyring");
    SilentBus silent;
    ASSERT_TRUE(silent.bound);
    const std::string file = WriteSettings("Username=sam\nPassword=plain-fallback\n");
    struct Case {
        const char* what;
        std::string bus;
        const char* reason; // as the user is told it, never GLib's own text
    };
    constexpr const char* kNoBus = "(this session has no message bus to reach a keyring through)";
    const Case cases[] = {
        {"no bus at that address", "DBUS_SESSION_BUS_ADDRESS=unix:path=" + Env("TMPDIR") + "/nothing-here", kNoBus},
        {"a bus that never answers", "DBUS_SESSION_BUS_ADDRESS=unix:path=" + silent.path, "(no answer within 2 s)"},
        {"no bus address and no display", "DBUS_SESSION_BUS_ADDRESS=", kNoBus},
    };
    for (const auto& c : cases) {
        // The display variables are removed as well, so that GLib has no display through which it
        // could find or start another session bus. Losing the keyring is a warning and not a
        // failure, so the exit status stays 0.
        CliRun show = Cli({"settings", "show", "--file", file}, "", {c.bus, "DISPLAY=", "WAYLAND_DISPLAY="});
        EXPECT_FALSE(show.hung) << c.what;
        EXPECT_EQ(show.status, 0) << c.what << ": " << show.err;
        EXPECT_TRUE(Has(show.out, "Password=(set)  [settings file")) << c.what << ":\n" << show.out;
        // Exactly one: the warning must not be repeated within a run, however often the password
        // is looked at.
        EXPECT_EQ(Count(show.err, "the desktop keyring could not be read"), 1u) << c.what << ": " << show.err;
        EXPECT_TRUE(Has(show.err, std::string("the desktop keyring could not be read ") + c.reason)) << show.err;
        EXPECT_TRUE(Has(show.err, "the \"Password\" of the settings file is used")) << show.err;
    }
    // Nothing to store it in: refused, and the plain value stays where it was.
    CliRun set = Cli({"settings", "set-password", "--file", file}, "new-secret\n", {cases[0].bus});
    EXPECT_EQ(set.status, 1) << set.out;
    EXPECT_TRUE(Has(set.err, "could not be stored in the desktop keyring")) << set.err;
    EXPECT_TRUE(Has(ReadFile(file), "Password=plain-fallback")) << ReadFile(file);
    if (keyring) {
        // Neither the reads nor the refused set-password above may have changed the real keyring;
        // "new-secret" here would mean that the bus address was not replaced.
        EXPECT_EQ(KeyringNow().password, "in-the-unreachable-keyring");
        PutInKeyring(std::nullopt);
    }
}

TEST(SettingsCli, SetWritesOneValueAndShowSaysWhereEachCameFrom) {
    // The listing below expects "Password=(not set)", so a usable keyring has to be empty first.
    if (TheKeyring().unavailable.empty())
        PutInKeyring(std::nullopt);
    const std::string file = WriteSettings("Region=7\nEmail%20Address=k@example.org\n");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string said; // on stdout for 0, on stderr otherwise
    };
    // Names match in any case and are reported in their proper form, and a region may be given by
    // name: "Japan" becomes 2. Usage errors and bad values exit with 2. A password is refused here
    // and the user is pointed to set-password, which takes it from standard input instead of the
    // command line.
    const Case cases[] = {
        {{"Region", "Japan"}, 0, "Region=2 (Japan) written to " + file},
        {{"friendly username", "Sam Orr"}, 0, "Friendly Username=Sam Orr written to " + file},
        {{"ConfigUrl", "https://svc.example.net/c.txt"}, 0, "ConfigUrl=https://svc.example.net/c.txt written"},
        {{"Password", "hunter2"}, 2, "set-password"},
        {{"Nickname", "x"}, 2, "no setting \"Nickname\""},
        {{"Region", "9"}, 2, "0 (America), 1 (Europe) or 2 (Japan)"},
        {{"Region"}, 2, "wrong arguments"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"settings", "set", "--file", file};
        args.insert(args.end(), c.args.begin(), c.args.end());
        CliRun run = Cli(args);
        EXPECT_EQ(run.status, c.status) << c.args[0] << ": " << run.err;
        EXPECT_TRUE(Has(c.status == 0 ? run.out : run.err, c.said)) << c.args[0] << ": " << run.out << run.err;
    }
    // The refused password must not have reached the file on its way to the refusal.
    EXPECT_FALSE(Has(ReadFile(file), "hunter2"));

    // Appended by hand to get an invalid value into the file: 300 characters are over the limit of
    // 255. The listing then shows the default and says why.
    std::ofstream(file, std::ios::app) << "Username=" << std::string(300, 'u') << "\n";
    CliRun show = Cli({"settings", "show", "--file", file});
    EXPECT_EQ(show.status, 0) << show.err;
    for (const std::string& line : std::vector<std::string>{
             "Settings file: " + file + "\n",
             "Region=2 (Japan)  [settings file]\n",
             "Friendly Username=Sam Orr  [settings file]\n",
             "Email Address=k@example.org  [settings file]\n",
             "Username=  [default; the stored value is not valid]\n",
             "Password=(not set)\n",
             "ConfigUrl=https://svc.example.net/c.txt  [settings file]\n",
             "WebsiteUrl=" + UserSettings::DefaultWebsiteUrl() + "  [default]\n",
             "CardImage=  [default]\n",
         })
        EXPECT_TRUE(Has(show.out, line)) << line << "in:\n" << show.out;

    // Without --file: the user's own settings file, which the program reads at start.
    CliRun own = Cli({"settings", "set", "Region", "america"});
    EXPECT_EQ(own.status, 0) << own.err;
    // The tool and UserSettings::Load must agree on this path: the tool writes "america" here as
    // region 0, and the load below reads it back.
    const std::string userFile = Env("XDG_CONFIG_HOME") + "/Orlin/Pendrel.conf";
    EXPECT_TRUE(Has(own.out, "written to " + userFile)) << own.out;
    UserSettings user;
    user.Load();
    EXPECT_EQ(user.GetRegion(), 0);
}

TEST(KeyringCli, ThePasswordNeverLeavesTheKeyring) {
    REQUIRE_KEYRING();
    // An unusual text, so that a hit in a file or an output cannot be chance.
    const std::string secret = "Zq8-only-in-the-keyring-7Kp";
    const std::string userFile = Env("XDG_CONFIG_HOME") + "/Orlin/Pendrel.conf";
    fs::create_directories(fs::path(userFile).parent_path());
    // Replaces whatever an earlier test left in the user's file, and holds an older plain password
    // that set-password has to deal with.
    std::ofstream(userFile) << "[General]\nUsername=sam\nPassword=an-older-plain-one\n";
    // The runs cover storing the password, showing it, rewriting the settings file while it is in
    // the keyring, and showing another file with the same keyring.
    EXPECT_EQ(Cli({"settings", "set-password"}, secret + "\n").status, 0);
    EXPECT_EQ(Cli({"settings", "show"}).status, 0);
    EXPECT_EQ(Cli({"settings", "set", "Username", "sam2"}).status, 0);
    EXPECT_EQ(Cli({"settings", "show", "--file", WriteSettings("Username=x\n")}).status, 0);
    // An assertion, because the searches below would prove nothing if the secret had never been
    // stored.
    ASSERT_EQ(KeyringNow().password, secret);
    UserSettings settings;
    settings.SetPasswordSource(UserPasswordSource());
    settings.Load();
    EXPECT_EQ(settings.GetPassword(), secret);

    EXPECT_FALSE(Has(AllOutput(), secret));
    const fs::path keyringStore = fs::path(Env("XDG_DATA_HOME")) / "keyrings";
    // Guards the search itself: if the walk never came across the keyring's store, finding no
    // secret there would mean nothing.
    bool storeSeen = false;
    for (const auto& entry : fs::recursive_directory_iterator(Env("HOME"))) {
        if (!entry.is_regular_file())
            continue;
        const bool inStore = entry.path().parent_path() == keyringStore;
        storeSeen |= inStore;
        // The keyring's own files hold it too, but encrypted with the unlock password.
        EXPECT_FALSE(Has(ReadFile(entry.path()), secret)) << entry.path() << (inStore ? " (keyring store)" : "");
    }
    EXPECT_TRUE(storeSeen) << "the keyring kept nothing under " << keyringStore;
    PutInKeyring(std::nullopt);
}

TEST(KeyringCli, ALockedKeyringIsPassedOverWithoutAPrompt) {
    REQUIRE_KEYRING();
    PutInKeyring("behind-the-lock");
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    ASSERT_TRUE(service) << error->message;
    SecretCollection* login =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    ASSERT_TRUE(login) << (error ? error->message : "no default collection");
    // The list borrows `login` and g_list_free frees just the list's nodes, so the collection is
    // released on its own below.
    GList* collections = g_list_append(nullptr, login);
    const int locked = secret_service_lock_sync(service, collections, nullptr, nullptr, &error);
    g_list_free(collections);
    g_object_unref(login);
    g_object_unref(service);
    // Checked after the releases, so that a failure here, which leaves the test, does not skip
    // them. The call returns how many collections were locked, and one was given.
    ASSERT_EQ(locked, 1) << (error ? error->message : "");

    const std::string file = WriteSettings("Password=plain-while-locked\n");
    // Nobody could answer an unlock prompt here, so the tool has to take the locked keyring as
    // unreadable and use the plain value, still with exit status 0.
    CliRun show = Cli({"settings", "show", "--file", file});
    EXPECT_EQ(show.status, 0) << show.err;
    EXPECT_TRUE(Has(show.out, "Password=(set)  [settings file")) << show.out;
    EXPECT_TRUE(Has(show.err, "the desktop keyring could not be read (it is locked)")) << show.err;

    // The login keyring's password unlocks it again, and the password was kept on disk.
    StopKeyring();
    // The restart unlocks with kUnlockPassword. StopKeyring has to come first, as it waits for the
    // old daemon's name to leave the bus; otherwise StartKeyring could take the old daemon for the
    // new one.
    StartKeyring();
    ASSERT_TRUE(TheKeyring().unavailable.empty()) << TheKeyring().unavailable;
    PasswordStore::Lookup after = KeyringNow();
    EXPECT_EQ(after.password, "behind-the-lock") << after.reason;
    PutInKeyring(std::nullopt);
}

// Every file below `folder` that holds `text`.
std::vector<std::string> FilesHolding(const fs::path& folder, const std::string& text) {
    std::vector<std::string> found;
    std::error_code code;
    // The error_code forms keep a folder or file that cannot be examined from throwing out of the
    // test. ReadFile gives an empty text for a file it cannot open, so such a file is never a hit.
    for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, code);
         it != fs::recursive_directory_iterator(); it.increment(code))
        if (it->is_regular_file(code) && Has(ReadFile(it->path()), text))
            found.push_back(it->path().string());
    return found;
}

TEST(KeyringCli, AConsolesPasswordComesFromTheKeyringWhenTheAddressHasNone) {
    REQUIRE_KEYRING();
    const fs::path root = fs::path(Env("TMPDIR")) / "keyring-console";
    // Starts from an empty tree in case an earlier run left one. The title folder 4d530004 created
    // next is what the card listing must show once the password is right.
    fs::remove_all(root);
    fs::create_directories(root / "E/UDATA/4d530004/00112233AABB");
    const std::string password = "Console-Pw-5172";
    ConsoleFtpServer server(root, ConsoleFtpServer::Style::Unix, password);
    if (server.Port() == 0)
        GTEST_SKIP() << "no /usr/bin/python3 with pyftpdlib";
    // The service's password is set too, to show that storing and clearing the console's leaves it
    // alone.
    PutInKeyring("service-secret");
    std::shared_ptr<PasswordStore> console = CreateConsolePasswordStore("127.0.0.1");
    ASSERT_TRUE(console);
    ASSERT_TRUE(console->Clear(10s).ok);
    const std::vector<std::string> list = {"--ftp", server.Url(false), "card", "list", "--tsv"};

    // No password anywhere: the empty one is tried (standard input is no terminal) and refused.
    CliRun refused = Cli(list);
    EXPECT_NE(refused.status, 0) << refused.out;

    struct Case {
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string out;
    };
    // The first case stores the password; the other two are refused with 2 and must not disturb
    // it, which the reads after the loop check. An empty `out` checks nothing, because an empty
    // text is found in any output.
    const Case cases[] = {
        {{"settings", "set-password", "--ftp", "127.0.0.1"}, password + "\n", 0,
         "The console's password is stored in the desktop keyring."},
        {{"settings", "set-password", "--ftp", "a/b"}, password + "\n", 2, ""},
        {{"settings", "show", "--ftp", "127.0.0.1"}, "", 2, ""},
    };
    for (const Case& c : cases) {
        CliRun run = Cli(c.args, c.input);
        EXPECT_EQ(run.status, c.status) << c.args[2] << " " << run.err;
        EXPECT_TRUE(Has(run.out, c.out)) << run.out;
    }
    EXPECT_EQ(console->Read(5s).password, password);
    EXPECT_EQ(KeyringNow().password, "service-secret") << "the service's password is another item";

    CliRun listed = Cli(list);
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_TRUE(Has(listed.out, "4d530004")) << listed.out;
    // The address's own password goes first: a wrong one there is refused though the keyring's is right.
    std::string wrong = server.Url(false);
    // Puts a password into the address: the 5 characters of "xbox@" become "xbox:wrong@". The
    // keyring still holds the right one at this point, so a fallback to it would let the run
    // succeed.
    wrong.replace(wrong.find("xbox@"), 5, "xbox:wrong@");
    EXPECT_NE(Cli({"--ftp", wrong, "card", "list"}).status, 0);

    CliRun cleared = Cli({"settings", "clear-password", "--ftp", "127.0.0.1"});
    EXPECT_EQ(cleared.status, 0) << cleared.err;
    EXPECT_TRUE(Has(cleared.out, "The console's password is removed from the desktop keyring.")) << cleared.out;
    EXPECT_EQ(console->Read(5s).status, PasswordStore::Status::Absent);
    EXPECT_EQ(KeyringNow().password, "service-secret");
    EXPECT_NE(Cli(list).status, 0) << "without the keyring's password the console refuses again";

    EXPECT_FALSE(Has(AllOutput(), password));
    // No file of this test's home holds it (the keyring's own files keep it encrypted).
    EXPECT_EQ(FilesHolding(Env("HOME"), password), std::vector<std::string>{});
    PutInKeyring(std::nullopt);
}

// Runs the whole binary on a private session bus of its own; when that cannot be had, the
// keyring tests say why they are skipped and the others still run.
int main(int argc, char** argv) {
    // The first pass has no mark: it sets one and replaces itself with dbus-run-session, which
    // runs this binary again with a bus address of its own. The second pass goes straight on to
    // the tests.
    if (Env(kPrivateBusMark).empty()) {
        setenv(kPrivateBusMark, "1", 1);
        std::vector<char*> args = {const_cast<char*>("dbus-run-session"), const_cast<char*>("--")};
        // All arguments are passed on, the program's own name included, so options such as a test
        // filter reach the second pass.
        args.insert(args.end(), argv, argv + argc);
        args.push_back(nullptr);
        // Returns only on failure. The process then goes on without a private bus, and the reason
        // is kept in the environment for StartKeyring.
        execvp("dbus-run-session", args.data());
        setenv(kNoBusReason, (std::string("dbus-run-session cannot be run: ") + std::strerror(errno)).c_str(), 1);
    }
    testing::InitGoogleTest(&argc, argv);
    // GoogleTest takes ownership of the object, so it is not deleted here. It has to be registered
    // before RUN_ALL_TESTS.
    testing::AddGlobalTestEnvironment(new KeyringEnvironment);
    return RUN_ALL_TESTS();
}

TEST(SettingsCli, CodePageIsCheckedWrittenAndShown) {
    const std::string file = WriteSettings("Username=sam\n");
    // 65001 is UTF-8, whose characters take up to four bytes, so it is neither a single- nor a
    // double-byte code page. The file must be left without the key.
    CliRun refused = Cli({"settings", "set", "--file", file, "CodePage", "65001"});
    EXPECT_NE(refused.status, 0);
    EXPECT_TRUE(Has(refused.err, "CodePage must be the number of a single- or double-byte Windows code page"))
        << refused.err;
    EXPECT_FALSE(Has(ReadFile(file), "CodePage")) << ReadFile(file);

    CliRun set = Cli({"settings", "set", "--file", file, "codepage", "1251"});
    EXPECT_EQ(set.status, 0) << set.err;
    EXPECT_TRUE(Has(set.out, "CodePage=1251 written to " + file)) << set.out;
    CliRun show = Cli({"settings", "show", "--file", file});
    EXPECT_EQ(show.status, 0) << show.err;
    EXPECT_TRUE(Has(show.out, "CodePage=1251  [settings file]\n")) << show.out;
    EXPECT_TRUE(Has(show.out, "Username=sam  [settings file]\n")) << show.out;
}

TEST(SettingsCli, ScaleIsCheckedWrittenAndShown) {
    const std::string file = WriteSettings("Username=sam\n");
    CliRun show = Cli({"settings", "show", "--file", file});
    EXPECT_TRUE(Has(show.out, "Scale=automatic  [default]\n")) << show.out;
    // One value below the range, one above it, one that is no number and one that is not whole.
    // None may reach the file, which is checked once after the loop.
    for (const char* refusedValue : {"30", "1000", "big", "1.5"}) {
        CliRun refused = Cli({"settings", "set", "--file", file, "Scale", refusedValue});
        EXPECT_EQ(refused.status, 2) << refusedValue;
        EXPECT_TRUE(Has(refused.err, "Scale must be a percent from 50 to 400")) << refused.err;
    }
    EXPECT_FALSE(Has(ReadFile(file), "Scale")) << ReadFile(file);

    CliRun set = Cli({"settings", "set", "--file", file, "scale", "200"});
    EXPECT_EQ(set.status, 0) << set.err;
    EXPECT_TRUE(Has(set.out, "Scale=200% written to " + file)) << set.out;
    show = Cli({"settings", "show", "--file", file});
    // The file keeps the bare number, so the listing shows 200, while the message of the set
    // command adds the percent sign.
    EXPECT_TRUE(Has(show.out, "Scale=200  [settings file]\n")) << show.out;
    // Empty is automatic again.
    EXPECT_EQ(Cli({"settings", "set", "--file", file, "Scale", ""}).status, 0);
    show = Cli({"settings", "show", "--file", file});
    EXPECT_TRUE(Has(show.out, "Scale=automatic  [default]\n")) << show.out;
}

TEST(SettingsCli, ControlBytesInAValueArePrintedEscaped) {
    const std::string file = WriteSettings("Username=sam\n");
    // The escape byte and the tab are real control characters here; the expected output has a
    // backslash and letters instead. Printed raw, the sequence would act on the user's terminal.
    CliRun set = Cli({"settings", "set", "--file", file, "Friendly Username", "Sam\x1b[2J\tOrr"});
    EXPECT_EQ(set.status, 0) << set.err;
    EXPECT_TRUE(Has(set.out, "Friendly Username=Sam\\x1b[2J\\tOrr written to ")) << set.out;
    CliRun show = Cli({"settings", "show", "--file", file});
    EXPECT_EQ(show.status, 0) << show.err;
    EXPECT_TRUE(Has(show.out, "Friendly Username=Sam\\x1b[2J\\tOrr  [settings file]\n")) << show.out;
    // Both paths are checked: echoing a value just given and showing one read back from the file.
    // Line feeds are left out of the search, since the output's own lines end with them.
    for (const CliRun* run : {&set, &show})
        EXPECT_EQ(run->out.find_first_of("\x1b\t"), std::string::npos) << run->out;
}
