// The release download through real curl from a real nginx serving HTTPS on 127.0.0.1:443 and
// 127.0.0.2:443, inside the private network namespace of the root stage, with the test hosts in its
// private copy of /etc/hosts and a certificate from a test authority that the curl wrapper trusts.
// Each release host name stands for one way the server answers /latest.tar.gz.

#include "FenmarlCore/WordPressStarter/WordPressStarter.hpp"

#include "FenmarlCore/WordPressStarter/ReleaseArchive.hpp"
#include "Support/ErrorMessage.hpp"
#include "Support/HostChecks.hpp"
#include "Support/ScriptFile.hpp"
#include "Support/ServerProcess.hpp"
#include "Support/SystemTool.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fenmarl::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* nginx = "/usr/sbin/nginx";
constexpr const char* php = "/usr/bin/php";
constexpr const char* downloadHost = "downloads.kestrow.test";

// One name the server answers for: its address, and either a folder of its own or a redirect.
struct TestHost {
    std::string name;
    // Most hosts share this address and are told apart by server_name, so their nginx server
    // blocks can listen on the same port.
    std::string address = "127.0.0.1";
    std::string redirect = {}; // the Location of /latest.tar.gz when set
};

// One list feeds the hosts file, the certificate's alternative names and the nginx server blocks,
// so a new entry here resolves, passes TLS and gets a served folder without further edits. The
// list is static because callers hold references to its elements.
const std::vector<TestHost>& testHosts() {
    static const std::vector<TestHost> hosts = {
        {"releases.kestrow.test"},
        {downloadHost, "127.0.0.2"},
        {"mirror.kestrow.test"},
        {"redirecting.kestrow.test", "127.0.0.1", "https://downloads.kestrow.test/release/wordpress.tar.gz"},
        {"tomirror.kestrow.test", "127.0.0.1", "https://mirror.kestrow.test/release/wordpress.tar.gz"},
        {"tohttp.kestrow.test", "127.0.0.1", "http://downloads.kestrow.test/release/wordpress.tar.gz"},
        {"missing.kestrow.test"},
        {"limit.kestrow.test"},
        {"large.kestrow.test"},
        {"unsafe.kestrow.test"},
    };
    return hosts;
}

std::string openssl(const std::vector<std::string>& arguments) {
    return runTool("/usr/bin/openssl", arguments);
}

// Each test gets its own folder, test authority and nginx. install runs the real starter against
// one of the hosts, and the tests compare its error message and what it left on disk.
class WordPressDownloadRoot : public ::testing::Test {
protected:
    void SetUp() override {
        // This check has to come first: mapHosts appends to /etc/hosts, which must be the stage's
        // private copy, and binding port 443 normally needs root.
        if (::geteuid() != 0 || !etcIsPrivateCopy()) {
            GTEST_SKIP() << "Runs as root inside the private namespaces of the root stage.";
        }
        for (const char* program : {nginx, php, "/usr/bin/curl", "/usr/bin/openssl"}) {
            ASSERT_EQ(::access(program, X_OK), 0) << program;
        }
        // nginx's workers drop to an unprivileged user and must read what they serve.
        ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
        // The steps depend on each other: nginx loads the certificate that makeAuthority signs,
        // and the wrapper at the end names the authority's ca.pem.
        mapHosts();
        makeAuthority();
        for (const char* name : {"home", "staging", "tree", "logs", "temp"}) {
            fs::create_directories(folder / name);
        }
        layOutRelease(folder / "tree");
        const std::string release = makeArchive(folder / "tree", folder / "release.tar.gz");
        // The first folder is the first label of a host name, the one startServer uses as that
        // host's root. The release host answers directly, while the other two copies are redirect
        // targets. The mirror holds a good archive on purpose, so its test can fail only because
        // of the host and not because of a failed download.
        place(release, "releases/latest.tar.gz");
        place(release, "downloads/release/wordpress.tar.gz");
        place(release, "mirror/release/wordpress.tar.gz");
        startServer();
        // The wrapper writes the starter's arguments one per line, replacing the record of the
        // previous run, and then becomes the real curl. The --cacert option is added after the
        // recording, so the recorded list is exactly what the starter passed. It also goes last,
        // because curl honours -q only as its first argument.
        curl = writeScript(folder / "curl", "printf '%s\\n' \"$@\" > '" + folder / "curl-arguments" +
                                                "'\nexec /usr/bin/curl \"$@\" --cacert '" + folder / "ca.pem" + "'\n");
    }

