#pragma once
// For tests: tests/ftp/console_ftp_server.py (pyftpdlib) run as a console's FTP server over a
// folder that holds E/UDATA: passive mode, SIZE, MLSD and MLST refused, one connection per
// client, Unix or DOS listings; faults on demand (a cut after the N-th command, a RETR that is
// never answered). Unusable (Port() 0) without /usr/bin/python3 and pyftpdlib.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

class ConsoleFtpServer {
public:
    enum class Style { Unix, Dos };

    // The user is "xbox", with `password` as its password.
    ConsoleFtpServer(const std::filesystem::path& root, Style style, const std::string& password = "xbox")
        : control_(root.string() + ".control"), password_(password) {
        std::filesystem::remove(control_);
        int pipeEnds[2];
        if (::access("/usr/bin/python3", X_OK) != 0 || ::pipe(pipeEnds) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(pipeEnds[1], 1);
            ::close(pipeEnds[0]);
            const std::string script = std::string(PENDREL_SOURCE_DIR) + "/tests/ftp/console_ftp_server.py";
            const std::string rootText = root.string();
            if (style == Style::Dos)
                ::execl("/usr/bin/python3", "python3", script.c_str(), rootText.c_str(), "--control", control_.c_str(),
                        "--password", password_.c_str(), "--dos", static_cast<char*>(nullptr));
            else
                ::execl("/usr/bin/python3", "python3", script.c_str(), rootText.c_str(), "--control", control_.c_str(),
                        "--password", password_.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(pipeEnds[1]);
        if (FILE* out = ::fdopen(pipeEnds[0], "r")) {
            if (std::fscanf(out, "%d", &port_) != 1)
                port_ = 0;
            std::fclose(out);
        }
    }
    ~ConsoleFtpServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    ConsoleFtpServer(const ConsoleFtpServer&) = delete;
    ConsoleFtpServer& operator=(const ConsoleFtpServer&) = delete;

    int Port() const { return port_; }
    // ftp://xbox:PASSWORD@127.0.0.1:PORT/E
    std::string Url(bool withPassword = true) const {
        return std::string("ftp://xbox") + (withPassword ? ":" + password_ : "") + "@127.0.0.1:" + std::to_string(port_) +
               "/E";
    }
    // From now on the `cut`-th command and every later one close the connection unanswered (0:
    // none); with
    // `stallReads` no RETR is answered.
    void Faults(int cut, bool stallReads = false) {
        std::ofstream(control_) << ++generation_ << " " << cut << (stallReads ? " stall" : "") << "\n";
    }

private:
    std::string control_;
    std::string password_;
    pid_t pid_ = -1;
    int port_ = 0;
    int generation_ = 0;
};
