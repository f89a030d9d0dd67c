// The one line of a server's log that a failed start quotes.

#include "FenmarlCore/Stack/ServerLogLine.hpp"

#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <string>

namespace fenmarl {
namespace {

TEST(ServerLogLineTests, QuotesTheLastFatalLineWithoutItsStampAsOneLine) {
    struct Case {
        const char* what;
        std::string log;
        std::optional<std::string> line;
    };
    // The two spaces after "FATAL:" are as PostgreSQL writes them; the expected line has one,
    // which shows the folding of white space.
    const std::string lock = "FATAL:  could not create lock file \"/var/run/postgresql/.s.PGSQL.5432.lock\": "
                             "No such file or directory";
    // The rows fix an order of preference: the last line that reports a failure, then the last
    // line with any text, then nothing. Lines that merely give up, such as "still could not
    // bind()", yield to an earlier reason but are quoted when they stand alone. Time stamps and
    // process numbers are dropped while the severity stays.
    const std::vector<Case> cases{
        {"the failure after the shutdown lines that follow it",
         "2026-12-16 08:00:00.001 UTC [4242] LOG:  starting PostgreSQL 15.18\n"
         "2026-12-16 08:00:00.002 UTC [4242] " + lock + "\n"
         "2026-12-16 08:00:00.003 UTC [4242] LOG:  database system is shut down\n\n",
         "FATAL: could not create lock file \"/var/run/postgresql/.s.PGSQL.5432.lock\": No such file or directory"},
        {"the latest of two failures",
         "[1] FATAL:  first\n[2] PANIC:  second\n[3] LOG:  after\n", "PANIC: second"},
        {"no failure: the last line that holds anything",
         "2026-12-16 08:00:00 UTC [7] LOG:  listening on IPv4 address \"127.0.0.1\"\n   \n\t\n",
         "LOG: listening on IPv4 address \"127.0.0.1\""},
        {"a line of another program, white space and control characters folded",
         "pg_ctl: \t could not start\x1b[0m   server\r\n", "pg_ctl: could not start[0m server"},
        {"nginx's bind failure, not the giving up after it",
         "2026/12/16 20:00:00 [notice] 41#41: using the \"epoll\" event method\n"
         "2026/12/16 20:00:01 [emerg] 42#42: bind() to 127.0.0.1:8080 failed (98: Address already in use)\n"
         "2026/12/16 20:00:01 [emerg] 42#42: bind() to 127.0.0.1:8080 failed (98: Address already in use)\n"
         "2026/12/16 20:00:03 [emerg] 42#42: still could not bind()\n",
         "[emerg] bind() to 127.0.0.1:8080 failed (98: Address already in use)"},
        {"PHP-FPM's reason, not its summary",
         "[16-Dec-2026 20:00:00] ERROR: unable to bind listening socket for address '127.0.0.1:9000': Address "
         "already in use (98)\n[16-Dec-2026 20:00:00] ERROR: FPM initialization failed\n",
         "ERROR: unable to bind listening socket for address '127.0.0.1:9000': Address already in use (98)"},
        {"giving up alone is still quoted", "2026/12/16 20:00:03 [emerg] 42#42: still could not bind()\n",
         "[emerg] still could not bind()"},
        {"nothing", "\n \n", std::nullopt},
        {"an empty log", "", std::nullopt},
    };
    for (const Case& each : cases) {
        EXPECT_EQ(lastServerLogLineOf(each.log), each.line) << each.what;
    }

    const std::optional<std::string> cut = lastServerLogLineOf("FATAL: " + std::string(400, 'x') + "\n");
    ASSERT_TRUE(cut.has_value());
    // The limit is 300 characters before the ellipsis: 7 for "FATAL: " and 293 of the x's.
    EXPECT_EQ(*cut, "FATAL: " + std::string(293, 'x') + "\u2026");
    // A cut never splits a character, and falls between words where it can.
    const std::optional<std::string> wide = lastServerLogLineOf("FATAL: " + std::string(292, 'x') + "\u00e9\u00e9\n");
    ASSERT_TRUE(wide.has_value());
    // Counted in characters, not bytes: 7 + 292 + 1 makes 300, although the accented letter takes
    // two bytes in UTF-8. The second one is cut.
    EXPECT_EQ(*wide, "FATAL: " + std::string(292, 'x') + "\u00e9\u2026");
    std::string words = "FATAL:";
    // Each round adds 10 characters to the first 6, so a full phrase ends at 296 and the limit of
    // 300 falls inside the next "could". The cut moves back to 296.
    while (words.size() < 400) {
        words += " could not";
    }
    const std::optional<std::string> atWord = lastServerLogLineOf(words + "\n");
    ASSERT_TRUE(atWord.has_value());
    EXPECT_TRUE(atWord->ends_with(" could not\u2026")) << *atWord;
    // The text is plain ASCII, so its size in bytes equals its length in characters.
    EXPECT_LE(atWord->size(), 300u + std::string("\u2026").size());
}

TEST(ServerLogLineTests, ReadsOnlyTheTailOfALongLogAndNothingOfAMissingOne) {
    testing::TemporaryDirectory folder;
    const std::string path = folder.path() + "/server.log";
    std::string log = "[1] FATAL:  an old failure far back\n";
    // Over 200 KiB of ordinary lines push the failure out of the part that is read. Had the whole
    // file been read, the old FATAL line would win over the last one.
    while (log.size() < 200 * 1024) {
        log += "[2] LOG:  checkpoint starting: time\n";
    }
    log += "[3] LOG:  the last word\n";
    testing::writeFile(path, log);
    EXPECT_EQ(lastServerLogLine(path), "LOG: the last word");
    // A log that cannot be read gives no line instead of an error, so a failed start can still be
    // reported without a quote.
    EXPECT_EQ(lastServerLogLine(folder.path() + "/absent.log"), std::nullopt);
    EXPECT_EQ(lastServerLogLine(folder.path()), std::nullopt) << "a folder is no log";
}

} // namespace
} // namespace fenmarl
