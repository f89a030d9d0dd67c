// The reader against Debian's nginx itself: for each tricky text, whether nginx accepts it and which TCP
// listeners the started server opens (ss -ltn in a private network), beside what the reader makes of it.

#include "FenmarlCore/NginxSyntax/NginxSyntax.hpp"

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "Support/NginxListeners.hpp"
#include "Support/NginxServer.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace fenmarl {
namespace {

using testing::TemporaryDirectory;

const std::string base = "127.0.0.1:18080";
const std::string wide = "0.0.0.0:18099";

struct TokenCase {
    const char* name;
    // Lines inside a server that already listens on `base`; "@" stands for the case's folder.
    std::string body;
    // What nginx does with it.
    bool nginxAccepts = true;
    // What the reader does with it: false when it refuses the text with one of its sentences.
    bool readerAccepts = true;
    // Both the reader's listen addresses and the server's listeners, besides `base`.
    std::set<std::string> listeners;
    // The text of "@/extra.conf", when the body includes it.
    std::string extra = {};
};

void PrintTo(const TokenCase& c, std::ostream* out) {
    *out << c.name;
}

std::string replaced(std::string text, const std::string& folder) {
    for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + folder.size())) {
        text.replace(at, 1, folder);
    }
    return text;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The listen addresses the reader finds in the text and in the files it includes by plain path.
void collectListeners(const std::string& text, std::set<std::string>& listeners) {
    for (const NginxSyntax::Statement& statement : NginxSyntax::statements(text)) {
        if (statement.words.size() >= 2 && statement.words[0] == "listen") {
            listeners.insert(statement.words[1]);
        } else if (statement.words.size() == 2 && statement.words[0] == "include") {
            collectListeners(readFile(statement.words[1]), listeners);
        }
    }
}

class ReadsAsNginx : public ::testing::TestWithParam<TokenCase> {
protected:
    void SetUp() override {
        if (!testing::NginxServer::installed()) {
            GTEST_SKIP() << "Debian's nginx is not installed on this machine.";
        }
        if (!testing::privateNamespacesAvailable()) {
            GTEST_SKIP() << "This machine does not let an ordinary user create private namespaces.";
        }
    }

    TemporaryDirectory folder;
};

TEST_P(ReadsAsNginx, AcceptsRefusesAndListensLikeTheServer) {
    const TokenCase& c = GetParam();
    if (!c.extra.empty()) {
        std::ofstream(folder / "extra.conf", std::ios::binary) << c.extra;
    }
    const std::string configuration = testing::nginxConfigurationAround(
        "server {\n    listen " + base + ";\n    return 204;\n" + replaced(c.body, folder.path()) + "\n}");
    std::set<std::string> expected = c.listeners;
    expected.insert(base);

    const testing::NginxVerdict verdict = testing::nginxVerdict(folder.path(), configuration);
    EXPECT_EQ(verdict.accepted, c.nginxAccepts) << verdict.messages;
    if (c.nginxAccepts) {
        EXPECT_EQ(verdict.listeners, expected) << verdict.messages;
    }

    std::set<std::string> read;
    bool readerAccepts = true;
    try {
        collectListeners(configuration, read);
    } catch (const FenmarlError&) {
        readerAccepts = false;
    }
    EXPECT_EQ(readerAccepts, c.readerAccepts);
    if (c.readerAccepts) {
        EXPECT_EQ(read, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    NginxSyntax, ReadsAsNginx,
    ::testing::Values(
        TokenCase{"hashInsideAWordIsALetter", "index index.php index.html#;\nlisten " + wide + ";", true, true, {wide}},
        TokenCase{"hashWhereAWordStartsBeginsAComment", "server_name a #;\nlisten " + wide + ";", true, true, {}},
        TokenCase{"quotesInsideWordsAreLetters", "index a\"b;\nlisten " + wide + ";\nindex c\"d;", true, true, {wide}},
        TokenCase{"quoteInsideAWordBeforeAnInclude",
                  "server_name a\"b;\ninclude @/extra.conf;\nserver_name c\"d;",
                  true,
                  true,
                  {wide},
                  "listen " + wide + ";\n"},
        TokenCase{"semicolonAndBracesInsideQuotes", "server_name \"a;listen " + wide + ";{}\";", true, true, {}},
        TokenCase{"lineFeedInsideQuotes", "server_name \"a\nlisten " + wide + ";\n\";", true, true, {}},
        TokenCase{"carriageReturnInsideQuotes", "server_name 'a\rlisten " + wide + ";\r';", true, true, {}},
        TokenCase{"quotedListenAddress", "listen \"" + wide + "\";", true, true, {wide}},
        TokenCase{"wordRightAfterAClosingQuote", "server_name \"a\"b;", false, false, {}},
        TokenCase{"braceRightAfterAClosingQuote", "server_name \"a\"}\nlisten " + wide + ";", false, false, {}},
        TokenCase{"commentRightAfterAClosingQuote", "server_name \"a\"#x\n;", false, false, {}},
        TokenCase{"commentAfterAClosingQuoteAndASpace", "server_name \"a\" #x\n;", true, true, {}},
        TokenCase{"escapedSemicolonStaysInTheWord", "server_name a\\;listen " + wide + ";", true, true, {}},
        TokenCase{"escapedBackslashLetsTheSemicolonEnd", "server_name a\\\\;listen " + wide + ";", true, true, {wide}},
        TokenCase{"escapedQuoteInsideQuotes", "server_name \"a\\\";listen " + wide + ";\";", true, true, {}},
        TokenCase{"closingBraceInsideAWordIsALetter", "server_name a}\nlisten " + wide + ";", true, true, {}},
        TokenCase{"dollarBraceEndsAtASeparator", "server_name ${a;listen " + wide + "; #}", true, true, {wide}},
        TokenCase{"dollarBraceKeepsItsBrace", "server_name x${a}{;\nlisten " + wide + ";", false, false, {}},
        TokenCase{"onlyALineFeedEndsAComment", "# note\rlisten " + wide + ";\n", true, true, {}},
        // Other control and Unicode white space are letters: "\vlisten" is an unknown directive to nginx.
        TokenCase{"verticalTabIsALetter", "server_name a;\vlisten " + wide + ";", false, true, {}},
        TokenCase{"unicodeSpaceIsALetter", "server_name a\u00a0listen " + wide + ";", true, true, {}}),
    [](const ::testing::TestParamInfo<TokenCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace fenmarl
