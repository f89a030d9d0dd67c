// The surgical edits of an existing server block: the TLS lines and the HTTPS parameter spliced in at
// their anchors, the plain listener moved in place, and every other byte of the user's text kept.

#include "FenmarlCore/Configuration/ProjectConfiguration.hpp"

#include "FenmarlCore/NginxSyntax/NginxSyntax.hpp"

#include "Support/ErrorMessage.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace fenmarl {
namespace {

using testing::messageOf;
using testing::readFile;

// These sentences are compared whole with what messageOf returns, so a change of wording in the
// rewrites has to be repeated here, down to the curly apostrophe in listenerMoved.
constexpr const char* notLocated = "The native HTTP listener could not be located.";
constexpr const char* quotingSentence = "A configuration path contains unsupported characters.";
constexpr const char* listenerMoved = "The Nginx listener no longer matches the site’s registered port.";
// What messageOf gives for a call that throws nothing, which lets a test state success with the
// same equality as a refusal.
constexpr const char* accepted = "(no error)";

// The folder need not exist, because the rewrites only put its paths into the text. The golden TLS
// files contain these very paths, so a new value here means new golden files too.
const LocalTLSMaterial material{"/nonexistent-kestrow-state/TLS/E621E1F8-C36C-495A-93FC-0C247A3E6E5F"};

// The name is relative to the fixtures folder, which the build supplies through the macro, and
// includes the subfolder, as in ServerBlocks/shop.conf.
std::string fixture(const std::string& name) {
    return readFile(std::string(FENMARL_TEST_FIXTURES) + "/" + name);
}

bool isNew(const NginxSyntax::Statement& statement) {
    const std::string& first = statement.words.front();
    return first == "ssl_certificate" || first == "ssl_certificate_key" || first == "ssl_protocols" ||
           (first == "listen" && statement.words.size() == 3 && statement.words[2] == "ssl") ||
           statement.words == std::vector<std::string>({"absolute_redirect", "off"}) ||
           statement.words == std::vector<std::string>({"fastcgi_param", "HTTPS", "$https", "if_not_empty"});
}

// The statements of `output` that the rewrite added (the input has none that look alike), after checking
// that the others are the input's statements (words and depth) in their order, and that the input's bytes
// come back unchanged and in order around the added ones.
std::vector<NginxSyntax::Statement> addedStatements(const std::string& input, const std::string& output) {
    const std::vector<NginxSyntax::Statement> before = NginxSyntax::statements(input);
    std::vector<NginxSyntax::Statement> added;
    std::vector<std::vector<std::string>> kept;
    std::vector<std::vector<std::string>> original;
    for (const NginxSyntax::Statement& statement : NginxSyntax::statements(output)) {
        if (isNew(statement)) {
            added.push_back(statement);
        } else {
            kept.push_back(statement.words);
            // The depth travels as one more word, so a statement that slipped into another block
            // makes the comparison fail even when its own words are unchanged.
            kept.back().push_back("depth " + std::to_string(statement.depth));
        }
    }
    for (const NginxSyntax::Statement& statement : before) {
        original.push_back(statement.words);
        original.back().push_back("depth " + std::to_string(statement.depth));
    }
    // Not an ASSERT, so the byte comparison below still runs and shows its own difference.
    EXPECT_EQ(kept, original);

    // Cut out every added statement with the line feed and indentation that follow it: what remains must
    // be the input byte for byte.
    std::string remaining;
    std::size_t cursor = 0;
    for (const NginxSyntax::Statement& statement : added) {
        // The search starts behind the last word, so a semicolon inside a quoted word is not
        // mistaken for the end of the statement. Adding one puts end just past the semicolon.
        std::size_t end = output.find(';', statement.wordRanges.back().upperBound) + 1;
        EXPECT_EQ(output[end], '\n');
        // An added statement takes over the indentation already there and brings its own line feed
        // and indentation for what follows. In "    ssl_protocols TLSv1.2 TLSv1.3;\n    root
        // /srv;" the cut runs from "ssl_protocols" up to "root", which leaves "    root /srv;" as
        // it was.
        end = output.find_first_not_of(" \t", end + 1);
        // Copies the stretch between the previous cut and this statement. This works because added
        // is in the order of the output, so the cursor moves only forward.
        remaining += output.substr(cursor, statement.wordRanges.front().lowerBound - cursor);
        cursor = end;
    }
    // The tail behind the last cut. With nothing added the cursor is still 0 and the whole output
    // is compared with the input.
    remaining += output.substr(cursor);
    EXPECT_EQ(remaining, input);
    return added;
}

// Drops ranges and depth, so callers can compare the text of statements without their offsets.
std::vector<std::vector<std::string>> wordsOf(const std::vector<NginxSyntax::Statement>& statements) {
    std::vector<std::vector<std::string>> words;
    for (const NginxSyntax::Statement& statement : statements) {
        words.push_back(statement.words);
    }
    return words;
}

TEST(ServerBlockRewritesTLS, MatchesTheGoldenFilesAndKeepsEveryOtherByte) {
    struct Case {
        const char* input;
        const char* expected;
    };
    // The first input stands for a block as generated, the second for one with edits in it.
    for (const Case& golden : {Case{"ServerBlocks/shop.conf", "ServerBlockRewrites/generated-tls.conf"},
                               Case{"ServerBlockRewrites/edited.conf", "ServerBlockRewrites/edited-tls.conf"}}) {
        SCOPED_TRACE(golden.input);
        const std::string input = fixture(golden.input);
        const std::string output = ProjectConfiguration::addingTLS(input, material);
        EXPECT_EQ(output, fixture(golden.expected));
        // Only the checks inside the helper matter here, so its result is ignored. They also catch
        // a golden file that has itself lost or altered a byte of the input.
        addedStatements(input, output);
    }
}

TEST(ServerBlockRewritesTLS, AddsOnlyWhatTheBlockLacks) {
    // Listed in the order in which they must stand in the output, because addedStatements keeps
    // that order and the comparison below is not sorted.
    const std::vector<std::string> tls = {
        "listen 127.0.0.1:8443 ssl", "ssl_certificate " + material.serverCertificate(),
        "ssl_certificate_key " + material.serverKey(), "ssl_protocols TLSv1.2 TLSv1.3"};
    struct Case {
        const char* name;
        std::string block;
        // False only for the first case: an absolute_redirect inside a location is enough for the
        // rewrite to add none at server level.
        bool absoluteRedirectOff;
        // One parameter is expected for each fastcgi_pass, but none at all once the block has an
        // HTTPS parameter somewhere. The second case has two PHP locations and only one of them
        // sets HTTPS, yet the count is 0.
        int httpsParameters;
    };
    const std::vector<Case> cases = {
        {"an absolute_redirect of the user's, inside a location",
         "server {\n    listen 127.0.0.1:18080;\n    location / {\n        absolute_redirect on;\n"
         "        fastcgi_pass unix:/tmp/fpm.sock;\n    }\n}\n",
         false, 1},
        {"an HTTPS parameter without if_not_empty",
         "server {\n    listen 127.0.0.1:18080;\n    location ~ \\.php$ {\n        fastcgi_param HTTPS $https;\n"
         "        fastcgi_pass 127.0.0.1:9000;\n    }\n    location ~ \\.phar$ {\n"
         "        fastcgi_pass 127.0.0.1:9000;\n    }\n}\n",
         true, 0},
        {"two PHP locations and no fastcgi_pass at file level",
         "server {\n    listen 127.0.0.1:18080;\n    location ~ \\.php$ {\n        fastcgi_pass 127.0.0.1:9000;\n"
         "    }\n    location ~ \\.phar$ {\n        fastcgi_pass 127.0.0.1:9000;\n    }\n}\n",
         true, 2},
        {"no PHP at all, the listener at the end of a one-line block", "server { root /srv; listen 127.0.0.1:18080; }",
         true, 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string output = ProjectConfiguration::addingTLS(test.block, material);
        std::vector<std::string> lines;
        for (const std::vector<std::string>& words : wordsOf(addedStatements(test.block, output))) {
            std::string line;
            for (const std::string& word : words) {
                // The separator is left out before the first word. Joining with spaces loses
                // nothing here, since the certificate paths of material contain none.
                line += (line.empty() ? "" : " ") + word;
            }
            lines.push_back(line);
        }
        std::vector<std::string> expected = tls;
        if (test.absoluteRedirectOff) {
            expected.push_back("absolute_redirect off");
        }
        // Inserts the same line as many times as the count says, so 0 adds nothing and 2 adds it
        // twice, after the server-level lines.
        expected.insert(expected.end(), test.httpsParameters, "fastcgi_param HTTPS $https if_not_empty");
        EXPECT_EQ(lines, expected);
    }
}

TEST(ServerBlockRewritesTLS, WritesTheCertificatePathsAsQuotedWords) {
    const LocalTLSMaterial odd{"/state/TLS/a \"b\" \\ c"};
    const std::string output = ProjectConfiguration::addingTLS("server {\n    listen 127.0.0.1:1;\n}\n", odd);
    EXPECT_NE(output.find("    ssl_certificate \"/state/TLS/a \\\"b\\\" \\\\ c/site.pem\";\n"), std::string::npos)
        << output;
    // The other half of the check: the tokenizer has to undo the quoting and give back the exact
    // path. The fixed positions also pin the certificate directly before its key.
    const std::vector<NginxSyntax::Statement> statements = NginxSyntax::statements(output);
    EXPECT_EQ(statements[2].words, std::vector<std::string>({"ssl_certificate", odd.serverCertificate()}));
    EXPECT_EQ(statements[3].words, std::vector<std::string>({"ssl_certificate_key", odd.serverKey()}));
}

TEST(ServerBlockRewrites, RefusesWithTheirSentences) {
    const std::string block = fixture("ServerBlocks/shop.conf");
    struct Case {
        const char* name;
        // Calls a rewrite and drops its result, since only the thrown message counts. The closures
        // that capture by reference use block, which outlives the loop below.
        std::function<void()> rewrite;
        const char* sentence;
    };
    const std::vector<Case> cases = {
        {"TLS: the first listener inside a location, a correct one after it",
         [] {
             ProjectConfiguration::addingTLS(
                 "server {\n    location / {\n        listen 127.0.0.1:1;\n    }\n    listen 127.0.0.1:18080;\n}\n",
                 material);
         },
         notLocated},
        {"TLS: no listener", [] { ProjectConfiguration::addingTLS("server {\n    root /srv;\n}\n", material); },
         notLocated},
        {"TLS: a listener at file level", [] { ProjectConfiguration::addingTLS("listen 127.0.0.1:1;\n", material); },
         notLocated},
        {"TLS: a listener only in a comment",
         [] { ProjectConfiguration::addingTLS("server {\n    # listen 127.0.0.1:1;\n}\n", material); }, notLocated},
        {"TLS: a certificate folder with a dollar sign",
         [&] { ProjectConfiguration::addingTLS(block, LocalTLSMaterial{"/state/TLS/$site"}); }, quotingSentence},
        {"TLS: a certificate folder with a line feed",
         [&] { ProjectConfiguration::addingTLS(block, LocalTLSMaterial{"/state/TLS/a\nb"}); }, quotingSentence},
        {"TLS: the tokenizer's own sentence",
         [] { ProjectConfiguration::addingTLS("server {\n    listen 127.0.0.1:1;\n", material); },
         "The project configuration ends inside a directive or block."},
        {"port: a default_server listener",
         [] {
             ProjectConfiguration::replacingListenPort("server {\n    listen 127.0.0.1:18080 default_server;\n}\n",
                                                       18080, 18081);
         },
         listenerMoved},
        {"port: only the TLS listener on that port",
         [] {
             ProjectConfiguration::replacingListenPort("server {\n    listen 127.0.0.1:18080 ssl;\n}\n", 18080, 18081);
         },
         listenerMoved},
        {"port: the listener written twice",
         [] {
             ProjectConfiguration::replacingListenPort(
                 "server {\n    listen 127.0.0.1:18080;\n    listen \"127.0.0.1:18080\";\n}\n", 18080, 18081);
         },
         listenerMoved},
        {"port: the listener inside a location",
         [] {
             ProjectConfiguration::replacingListenPort(
                 "server {\n    location / {\n        listen 127.0.0.1:18080;\n    }\n}\n", 18080, 18081);
         },
         listenerMoved},
        {"port: another registered port", [&] { ProjectConfiguration::replacingListenPort(block, 18090, 18081); },
         listenerMoved},
        {"port: the same port under another name",
         [] { ProjectConfiguration::replacingListenPort("server {\n    listen localhost:18080;\n}\n", 18080, 18081); },
         listenerMoved},
        {"port: the tokenizer's own sentence",
         [] { ProjectConfiguration::replacingListenPort("server {\n    listen \"127.0.0.1:18080;\n}\n", 18080, 1); },
         "A quoted or escaped project directive is incomplete."},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(messageOf(test.rewrite), test.sentence) << test.name;
    }
}

// The output is the input with the listener's address word, and nothing else, written anew as `word`.
void expectOnlyAddressChanged(const std::string& input, const std::string& output, const std::string& word) {
    // The loop keeps the last two-word listen it finds, so the input should have just one. TLS
    // listeners have a third word and are passed over.
    NginxSyntax::Range range;
    for (const NginxSyntax::Statement& statement : NginxSyntax::statements(input)) {
        if (statement.words.front() == "listen" && statement.words.size() == 2) {
            range = statement.wordRanges[1];
        }
    }
    // An upper bound of 0 means that no listener was found. A failed ASSERT leaves only this
    // helper, not the test that called it.
    ASSERT_NE(range.upperBound, 0u);
    EXPECT_EQ(output.substr(0, range.lowerBound), input.substr(0, range.lowerBound));
    EXPECT_EQ(output.substr(range.lowerBound, word.size()), word);
    // The two texts are picked up again at different offsets, because the new word may be longer
    // or shorter than the old one. The range includes the quotes, so word has to be given with
    // them.
    EXPECT_EQ(output.substr(range.lowerBound + word.size()), input.substr(range.upperBound));
}

TEST(ServerBlockRewritesPort, MovesTheListenerInItsOwnQuotesAndNothingElse) {
    const std::string edited = fixture("ServerBlockRewrites/edited.conf");
    const std::string moved = ProjectConfiguration::replacingListenPort(edited, 18080, 18081);
    EXPECT_EQ(moved, fixture("ServerBlockRewrites/edited-port.conf"));
    // Checks the same result without relying on the golden file: the address changes and its
    // double quotes stay.
    expectOnlyAddressChanged(edited, moved, "\"127.0.0.1:18081\"");

    struct Case {
        const char* name;
        std::string block;
        std::string expected;
    };
    const std::string withTLS = ProjectConfiguration::addingTLS(fixture("ServerBlocks/shop.conf"), material);
    std::string withTLSMoved = withTLS;
    withTLSMoved.replace(withTLSMoved.find("listen 127.0.0.1:18080;"), 23, "listen 127.0.0.1:2;");
    const std::vector<Case> cases = {
        {"single quotes", "server {\n  listen '127.0.0.1:18080' ;\n}\n", "server {\n  listen '127.0.0.1:2' ;\n}\n"},
        {"a TLS block: the 8443 listener stays", withTLS, withTLSMoved},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Port 2 is four characters shorter than 18080, which shows that the text behind the
        // address moves up intact.
        EXPECT_EQ(ProjectConfiguration::replacingListenPort(test.block, 18080, 2), test.expected);
    }
    // A move to the port it already has is accepted and changes nothing; the listener does not
    // count as a duplicate of itself.
    EXPECT_EQ(ProjectConfiguration::replacingListenPort(edited, 18080, 18080), edited);
    // Nginx keeps the backslash of "\\8" in the word, so that listener is not the site's port.
    EXPECT_THROW(ProjectConfiguration::replacingListenPort("server { listen 127.0.0.1:180\\80; }", 18080, 2),
                 FenmarlError);
}

TEST(ServerBlockRewrites, ARewrittenBlockReadsBackAndRewritesAgain) {
    // The port change after HTTPS, and HTTPS after the port change, give the same text.
    const std::string block = fixture("ServerBlockRewrites/edited.conf");
    // Both orders must agree because the two rewrites touch different places: the port change
    // leaves the TLS listener on 8443 alone, and the TLS lines do not depend on the plain port.
    const std::string tlsThenPort =
        ProjectConfiguration::replacingListenPort(ProjectConfiguration::addingTLS(block, material), 18080, 18081);
    const std::string portThenTLS =
        ProjectConfiguration::addingTLS(ProjectConfiguration::replacingListenPort(block, 18080, 18081), material);
    EXPECT_EQ(tlsThenPort, portThenTLS);
    // Moving the port back must give the TLS text exactly, with no trace of the detour over 18081.
    EXPECT_EQ(ProjectConfiguration::replacingListenPort(tlsThenPort, 18081, 18080),
              ProjectConfiguration::addingTLS(block, material));

    // A second TLS pass adds a second set, which the candidate check later refuses; the first set is read back as
    // the user's own.
    const std::string twice =
        ProjectConfiguration::addingTLS(ProjectConfiguration::addingTLS(block, material), material);
    const std::vector<NginxSyntax::Statement> statements = NginxSyntax::statements(twice);
    EXPECT_EQ(std::count_if(statements.begin(), statements.end(),
                            [](const NginxSyntax::Statement& statement) {
                                return statement.words == std::vector<std::string>({"listen", "127.0.0.1:8443", "ssl"});
                            }),
              2);
    // The HTTPS parameter is not doubled like the TLS listener. A block that already has one gets
    // no more, so both of those counted here were there after the first pass.
    EXPECT_EQ(std::count_if(statements.begin(), statements.end(),
                            [](const NginxSyntax::Statement& statement) {
                                // The size is tested first because a statement may consist of a
                                // single word. The match is on the parameter's name, whatever its
                                // value.
                                return statement.words.size() > 1 && statement.words[1] == "HTTPS";
                            }),
              2);
}

} // namespace
} // namespace fenmarl

