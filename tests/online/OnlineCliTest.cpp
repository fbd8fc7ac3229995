// pendrel-cli online against the test save service, and no secret in anything it or the
// service prints.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "../archive/ArchiveFixtures.h"
#include "OnlineWorld.h"
#include "resources/ValueEncoding.h"

extern char** environ;

namespace {

struct CliRun {
    int status = -1;
    std::string out;
    std::string err;
};

// The tool's own settings folder (XDG_CONFIG_HOME of every run), never the user's.
const std::string& ConfigHome() {
    static const std::string home = FreshFolder("cli-config");
    return home;
}

// Every output the tool gave in this test binary, for the secret check.
std::string& AllOutput() {
    static std::string all;
    return all;
}

CliRun Cli(const std::vector<std::string>& args) {
    const std::string dir = FreshFolder("cli-run");
    const std::string outPath = dir + "/out", errPath = dir + "/err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> all = {PENDREL_CLI, "online", "--timeout", "2"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = {"XDG_CONFIG_HOME=" + ConfigHome()};
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("XDG_CONFIG_HOME=", 0) != 0)
            env.push_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    CliRun run;
    pid_t pid = -1;
    if (posix_spawn(&pid, PENDREL_CLI, &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    run.out = ReadFile(outPath);
    run.err = ReadFile(errPath);
    AllOutput() += run.out + run.err;
    return run;
}

// The per-user settings file that the tool reads.
void WriteUserSettings(const std::string& configUrl, const std::string& password = kTestPassword) {
    std::filesystem::create_directories(ConfigHome() + "/Orlin");
    std::ofstream(ConfigHome() + "/Orlin/Pendrel.conf")
        << "[General]\nUsername=" << kTestUser << "\nPassword=" << password << "\nRegion=1\nConfigUrl=" << configUrl
        << "\n";
}

TEST(OnlineCli, SearchAsTsvAndAsTree) {
    OnlineWorld world;
    WriteUserSettings("http://127.0.0.1:1/nothing.txt");
    const CliRun tsv = Cli({"--config", world.Service().ConfigUrl(), "search", "official", "--tsv"});
    EXPECT_EQ(tsv.status, 0) << tsv.err;
    EXPECT_EQ(tsv.out, "Amped\t6\t14\t0\tPark\t0\n"
                       "burnout\t5\t13\t1\tCrash\t0\n"
                       "Halo\t1297285124\t12\t7\tLegendary\t0\n"
                       "Halo\t1297285124\t11\t2\tLevel 5 - part 2\t4\n"
                       "Halo\t1297285124\t15\t2\tAlso 2\t0\n");

    const CliRun tree = Cli({"--config", world.Service().ConfigUrl(), "search", "community"});
    EXPECT_EQ(tree.status, 0) << tree.err;
    EXPECT_EQ(tree.out, "Community Saves\n"
                        "  Jet Set Radio\n"
                        "    Shibuya  [save 22, rank 9, 0 blocks]\n"
                        "    Tokyo  [save 21, rank 3, 0 blocks]\n");

    // Without --config the setting is used, and here it leads nowhere.
    const CliRun failed = Cli({"search", "official"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "");

    const CliRun usage = Cli({"search", "everything"});
    EXPECT_EQ(usage.status, 2);
}

TEST(OnlineCli, DownloadUploadAndNoSecretAnywhere) {
    OnlineWorld world;
    WriteUserSettings(world.Service().ConfigUrl());
    const std::string out = world.Root() + "/got.zip";

    const CliRun download = Cli({"download", "11", out});
    EXPECT_EQ(download.status, 0) << download.err;
    EXPECT_TRUE(ReadFile(out) == SampleArchiveBytes()) << "downloaded archive differs";

    // 2^32 + 11 is not save 11.
    const CliRun wrapped = Cli({"download", "4294967307", world.Root() + "/wrapped.zip"});
    EXPECT_EQ(wrapped.status, 2);
    EXPECT_FALSE(std::filesystem::exists(world.Root() + "/wrapped.zip"));

    const CliRun missing = Cli({"download", "999", world.Root() + "/none.zip"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("Error finding the record!"), std::string::npos) << missing.err;
    EXPECT_FALSE(std::filesystem::exists(world.Root() + "/none.zip"));

    const CliRun upload = Cli({"upload", out, "--name", "From the shell", "--comments", "via cli"});
    EXPECT_EQ(upload.status, 0) << upload.err;
    EXPECT_NE(upload.err.find("Thank you, your save is now online"), std::string::npos) << upload.err;
    // RANDOM comes from a seeded generator, not the one every run would start with.
    const std::string added = world.Service().Last("add");
    std::srand(1);
    const int unseeded = std::rand() & 0x7FFF;
    const size_t random = added.rfind("&RANDOM=");
    ASSERT_NE(random, std::string::npos) << "no RANDOM in the add-record request";
    EXPECT_NE(added.substr(random), "&RANDOM=" + std::to_string(unseeded));
    const CliRun listed = Cli({"search", "community", "--tsv"});
    EXPECT_NE(listed.out.find("Halo\t1297285124\t1001\t0\tFrom the shell\t"), std::string::npos) << listed.out;

    // An upload the FTP server refuses, and one the service refuses.
    ASSERT_TRUE(world.Service().Control("ftpbad?on=1"));
    const CliRun refusedFtp = Cli({"upload", out, "--name", "n"});
    EXPECT_EQ(refusedFtp.status, 1);
    EXPECT_NE(refusedFtp.err.find("Error uploading the gamesave file"), std::string::npos) << refusedFtp.err;
    WriteUserSettings(world.Service().ConfigUrl(), std::string(kTestPassword) + "-wrong");
    const CliRun refused = Cli({"upload", out, "--name", "n"});
    EXPECT_EQ(refused.status, 1);

    // The log-on password and every FTP login handed out: in no output of the tool or the service.
    std::vector<std::string> secrets = {kTestPassword, EncodeQueryValue(kTestPassword)};
    std::istringstream issued(world.Service().Get("/issued"));
    std::string user, password;
    while (issued >> user >> password) {
        secrets.push_back(user);
        secrets.push_back(password);
    }
    ASSERT_GE(secrets.size(), 6u); // the service handed out FTP logins
    const std::string everything = AllOutput() + world.Service().Output();
    for (size_t i = 0; i < secrets.size(); ++i)
        EXPECT_EQ(everything.find(secrets[i]), std::string::npos) << "secret number " << i << " was printed";
}

} // namespace
