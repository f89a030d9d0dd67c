// The names of the target platform's places in the application's sentences, as this platform
// names them; everything else in a sentence stays.
#include <string>

#include <gtest/gtest.h>

#include "Platform/PlatformWords.hpp"

namespace fenmarl {
namespace {

// Runs application sentences through onThisPlatform and compares the whole result, in two ways.
// The first test lists sentences with the wording expected here, among them names at a sentence's
// start, sentences replaced whole, longer words that must stay and the empty string. The second
// takes its input from platformWords() itself, so an entry added to that table is tested without a
// change here. An entry whose wording depends on its surroundings still needs a sentence in the
// first list.
TEST(PlatformWordsTests, TheTargetPlatformsPlacesTakeThisPlatformsNames) {
    struct Case {
        std::string sentence;
        std::string here;
    };
    // One name takes different words by its surroundings: "macOS declined" becomes "The system
    // declined", "macOS requires" becomes "Debian requires", and "your macOS Keychain" becomes
    // "your certificate database". A longer phrase therefore has to win over the short name inside
    // it: were "macOS" replaced by itself first, the first sentence here would begin with
    // "Debian".
    for (const Case& each : std::vector<Case>{
             {"macOS declined administrator authorization for the hostname.",
              "The system declined administrator authorization for the hostname."},
             // The helpers are Kestrow's, not the system's.
             {"The macOS helper forwards loopback port 80 to Nginx on port 8080 for all local sites using that "
              "listener.",
              "Kestrow\u2019s helper forwards loopback port 80 to Nginx on port 8080 for all local sites using that "
              "listener."},
             {"Allow the macOS helper to forward localhost port 443 to Nginx on port 8443.",
              "Allow Kestrow\u2019s helper to forward localhost port 443 to Nginx on port 8443."},
             {"Enable the signed hostname helper in macOS before adding the entry.",
              "Enable the signed hostname helper in Login Items before adding the entry."},
             // The system's Python comes with Debian here.
             {"Apple developer tools", "Debian"},
             {"Choose a native Homebrew PostgreSQL installation under your macOS user account.",
              "Choose a native Homebrew PostgreSQL installation under your user account."},
             {"Use an unprivileged macOS account to create the database.",
              "Use an unprivileged user account to create the database."},
             {"The helper could not verify macOS authorization.",
              "The helper could not verify the system\u2019s authorization."},
             {"macOS requires elevated access for port 80 on this Mac.",
              "Debian requires elevated access for port 80 on this computer."},
             {"Allow Kestrow in System Settings under Login Items & Extensions, then check again.",
              "Allow Kestrow in Login Items, then check again."},
             {"Allow Kestrow in System Settings, then return here and click Check HTTPS.",
              "Allow Kestrow in Login Items, then return here and click Check HTTPS."},
             {"Open System Settings", "Open Login Items"},
             {"Enable the Kestrow hostname helper once to update the Mac\u2019s hosts file from this window.",
              "Enable the Kestrow hostname helper once to update this computer\u2019s hosts file from this window."},
             {"Map shop.test to 127.0.0.1 for this Mac. macOS may ask for an administrator password.",
              "Map shop.test to 127.0.0.1 for this computer. The system may ask for an administrator password."},
             {"macOS trusts this site\u2019s certificate",
              "Your certificate database trusts this site\u2019s certificate"},
             {"Approve this site\u2019s local certificate authority for SSL in your macOS Keychain.",
              "Approve this site\u2019s local certificate authority for SSL in your certificate database."},
             // A name replaced at a sentence's start keeps its capital.
             {"Keychain Access is where the certificate shows.",
              "The certificate database is where the certificate shows."},
             // A sentence whose steps differ here is replaced whole.
             {"In Keychain Access, use the login keychain. Open the certificate\u2019s Trust section and set Secure "
              "Sockets Layer (SSL) to Always Trust.",
              "In Chromium\u2019s certificate settings, open Authorities and import this certificate. Check Trust "
              "this certificate for identifying websites."},
             {"Keychain Access could not open the local certificate.", "The local certificate could not be opened."},
             {"The hosts entry was added. Keychain trust could not be verified.",
              "The hosts entry was added. Trust in the certificate database could not be verified."},
             // The store a site's authority is added to is the one the browsers read.
             {"Add the local certificate to Keychain. The system returned 5.",
              "Add the local certificate to your NSS certificate database (~/.pki/nssdb), which Chromium and Firefox "
              "read. The system returned 5."},
             {"macOS", "Debian"},
             // Only whole names: words that merely hold one stay.
             {"macOSX on a Macintosh of this Machine", "macOSX on a Macintosh of this Machine"},
             {"Nothing of the target platform here.", "Nothing of the target platform here."},
             {"", ""},
         }) {
        EXPECT_EQ(onThisPlatform(each.sentence), each.here) << each.sentence;
    }
}

TEST(PlatformWordsTests, NoNameOfTheTargetPlatformIsLeftAfterTheTable) {
    // With an empty table the loops below would pass without checking anything.
    ASSERT_FALSE(platformWords().empty());
    for (const PlatformWord& word : platformWords()) {
        // The target stands between spaces in the middle of a sentence. It is thus a whole name,
        // and the capital that a replacement takes at a sentence's start does not come into play,
        // so the result must hold the table's wording to the letter.
        const std::string sentence = "Before " + std::string(word.target) + " after";
        const std::string replaced = onThisPlatform(sentence);
        EXPECT_EQ(replaced, "Before " + std::string(word.here) + " after");
        // This is a plain substring search, stricter than the whole-name matching of the
        // replacement. A replacement may hold no target at all, not even inside a longer word, and
        // neither its own target nor that of another entry. Otherwise a second pass over the
        // sentence could change it again.
        for (const PlatformWord& other : platformWords()) {
            EXPECT_EQ(replaced.find(other.target), std::string::npos) << word.target << " leaves " << other.target;
        }
    }
}

} // namespace
} // namespace fenmarl
