// pendrel-cli online against the test save service, and no secret in anything it or the
// service prints.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <fstream>
#include <sstream>

#include "../archive/ArchiveFixtures.h"
#include "OnlineWorld.h"
#include "resources/ValueEncoding.h"

// Runs the command-line tool as a child process against a local service and compares its exit
// status, standard output, standard error and the files it leaves. A test builds an OnlineWorld,
// writes the settings file, then either calls Cli or, to act while the tool is still running,
// pairs StartCli with WaitCli. WaitCli adds the text of each finished run to one buffer shared by
// the whole test binary, which the secret check later searches. The settings folder is shared as
// well, so a test has to write its own settings before its first run.
extern char** environ;

namespace {

// The status stays -1 when the tool could not be started and also when a signal ended it, so
// comparing it with an exit code fails in both cases.
struct CliRun {
    int status = -1;
    std::string out;
    std::string err;
};

// The tool's own settings folder (XDG_CONFIG_HOME of every run), never the user's.
const std::string& ConfigHome() {
    // Created on first use and then kept for the life of the test binary. Settings written by one
    // test are therefore still there when the next one starts.
    static const std::string home = FreshFolder("cli-config");
    return home;
}

// Every output the tool gave in this test binary, for the secret check.
std::string& AllOutput() {
    // WaitCli appends here and nothing clears it. A search sees the runs that have finished so far
    // in this process, so a test run by itself covers just its own output.
    static std::string all;
    return all;
}

// A run of the tool that has started; Wait gives its outputs.
struct CliProcess {
    // Stays -1 if the tool could not be started; WaitCli then skips the wait, and a caller must
    // check it before sending a signal.
    pid_t pid = -1;
    std::string outPath, errPath;
};

// Starts the tool and returns at once. The caller's arguments come after the built-in "online
// --timeout 2", so a test that needs a longer limit passes a further --timeout of its own. Entries
// in extraEnv have the form NAME=value and take the place of inherited ones.
CliProcess StartCli(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {}) {
    CliProcess p;
    const std::string dir = FreshFolder("cli-run");
    p.outPath = dir + "/out";
    p.errPath = dir + "/err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is empty, so a tool that tried to read from it would get end of file instead
    // of waiting for the terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Both outputs go to files, not pipes. A child that prints a lot can't block on a full pipe
    // while the test sits in waitpid.
    posix_spawn_file_actions_addopen(&actions, 1, p.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, p.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> all = {PENDREL_CLI, "online", "--timeout", "2"};
    all.insert(all.end(), args.begin(), args.end());
    // posix_spawn wants mutable, null-terminated pointer arrays. The pointers lead into the
    // strings of `all`, so that vector must not change from here until the spawn.
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = {"XDG_CONFIG_HOME=" + ConfigHome()};
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    // Compares names up to and including the '='. With "TMPDIR=/x" the first seven characters must
    // match, so an inherited "TMPDIR2=/y" is kept. The lambda refers to env itself and therefore
    // also sees the entries that the loop below adds.
    auto overridden = [&](const std::string& e) {
        for (const std::string& mine : env)
            if (e.compare(0, mine.find('=') + 1, mine, 0, mine.find('=') + 1) == 0)
                return true;
        return false;
    };
    // The test's entries are already in place, and inherited ones with the same name are left out.
    // Otherwise the child would get two values for one name, and which of them counts would depend
    // on how it looks them up.
    for (char** e = environ; *e; ++e)
        if (!overridden(*e))
            env.push_back(*e);
    // Pointers are taken once env is complete, because a push_back can move the strings and leave
    // earlier pointers dangling.
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    // posix_spawn reports failure through its return value, and the pid is then unspecified, so it
    // is set back to -1 for WaitCli and the callers.
    if (posix_spawn(&p.pid, PENDREL_CLI, &actions, nullptr, argv.data(), envp.data()) != 0)
        p.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return p;
}

// Blocks until the child has ended, so the output files are complete when they are read. It reaps
// the process and must be called once per started run. `signalled` receives the ending signal, or
// 0 after a normal exit, and is left untouched if nothing was started.
CliRun WaitCli(const CliProcess& p, int* signalled = nullptr) {
    CliRun run;
    if (p.pid > 0) {
        int status = 0;
        waitpid(p.pid, &status, 0);
        // WEXITSTATUS has a meaning only after a normal exit, so a run ended by a signal gives -1
        // here and its signal number below.
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (signalled)
            *signalled = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    run.out = ReadFile(p.outPath);
    run.err = ReadFile(p.errPath);
    // A run that is started but not waited for never gets here, and the secret check would miss
    // its output.
    AllOutput() += run.out + run.err;
    return run;
}

CliRun Cli(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {}) {
    return WaitCli(StartCli(args, extraEnv));
}

// The per-user settings file that the tool reads.
void WriteUserSettings(const std::string& configUrl, const std::string& password = kTestPassword) {
    // ofstream creates the file but not its folders, so they have to exist first.
    std::filesystem::create_directories(ConfigHome() + "/Orlin");
    // The stream is a temporary that is closed at the end of this statement, so the next run finds
    // the complete file. Opening it truncates, so a second call replaces the earlier settings as a
    // whole.
    std::ofstream(ConfigHome() + "/Orlin/Pendrel.conf")
        << "[General]\nUsername=" << kTestUser << "\nPassword=" << password << "\nRegion=1\nConfigUrl=" << configUrl
        << "\n";
}

TEST(OnlineCli, SearchAsTsvAndAsTree) {
    OnlineWorld world;
    // The stored address is a dead end on purpose: the two searches below can succeed only if
    // --config takes precedence over it.
    WriteUserSettings("http://127.0.0.1:1/nothing.txt");
    const CliRun tsv = Cli({"--config", world.Service().ConfigUrl(), "search", "official", "--tsv"});
    EXPECT_EQ(tsv.status, 0) << tsv.err;
    // The columns are game name, game id, save id, rank, save name and blocks. Games are ordered
    // without regard to case: "burnout" stands between "Amped" and "Halo", where byte order would
    // put it last. Within a game the higher rank comes first, and saves 11 and 15, both of rank 2,
    // show that a tie is not settled by name.
    EXPECT_EQ(tsv.out, "Amped\t6\t14\t0\tPark\t0\n"
                       "burnout\t5\t13\t1\tCrash\t0\n"
                       "Halo\t1297285124\t12\t7\tLegendary\t0\n"
                       "Halo\t1297285124\t11\t2\tLevel 5 - part 2\t4\n"
                       "Halo\t1297285124\t15\t2\tAlso 2\t0\n");

    const CliRun tree = Cli({"--config", world.Service().ConfigUrl(), "search", "community"});
    EXPECT_EQ(tree.status, 0) << tree.err;
    // The tree keeps the same rank order, so save 22 with rank 9 precedes save 21 with rank 3.
    EXPECT_EQ(tree.out, "Community Saves\n"
                        "  Jet Set Radio\n"
                        "    Shibuya  [save 22, rank 9, 0 blocks]\n"
                        "    Tokyo  [save 21, rank 3, 0 blocks]\n");

    // Without --config the setting is used, and here it leads nowhere.
    const CliRun failed = Cli({"search", "official"});
    // Status 1 stands for an operation that failed and 2 for arguments the tool does not accept.
    // On failure standard output stays empty, so a script reading it gets no partial list.
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "");

    const CliRun usage = Cli({"search", "everything"});
    EXPECT_EQ(usage.status, 2);
}

// The steps build on each other: the archive downloaded first is the one uploaded later, and the
// secret check comes last so that it covers the output and the FTP logins of the steps before it.
TEST(OnlineCli, DownloadUploadAndNoSecretAnywhere) {
    OnlineWorld world;
    WriteUserSettings(world.Service().ConfigUrl());
    const std::string out = world.Root() + "/got.zip";

    const CliRun download = Cli({"download", "11", out});
    EXPECT_EQ(download.status, 0) << download.err;
    EXPECT_TRUE(ReadFile(out) == SampleArchiveBytes()) << "downloaded archive differs";

    // 2^32 + 11 is not save 11.
    const CliRun wrapped = Cli({"download", "4294967307", world.Root() + "/wrapped.zip"});
    // Cut to 32 bits, 4294967307 - 4294967296 leaves 11, and the run would end with 0 and a file.
    // It has to count as a bad argument instead.
    EXPECT_EQ(wrapped.status, 2);
    EXPECT_FALSE(std::filesystem::exists(world.Root() + "/wrapped.zip"));

    // 999 is a well-formed id that the service does not know, hence status 1 and the service's
    // message, not the status for bad arguments.
    const CliRun missing = Cli({"download", "999", world.Root() + "/none.zip"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("Error finding the record!"), std::string::npos) << missing.err;
    EXPECT_FALSE(std::filesystem::exists(world.Root() + "/none.zip"));

    const CliRun upload = Cli({"upload", out, "--name", "From the shell", "--comments", "via cli"});
    EXPECT_EQ(upload.status, 0) << upload.err;
    EXPECT_NE(upload.err.find("Thank you, your save is now online"), std::string::npos) << upload.err;
    // RANDOM comes from a seeded generator, not the one every run would start with.
    const std::string added = world.Service().Last("add");
    // In C, rand without a seed behaves as after srand(1), so this is the first value an unseeded
    // run would draw. The mask brings it into the range 0 to 32767. Seeding here affects the test
    // process, not the tool.
    std::srand(1);
    const int unseeded = std::rand() & 0x7FFF;
    // RANDOM is the last parameter, so the text from here to the end of the request is the whole
    // pair. The assertion must come first, since substr with npos would throw.
    const size_t random = added.rfind("&RANDOM=");
    ASSERT_NE(random, std::string::npos) << "no RANDOM in the add-record request";
    EXPECT_NE(added.substr(random), "&RANDOM=" + std::to_string(unseeded));
    const CliRun listed = Cli({"search", "community", "--tsv"});
    // The new save is listed with id 1001 and rank 0; the text stops after the name, so the block
    // count is left open.
    EXPECT_NE(listed.out.find("Halo\t1297285124\t1001\t0\tFrom the shell\t"), std::string::npos) << listed.out;

    // An upload the FTP server refuses, and one the service refuses.
    ASSERT_TRUE(world.Service().Control("ftpbad?on=1"));
    const CliRun refusedFtp = Cli({"upload", out, "--name", "n"});
    EXPECT_EQ(refusedFtp.status, 1);
    EXPECT_NE(refusedFtp.err.find("Error uploading the gamesave file"), std::string::npos) << refusedFtp.err;
    // The wrong password begins with the real one, so printing it would also be caught by the
    // search for the real one below.
    WriteUserSettings(world.Service().ConfigUrl(), std::string(kTestPassword) + "-wrong");
    const CliRun refused = Cli({"upload", out, "--name", "n"});
    EXPECT_EQ(refused.status, 1);

    // The log-on password and every FTP login handed out: in no output of the tool or the service.
    std::vector<std::string> secrets = {kTestPassword, EncodeQueryValue(kTestPassword)};
    std::istringstream issued(world.Service().Get("/issued"));
    std::string user, password;
    // Reads whitespace-separated pairs of user and password until the text ends.
    while (issued >> user >> password) {
        secrets.push_back(user);
        secrets.push_back(password);
    }
    // Two forms of the password plus two values per login: 2 + 2 * 2 = 6 requires at least two
    // logins. Without this the loop below could pass with hardly anything to look for.
    ASSERT_GE(secrets.size(), 6u); // the service handed out FTP logins
    const std::string everything = AllOutput() + world.Service().Output();
    // The failure message names the index, not the value, so a failing check does not itself print
    // the secret.
    for (size_t i = 0; i < secrets.size(); ++i)
        EXPECT_EQ(everything.find(secrets[i]), std::string::npos) << "secret number " << i << " was printed";
}

// Every file below `dir`.
std::vector<std::string> FilesBelow(const std::string& dir) {
    // Folders are listed too, so an empty folder left behind also makes a comparison with an empty
    // list fail. The error_code overloads end the walk instead of throwing, which matters when the
    // tool creates and removes files while a test is polling.
    std::vector<std::string> files;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        files.push_back(it->path().string());
    return files;
}

TEST(OnlineCli, HostileRepliesFailCleanly) {
    OnlineWorld world;
    WriteUserSettings(world.Service().ConfigUrl());
    struct Case {
        const char* what;
        const char* control;
        std::string message;
    };
    // Each message is the first part of the expected error output; the closing line about save 11
    // is added in the comparison. The two dripping cases send large and tiny pieces and must end
    // in the same way.
    const Case cases[] = {
        {"a web page instead of the archive", "html?path=save", "pendrel-cli: This is not a valid Xbox save\n"},
        // Fast enough for the low-speed limit but endless: the deadline of --timeout ends it.
        {"an archive without end", "drip?path=save&bytes=4096&every=0.05",
         "pendrel-cli: Failed to download save!\n(the server stopped answering)\n"},
        {"an archive that trickles", "drip?path=save&bytes=1&every=0.2",
         "pendrel-cli: Failed to download save!\n(the server stopped answering)\n"},
    };
    for (const Case& c : cases) {
        // Resetting first keeps the reply mode of one case from reaching into the next.
        ASSERT_TRUE(world.Service().Control("reset"));
        ASSERT_TRUE(world.Service().Control(c.control)) << c.what;
        const std::string temp = FreshFolder("cli-temp");
        const std::string out = world.Root() + "/hostile.zip";
        // With TMPDIR set to a folder of its own, whatever the tool leaves there can be seen by
        // FilesBelow afterwards.
        const CliRun run = Cli({"download", "11", out}, {"TMPDIR=" + temp});
        EXPECT_EQ(run.status, 1) << c.what;
        // The whole error output is compared, so an extra line would fail as well.
        EXPECT_EQ(run.err, c.message + "pendrel-cli: save 11 was not downloaded\n") << c.what;
        EXPECT_FALSE(std::filesystem::exists(out)) << c.what;
        EXPECT_EQ(FilesBelow(temp), std::vector<std::string>{}) << c.what;
    }
}

TEST(OnlineCli, ASignalDuringADownloadLeavesNoTemporaryFile) {
    OnlineWorld world;
    WriteUserSettings(world.Service().ConfigUrl());
    for (int signalNumber : {SIGTERM, SIGINT}) {
        ASSERT_TRUE(world.Service().Control("reset"));
        ASSERT_TRUE(world.Service().Control("drip?path=save&bytes=4096&every=0.05"));
        const std::string temp = FreshFolder("cli-temp");
        const std::string out = world.Root() + "/interrupted.zip";
        // The longer limit keeps the deadline from ending the endless download before the signal
        // arrives. StartCli is needed because Cli would return only after the run is over.
        const CliProcess p = StartCli({"--timeout", "60", "download", "11", out}, {"TMPDIR=" + temp});
        // This must stand before kill: a pid of -1 there would send the signal to every process
        // the user may signal.
        ASSERT_GT(p.pid, 0);
        // Until the download's temporary file exists (or the run is over).
        bool seen = false;
        // Waits at most about 2000 * 10 ms = 20 seconds. Folders do not count, so the signal is
        // sent once a regular file exists that needs removing.
        for (int i = 0; i < 2000 && !seen; ++i) {
            for (const std::string& f : FilesBelow(temp))
                seen = seen || std::filesystem::is_regular_file(f);
            if (!seen)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(seen) << "no temporary file appeared";
        kill(p.pid, signalNumber);
        int signalled = 0;
        WaitCli(p, &signalled);
        // The tool must die of the signal itself, not clean up and exit with a code: WaitCli gives
        // 0 for a normal exit, which would differ here.
        EXPECT_EQ(signalled, signalNumber);
        EXPECT_EQ(FilesBelow(temp), std::vector<std::string>{}) << signalNumber;
        EXPECT_FALSE(std::filesystem::exists(out));
        EXPECT_FALSE(std::filesystem::exists(out + ".part"));
    }
}

TEST(OnlineCli, ADownloadNeverWritesThroughAFileBesideItsTarget) {
    OnlineWorld world;
    WriteUserSettings(world.Service().ConfigUrl());
    const std::string dir = FreshFolder("cli-beside");
    const std::string victim = world.Root() + "/victim.txt";
    WriteFile(victim, "keep me");
    // The user's own "got.zip.part", and one that leads to a file elsewhere.
    WriteFile(dir + "/got.zip.part", "mine");
    // If the download wrote to its target's name plus ".part", opening this one would follow the
    // link and overwrite victim.txt, while the plain file above would lose its "mine".
    std::filesystem::create_symlink(victim, dir + "/linked.zip.part");
    for (const char* name : {"got.zip", "linked.zip"}) {
        const CliRun run = Cli({"download", "11", dir + "/" + name});
        EXPECT_EQ(run.status, 0) << name << run.err;
        EXPECT_TRUE(ReadFile(dir + "/" + name) == SampleArchiveBytes()) << name;
    }
    EXPECT_TRUE(ReadFile(dir + "/got.zip.part") == "mine");
    EXPECT_TRUE(ReadFile(victim) == "keep me");
    EXPECT_TRUE(std::filesystem::is_symlink(dir + "/linked.zip.part"));
    // Directory iteration has no fixed order, so the list is sorted before it is compared.
    std::vector<std::string> files = FilesBelow(dir);
    std::sort(files.begin(), files.end());
    // Exactly the two downloads and the two files that were there before: a temporary file under
    // another name would show up as a fifth entry.
    EXPECT_EQ(files, (std::vector<std::string>{dir + "/got.zip", dir + "/got.zip.part", dir + "/linked.zip",
                                                         dir + "/linked.zip.part"}));
}

TEST(OnlineCli, TextFromTheServiceIsPrintedEscaped) {
    OnlineWorld world;
    WriteUserSettings(world.Service().ConfigUrl());
    // Control characters come in both ways a value can carry them: as raw bytes in the database
    // name and percent-encoded in the save name, where they appear only after decoding.
    const std::string reply = "DATABASE_NAME=\"Evil\x1b]0;owned\x07 DB\"\r\nRECORD_COUNT=1\r\n[SAVE]\r\nSAVE_ID=5\r\n"
                              "SAVE_NAME=\"Bad%1B%5B2Jname%09tab%0Aline\\\"\r\nGAME_NAME=\"G%C2%9Bx\"\r\nGAME_ID=9\r\n"
                              "[/SAVE]\r\n";
    ASSERT_TRUE(world.Service().Control("raw?path=select&body=" + UrlValue(reply)));
    // The service's bytes are Windows-1252: c2 9b is the text "\u00c2\u203a", no control character.
    const CliRun tsv = Cli({"search", "official", "--tsv"});
    EXPECT_EQ(tsv.status, 0) << tsv.err;
    // An escaped tab or line break cannot add a column or a row, so the record stays one line of
    // six fields. The backslash is doubled here, which keeps a literal backslash apart from the
    // start of an escape.
    EXPECT_EQ(tsv.out, "G\u00c2\u203ax\t9\t5\t0\tBad\\x1b[2Jname\\ttab\\nline\\\\\t0\n");
    const CliRun tree = Cli({"search", "official"});
    EXPECT_EQ(tree.status, 0) << tree.err;
    // The tree escapes the same control characters but leaves the single backslash after "line" as
    // it is.
    EXPECT_EQ(tree.out, "Evil\\x1b]0;owned\\x07 DB\n  G\u00c2\u203ax\n"
                        "    Bad\\x1b[2Jname\\ttab\\nline\\  [save 5, rank 0, 0 blocks]\n");

    // A refusal's text reaches the terminal escaped too.
    ASSERT_TRUE(world.Service().Control("raw?path=add&body=" +
                                        UrlValue("ADD_SAVE=NO\r\nERROR_MSG=\"no\x1b[31m way\"\r\n")));
    const std::string archive = world.Root() + "/up.zip";
    WriteFile(archive, SampleArchiveBytes());
    const CliRun refused = Cli({"upload", archive, "--name", "n"});
    EXPECT_EQ(refused.status, 1);
    // The line breaks around the text are the tool's own and stay real; the escaping applies to
    // the part that came from the service.
    EXPECT_NE(refused.err.find("pendrel-cli: The server returned the following error:\nno\\x1b[31m way\n"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(refused.err.find('\x1b'), std::string::npos) << refused.err;
}

TEST(OnlineCli, OnlyTheUploadLooksThePasswordUp) {
    OnlineWorld world;
    WriteUserSettings(world.Service().ConfigUrl());
    // A desktop keyring that cannot be reached: asking it costs a warning.
    const std::vector<std::string> env = {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + world.Root() + "/no-bus"};
    const std::string out = world.Root() + "/got.zip";
    // The download comes second and leaves the archive that the upload below sends.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"search", "official"}, std::vector<std::string>{"download", "11", out}}) {
        const CliRun run = Cli(args, env);
        EXPECT_EQ(run.status, 0) << args[0] << ": " << run.err;
        // An empty error output is the evidence: a lookup of the password would have left the
        // keyring warning here.
        EXPECT_EQ(run.err, "") << args[0];
    }
    const CliRun upload = Cli({"upload", out, "--name", "n"}, env);
    // The upload still succeeds, since the settings file holds the password; the unreachable
    // keyring costs a warning, not the run.
    EXPECT_EQ(upload.status, 0) << upload.err;
    // rfind with position 0 tests for a prefix, so the warning must be the first thing printed.
    EXPECT_EQ(upload.err.rfind("pendrel-cli: the desktop keyring could not be read", 0), 0u) << upload.err;
}

} // namespace