    void mapHosts() const {
        // Append mode keeps the entries already in the file, such as the one for localhost.
        std::ofstream hosts("/etc/hosts", std::ios::app);
        for (const TestHost& host : testHosts()) {
            hosts << host.address << ' ' << host.name << '\n';
        }
        ASSERT_TRUE(hosts.good());
    }

    // Makes a self-signed authority, then a server key with a signing request, then signs that
    // request with the authority. curl is given only the authority, so verification runs through
    // the chain and the host names as it would with a public certificate.
    void makeAuthority() const {
        std::string alternativeNames;
        for (const TestHost& host : testHosts()) {
            // Builds one comma-separated value, for example
            // DNS:releases.kestrow.test,DNS:downloads.kestrow.test, so that a single certificate
            // covers each host, including the targets of redirects.
            alternativeNames += (alternativeNames.empty() ? "DNS:" : ",DNS:") + host.name;
        }
        // One file serves both signings: the authority section marks a certificate that may sign
        // others, and the server section marks one that may not and carries the host names. Each
        // openssl call picks its section with -extensions.
        const std::string configuration =
            writeFile(folder / "openssl.cnf", "[req]\ndistinguished_name = dn\nprompt = no\n"
                                              "[dn]\nCN = Kestrow Test Authority\n"
                                              "[authority]\nbasicConstraints = critical,CA:TRUE\n"
                                              "keyUsage = critical,keyCertSign,cRLSign\n"
                                              "subjectKeyIdentifier = hash\n"
                                              "[server]\nbasicConstraints = critical,CA:FALSE\n"
                                              "keyUsage = critical,digitalSignature\n"
                                              "extendedKeyUsage = serverAuth\n"
                                              "subjectAltName = " +
                                                  alternativeNames + "\n");
        // Shared by both key generations. With -nodes the private keys are stored unencrypted, so
        // neither openssl nor nginx stops to ask for a passphrase.
        const std::vector<std::string> key = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
        std::vector<std::string> authority = {"req",         "-x509",           "-config", configuration,
                                              "-extensions", "authority",       "-days",   "2",
                                              "-keyout",     folder / "ca.key", "-out",    folder / "ca.pem"};
        authority.insert(authority.end(), key.begin(), key.end());
        openssl(authority);
        // The -subj value replaces the authority's name from the configuration, so issuer and
        // subject of the server certificate differ.
        std::vector<std::string> request = {"req",     "-new",
                                            "-config", configuration,
                                            "-subj",   "/CN=releases.kestrow.test",
                                            "-keyout", folder / "server.key",
                                            "-out",    folder / "server.csr"};
        request.insert(request.end(), key.begin(), key.end());
        openssl(request);
        // The alternative names have to be supplied here through -extfile, since the signing
        // request does not contain them.
        openssl({"x509", "-req", "-in", folder / "server.csr", "-CA", folder / "ca.pem", "-CAkey", folder / "ca.key",
                 "-CAcreateserial", "-days", "2", "-extfile", configuration, "-extensions", "server", "-out",
                 folder / "server.pem"});
    }

    // Copies `source` into the served tree at `relative`.
    std::string place(const std::string& source, const std::string& relative) const {
        const std::string target = folder / ("www/" + relative);
        fs::create_directories(fs::path(target).parent_path());
        // nginx opens files per request, so a test may place or replace an archive after the
        // server has started.
        fs::copy_file(source, target, fs::copy_options::overwrite_existing);
        return target;
    }

