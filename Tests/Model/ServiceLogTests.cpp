// Log excerpts read through the platform's real tail on temporary files.

#include "FenmarlWorks/Model/ServiceLog.hpp"

#include "Support/ErrorMessage.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <string>

namespace fenmarl {
namespace {

using testing::messageOf;
using testing::TemporaryDirectory;
using testing::writeFile;

class ServiceLogTest : public ::testing::Test {
protected:
    TemporaryDirectory folder;
    int runs = 0;
    const CommandRunner runner{folder.path(), PlatformPaths::linux(folder.path())};
    const ServiceLog::Run run = [this](const std::string& executable, const std::vector<std::string>& arguments,
                                       std::optional<double> timeout, std::size_t limit) {
        ++runs;
        return runner.run(executable, arguments, {}, std::nullopt, timeout, limit, nullptr, std::nullopt);
    };

    std::string excerpt(const std::string& path) const { return ServiceLog::excerpt(run, runner.paths().tail, path); }
};

TEST_F(ServiceLogTest, KeepsTheLast150LinesMasked) {
    std::string log;
    for (int line = 1; line <= 200; ++line) {
        log += "line " + std::to_string(line) + "\n";
    }
    log += "mysql -u root --password=hunter2\n";
    const std::string text = excerpt(writeFile(folder / "error.log", log));
    EXPECT_EQ(text.substr(0, 9), "line 52\nl");
    EXPECT_EQ(text.find("hunter2"), std::string::npos);
    EXPECT_NE(text.find("[redacted]"), std::string::npos);
}

TEST_F(ServiceLogTest, MarksAnEmptyFileAndACutExcerpt) {
    EXPECT_EQ(excerpt(writeFile(folder / "empty.log", "")), "Log file is empty.");

    const std::string wide(1000, 'x');
    std::string log;
    for (int line = 0; line < 150; ++line) {
        log += wide + "\n";
    }
    const std::string text = excerpt(writeFile(folder / "wide.log", log));
    EXPECT_EQ(text.size(), ServiceLog::limit + std::string("\n[Output limit reached]").size());
    EXPECT_EQ(text.substr(text.size() - 23), "\n[Output limit reached]");
}

TEST_F(ServiceLogTest, RefusesARelativePathBeforeRunningAndReportsAFailedRead) {
    EXPECT_EQ(messageOf([&] { excerpt("var/log/nginx/error.log"); }),
              "The provider did not report an absolute log path.");
    EXPECT_EQ(messageOf([&] { excerpt(""); }), "The provider did not report an absolute log path.");
    EXPECT_EQ(runs, 0);

    const std::string missing = messageOf([&] { excerpt(folder / "missing.log"); });
    EXPECT_EQ(missing.rfind("Read log exited with status 1. ", 0), 0u) << missing;
    EXPECT_EQ(runs, 1);
}

} // namespace
} // namespace fenmarl