namespace fenmarl {
namespace {

// A different refusal from listenerMoved: here the old listener is found, but the text after the
// move would not be acceptable.
constexpr const char* identicalListeners =
    "Moving the listener would leave two identical listen directives in the server block.";

// Puts each line at server level with four spaces and closes with server_name, so an empty list
// still gives a complete block with one directive.
std::string blockWith(const std::vector<std::string>& lines) {
    std::string text = "server {\n";
    for (const std::string& line : lines) {
        text += "    " + line + "\n";
    }
    return text + "    server_name shop.test;\n}\n";
}

TEST(ServerBlockRewritesPort, RefusesAMoveThatLeavesTwoIdenticalListeners) {
    // Listeners are compared by their words after the move, so quotes make no difference and one
    // inside a location counts too. The last case has its duplicate among the TLS listeners, which
    // the move does not touch: the whole result is examined, not just the moved line.
    const struct {
        const char* name;
        std::vector<std::string> lines;
    } cases[] = {
        {"the new port listed already", {"listen 127.0.0.1:18080;", "listen 127.0.0.1:9099;"}},
        {"the new port in quotes", {"listen 127.0.0.1:18080;", "listen \"127.0.0.1:9099\";"}},
        {"the new port inside a location", {"listen 127.0.0.1:18080;", "location / { listen 127.0.0.1:9099; }"}},
        {"two identical TLS listeners",
         {"listen 127.0.0.1:8443 ssl;", "listen 127.0.0.1:18080;", "listen 127.0.0.1:8443 ssl;"}},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        EXPECT_EQ(messageOf([&] { ProjectConfiguration::replacingListenPort(blockWith(item.lines), 18080, 9099); }),
                  identicalListeners);
    }
    // A listener on the new port with further words is another listener.
    const std::string withTLS = blockWith({"listen 127.0.0.1:18080;", "listen 127.0.0.1:9099 ssl;"});
    EXPECT_EQ(ProjectConfiguration::replacingListenPort(withTLS, 18080, 9099),
              blockWith({"listen 127.0.0.1:9099;", "listen 127.0.0.1:9099 ssl;"}));
}

// Every block made of a choice of listeners: where the move is accepted, the move back is too and gives
// the block back byte for byte.
TEST(ServerBlockRewritesPort, EveryAcceptedMoveCanBeMovedBack) {
    // The 8443 listener is in the pool twice on purpose, so that some choices contain an identical
    // pair that has nothing to do with the moved port.
    const std::vector<std::string> pool = {"listen 127.0.0.1:18080;",
                                           "listen 127.0.0.1:9099;",
                                           "listen '127.0.0.1:18080';",
                                           "listen \"127.0.0.1:9099\";",
                                           "listen 127.0.0.1:9099 ssl;",
                                           "listen 127.0.0.1:8443 ssl;",
                                           "listen 127.0.0.1:8443 ssl;",
                                           "listen 127.0.0.1:18080 default_server;",
                                           "location / { listen 127.0.0.1:9099; }"};
    int moves = 0;
    for (unsigned choice = 0; choice < (1U << pool.size()); ++choice) {
        std::vector<std::string> lines;
        for (std::size_t index = 0; index < pool.size(); ++index) {
            if ((choice & (1U << index)) != 0) {
                lines.push_back(pool[index]);
            }
        }
        const std::string block = blockWith(lines);
        std::string moved;
        try {
            // Choice 3 shows why the duplicate rule matters for the way back: with both plain
            // listeners present, a move would leave two on 9099, and the return could not tell
            // which one to change.
            moved = ProjectConfiguration::replacingListenPort(block, 18080, 9099);
        } catch (const FenmarlError&) {
            // A refused move has nothing to undo. Only FenmarlError is caught, so an exception of
            // another type still fails the test.
            continue;
        }
        ++moves;
        std::string back;
        // If the move back throws, the message differs from accepted and back stays empty, so the
        // comparison below fails as well.
        EXPECT_EQ(messageOf([&] { back = ProjectConfiguration::replacingListenPort(moved, 9099, 18080); }), accepted)
            << block;
        // Byte equality covers the quoting too: a listener that started in single quotes must come
        // back in single quotes.
        EXPECT_EQ(back, block);
    }
    // Without this the test would pass even if each of the moves were refused and the loop had
    // compared nothing.
    EXPECT_GT(moves, 0);
}

} // namespace
} // namespace fenmarl