    void startServer() {
        std::string servers;
        for (const TestHost& host : testHosts()) {
            // For releases.kestrow.test the folder is www/releases. It is created even when
            // nothing is placed in it, so the missing host answers from an empty root with a plain
            // 404.
            fs::create_directories(folder / ("www/" + host.name.substr(0, host.name.find('.'))));
            servers += "    server {\n"
                       "        listen " +
                       host.address + ":443 ssl;\n        server_name " + host.name + ";\n        root " +
                       folder / ("www/" + host.name.substr(0, host.name.find('.'))) + ";\n";
            // The exact-match location redirects this one path and leaves the rest of the host's
            // folder alone.
            if (!host.redirect.empty()) {
                servers +=
                    "        location = /latest.tar.gz {\n            return 302 " + host.redirect + ";\n        }\n";
            }
            servers += "    }\n";
        }
        // Relative paths resolve against the -p prefix given below, which keeps the pid file, logs
        // and temporary folders inside the test's folder instead of nginx's built-in places.
        writeFile(folder / "nginx.conf", "worker_processes 1;\npid nginx.pid;\nerror_log " + folder / "logs/error.log" +
                                             ";\nevents {\n    worker_connections 64;\n}\nhttp {\n"
                                             "    access_log logs/access.log;\n"
                                             "    client_body_temp_path temp/client_body;\n"
                                             "    proxy_temp_path temp/proxy;\n"
                                             "    fastcgi_temp_path temp/fastcgi;\n"
                                             "    uwsgi_temp_path temp/uwsgi;\n"
                                             "    scgi_temp_path temp/scgi;\n"
                                             "    ssl_certificate " +
                                             folder / "server.pem" + ";\n    ssl_certificate_key " +
                                             folder / "server.key" + ";\n" + servers + "}\n");
        // With daemon off nginx stays in the foreground, so the process that ServerProcess started
        // is the nginx master itself and stopping it ends the server.
        server = std::make_unique<ServerProcess>(
            nginx,
            std::vector<std::string>{"-p", folder.path(), "-c", folder / "nginx.conf", "-e", folder / "logs/error.log",
                                     "-g", "daemon off;"},
            folder / "logs/output.log");
        // Both addresses are polled, because the redirect test needs the second one as well. The
        // last function supplies nginx's own logs, where a configuration error would show.
        server->waitUntil([] { return acceptsTCP("127.0.0.1", 443) && acceptsTCP("127.0.0.2", 443); }, "nginx on 443",
                          [this] {
                              return readFileOrEmpty(folder / "logs/error.log") +
                                     readFileOrEmpty(folder / "logs/output.log");
                          });
    }

    void TearDown() override {
        // TearDown also runs after a skipped or failed SetUp, when no server was made.
        if (server) {
            server->stop();
        }
    }

    // Removes the project of an earlier call, so that whatever exists afterwards comes from this
    // one. The result is the thrown message, or "(no error)" when the install succeeds.
    std::string install(const std::string& releaseHost) {
        fs::remove_all(project);
        PlatformPaths paths = PlatformPaths::linux(folder / "root");
        paths.curl = curl;
        // These two names are the hosts the starter accepts as the final address. Any other, such
        // as the mirror, counts as a third host.
        const WordPressStarter starter{CommandRunner(folder / "home", paths), {releaseHost, downloadHost}};
        return messageOf([&] { starter.install(project, folder / "staging", php, nullptr); });
    }

    // Declared first because project is built from it, and destroyed last, so the folder outlives
    // the server that uses it.
    TemporaryDirectory folder;
    std::string project = folder / "staging/project";
    std::string curl;
    std::unique_ptr<ServerProcess> server;
};

