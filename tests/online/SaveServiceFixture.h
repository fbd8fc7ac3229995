#pragma once
// Runs tests/online/save_service.py for a test: HTTP and FTP on loopback at ports the system
// picks, records from a JSON fixture, archives below <root>/saves, uploads below <root>/ftp.

#include <string>
#include <sys/types.h>

class SaveService {
public:
    // Starts the service over `root` (which must exist) with the records of `fixtureJson`; with
    // `tls` it also listens for https, with a certificate of its own (CertificatePath).
    SaveService(const std::string& root, const std::string& fixtureJson, bool tls = false);
    ~SaveService();
    SaveService(const SaveService&) = delete;
    SaveService& operator=(const SaveService&) = delete;

    bool Running() const { return pid_ > 0 && httpPort_ > 0; }
    int HttpPort() const { return httpPort_; }
    int FtpPort() const { return ftpPort_; }
    int HttpsPort() const { return httpsPort_; }
    std::string TlsBaseUrl() const { return "https://127.0.0.1:" + std::to_string(httpsPort_); }
    // The https server's self-signed certificate, for the client to trust.
    std::string CertificatePath() const { return root_ + "/tls-cert.pem"; }
    const std::string& Root() const { return root_; }
    std::string BaseUrl() const;
    std::string ConfigUrl() const;

    // A plain GET of `pathAndQuery` on the service; the body, empty on failure.
    std::string Get(const std::string& pathAndQuery) const;
    // GET /control/<what>; false unless the service said OK.
    bool Control(const std::string& what) const;
    // A request count from /stats ("config", "select", "locate", "add", "complete").
    int Count(const std::string& name) const;
    // The last request line of a kind, query included.
    std::string Last(const std::string& name) const;
    // Everything the service wrote to stdout and stderr so far.
    std::string Output() const;

private:
    std::string root_;
    std::string outputPath_;
    pid_t pid_ = -1;
    int stdinFd_ = -1;
    int httpPort_ = 0;
    int ftpPort_ = 0;
    int httpsPort_ = 0;
};

// Percent-encodes everything but letters and digits, for control values.
std::string UrlValue(const std::string& text);