TEST_F(WordPressDownloadRoot, ExtractsTheReleaseFromEitherHost) {
    ASSERT_EQ(install("releases.kestrow.test"), "(no error)");
    EXPECT_TRUE(fs::is_regular_file(project + "/public/index.php"));
    // The whole argument list is pinned, order included. 67108864 is 64 × 1024 × 1024, the archive
    // limit in bytes, and --proto-redir =https is what stops the redirect to plain HTTP in the
    // next test.
    EXPECT_EQ(readFile(folder / "curl-arguments"),
              "-q\n--fail\n--silent\n--show-error\n--location\n--max-redirs\n5\n--proto\n=https\n--proto-redir\n"
              "=https\n--connect-timeout\n15\n--max-time\n150\n--max-filesize\n67108864\n--output\n" +
                  folder / "staging/wordpress.tar.gz" +
                  "\n--write-out\n%{url_effective}\nhttps://releases.kestrow.test/latest.tar.gz\n");

    // Redirected to the download host on the other address.
    ASSERT_EQ(install("redirecting.kestrow.test"), "(no error)");
    EXPECT_TRUE(fs::is_regular_file(project + "/public/wp-includes/version.php"));
    // The release host is asked for /latest.tar.gz, so this path appears in the log only if curl
    // followed the redirect.
    EXPECT_NE(readFileOrEmpty(folder / "logs/access.log").find("GET /release/wordpress.tar.gz"), std::string::npos);
}

TEST_F(WordPressDownloadRoot, RefusesAThirdHostPlainHTTPAndHTTPErrors) {
    // The download itself succeeds here. The refusal comes from the effective address that curl
    // reports through --write-out.
    EXPECT_EQ(install("tomirror.kestrow.test"),
              "The WordPress download redirected outside the official WordPress download hosts.");
    EXPECT_FALSE(fs::exists(project));

    // curl itself refuses to follow the redirect, so nothing reaches the final-host check.
    const std::string plain = install("tohttp.kestrow.test");
    EXPECT_TRUE(plain.starts_with("Download WordPress exited with status 1. curl: (1) ")) << plain;
    EXPECT_FALSE(fs::exists(project));

    // Status 22 is the result of --fail; without that option curl would save the error page as if
    // it were the archive.
    EXPECT_EQ(install("missing.kestrow.test"),
              "Download WordPress exited with status 22. curl: (22) The requested URL returned error: 404\n");
}

TEST_F(WordPressDownloadRoot, RefusesAnArchiveOverSixtyFourMebibytes) {
    // Sparse files of exactly the limit and one byte more.
    for (const auto& [name, size] : {std::pair{"limit", WordPressStarter::maximumArchiveBytes},
                                     std::pair{"large", WordPressStarter::maximumArchiveBytes + 1}}) {
        const std::string file = folder / ("www/" + std::string(name) + "/latest.tar.gz");
        // resize_file needs an existing file, so an empty one is written first and then stretched.
        writeFile(file, "");
        fs::resize_file(file, static_cast<std::uintmax_t>(size));
    }
    // The limit itself downloads, and fails only as the archive it is not.
    const std::string limit = install("limit.kestrow.test");
    EXPECT_TRUE(limit.starts_with("Read WordPress archive paths exited with status 2. ")) << limit;
    // The failed listing leaves the download in staging, which lets its full size prove that curl
    // did not cut it short.
    EXPECT_EQ(fs::file_size(folder / "staging/wordpress.tar.gz"), 67'108'864u);

    // A single byte over the limit makes curl give up with status 63, so no archive reaches the
    // listing step.
    EXPECT_EQ(install("large.kestrow.test"), "Download WordPress exited with status 63. curl: (63) Maximum file size "
                                             "exceeded\n");
    EXPECT_FALSE(fs::exists(project));
}

TEST_F(WordPressDownloadRoot, RefusesADownloadedArchiveWithALinkBeforeExtracting) {
    // Adds one link to the tree SetUp already packed as a good release, so the link is the only
    // difference that can cause the refusal.
    fs::create_symlink("/etc/shadow", folder / "tree/wordpress/shadow");
    place(makeArchive(folder / "tree", folder / "unsafe.tar.gz"), "unsafe/latest.tar.gz");
    EXPECT_EQ(install("unsafe.kestrow.test"), "The WordPress download contains unexpected archive entries.");
    EXPECT_FALSE(fs::exists(project));
}

} // namespace
} // namespace fenmarl::testing
