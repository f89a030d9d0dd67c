// Locating a site's file through the main file's single servers include, the snapshot of every file a
// change depends on, and the re-check that refuses a change when any of them moved.

#include "FenmarlCore/Configuration/SiteFiles.hpp"

#include "FenmarlCore/Command/Patterns.hpp"
#include "FenmarlCore/Configuration/ProjectConfiguration.hpp"

#include "Support/ErrorMessage.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace fenmarl {
namespace {

namespace fs = std::filesystem;

using testing::messageOf;
using testing::readFile;
using testing::TemporaryDirectory;
using testing::writeFile;

// Success has a text of its own, so a table can hold acceptances and refusals in one expected
// column and check both with the same comparison. The tests that branch on it wrap one side in
// std::string, because comparing two const char pointers with == would compare addresses instead
// of characters.
constexpr const char* accepted = "(no error)";
constexpr const char* outsideSentence =
    "The active Nginx configuration is outside the provider configuration directory or is not a regular file.";
constexpr const char* includeSentence =
    "The active Nginx configuration must contain exactly one direct servers/* or servers/*.conf include.";
constexpr const char* redirectSentence =
    "The Nginx servers include directory must be native and may not redirect through a symbolic link.";
// The apostrophe is the typographic one. The tests compare whole sentences byte for byte, so an
// ASCII apostrophe on either side fails them.
constexpr const char* foreignSentence = "The target already exists without the project’s ownership marker.";
constexpr const char* pathSentence = "The native configuration path changed. Review the site again.";
// Unlike the refusal for the main file or the site's own file, this sentence ends without a path,
// so it can be compared whole.
constexpr const char* neighborSentence = "Another Nginx server include changed. Review the site again.";

// The closing newline is part of the marker: a file holding the same line without it is refused as
// foreign. The id is in upper case here but in lower case in the file name below.
constexpr const char* marker = "# Fenmarl Works project E621E1F8-C36C-495A-93FC-0C247A3E6E5F\n";
// Must carry the same id as the marker and site(), or the tree's destination would no longer be
// the path the code under test derives for that site.
constexpr const char* siteFile = "fenmarl-works-e621e1f8-c36c-495a-93fc-0c247a3e6e5f.conf";

// The text goes into the http block unchanged, so a caller supplies its own indentation and a
// newline after each line. The mime.types include is there in every variant, so an include that
// has nothing to do with servers never counts against the single one required.
std::string mainFile(const std::string& includes) {
    return "worker_processes 1;\nevents {}\nhttp {\n    include mime.types;\n" + includes + "}\n";
}

// A provider tree: "<tmp>/etc" is the writable root, "etc/nginx/nginx.conf" the main file including
// servers/* with one neighbour, "etc/nginx/servers/other.conf".
struct ProviderTree {
    // Declared first because the paths below are built from it in declaration order, each from the
    // ones before it. Moving a member above one it uses would read a string that is not yet
    // constructed.
    TemporaryDirectory folder;
    // Canonical because a temporary directory may itself lie behind a symbolic link, and a main
    // file reached through a linked folder is refused. Without this, even the accepted cases could
    // fail on such a machine.
    std::string etc = canonical(folder.path()) + "/etc";
    std::string nginx = etc + "/nginx";
    std::string base = nginx + "/nginx.conf";
    std::string servers = nginx + "/servers";
    std::string destination = servers + "/" + siteFile;
    std::string neighbor = servers + "/other.conf";

    // Creating the deepest folder also creates etc and nginx. The destination is deliberately left
    // unwritten, so a fresh tree stands for a site that has no file yet; tests that need one write
    // it themselves.
    ProviderTree() {
        fs::create_directories(servers);
        writeFile(base, mainFile("    include servers/*;\n"));
        writeFile(neighbor, "server { listen 127.0.0.1:9999; }\n");
    }

    // Returns a new value on each call, so a case can alter its own copy while the tree still
    // describes the original setup.
    NginxContext context() const {
        NginxContext context;
        context.binary = "/usr/sbin/nginx";
        context.configuration = base;
        context.writableRoot = etc;
        return context;
    }
};

Project site() {
    Project project =
        Project::make("Shop", "/srv/shop", "/srv/shop/public", "shop.test", 18080, "homebrew:php", "homebrew:nginx");
    // A fixed id makes the marker and the file name predictable. The text is a valid UUID, so the
    // parse result can be dereferenced without a check.
    project.id = *Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    return project;
}

// Every entry below a folder with its bytes, permission bits and inode: what "left as it was" compares.
std::map<std::string, std::string> treeState(const std::string& folder) {
    std::map<std::string, std::string> state;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        // lstat describes a symbolic link itself and not its target, so swapping a file for a link
        // shows up. The mode number includes the file type as well as the permission bits.
        struct stat status {};
        ::lstat(entry.path().c_str(), &status);
        std::string item = std::to_string(status.st_mode) + ":" + std::to_string(status.st_ino);
        // is_regular_file follows links, so without the second test a link to a file would be
        // recorded with its target's bytes.
        if (entry.is_regular_file() && !entry.is_symlink()) {
            item += ":" + readFile(entry.path());
        }
        // Keyed by full path, so the order in which the directory is walked does not affect a
        // comparison. Timestamps are left out: changing a mode and setting it back gives an equal
        // state.
        state[entry.path().string()] = item;
    }
    return state;
}

// The include found for each main file, or its refusal.
struct IncludeCase {
    const char* what;
    std::string includes; // lines placed inside the http block
    // Either the accepted text or the whole refusal sentence. The two fields below are read only
    // for accepted cases, so refusals leave them at their defaults.
    const char* expected;
    std::string include = ""; // the line kept as the include
    std::string mask = "";
};

TEST(SiteFilesLocation, FindsTheOneDirectServersIncludeOrRefusesWithItsSentence) {
    ProviderTree tree;
    const std::vector<IncludeCase> cases = {
        {"servers/*", "    include servers/*;\n", accepted, "    include servers/*;", "*"},
        {"servers/*.conf with blanks and a comment", "\tinclude  servers/*.conf; \t# the sites\n", accepted,
         "\tinclude  servers/*.conf; \t# the sites", "*.conf"},
        {"the servers directory named absolutely", "    include " + tree.servers + "/*;\n", accepted,
         "    include " + tree.servers + "/*;", "*"},
        {"a commented-out copy beside the live include", "    # include servers/*;\n    include servers/*;\n", accepted,
         "    include servers/*;", "*"},
        {"both servers/* and servers/*.conf", "    include servers/*;\n    include servers/*.conf;\n", includeSentence},
        {"no servers include", "", includeSentence},
        {"only another folder", "    include /etc/nginx/sites/*;\n", includeSentence},
        {"a second directive on the line", "    include mime.types; include servers/*;\n", includeSentence},
        {"only a commented-out include", "    #include servers/*;\n", includeSentence},
        {"a quoted include", "    include \"servers/*\";\n", includeSentence},
        {"servers of another folder", "    include other/servers/*;\n", redirectSentence},
        {"a folder whose name ends in servers", "    include myservers/*;\n", redirectSentence},
        {"a dot on the way", "    include ./servers/*;\n", redirectSentence},
    };
    // One tree serves all the cases, since each rewrites only the main file and the lookup writes
    // nothing.
    for (const IncludeCase& test : cases) {
        SCOPED_TRACE(test.what);
        writeFile(tree.base, mainFile(test.includes));
        // Declared outside the lambda so the result outlives the call. After a refusal it is still
        // default-constructed and is not examined.
        SiteConfigurationFiles files;
        EXPECT_EQ(messageOf([&] { files = siteConfigurationFiles(site(), tree.context()); }), test.expected);
        if (std::string(test.expected) == accepted) {
            EXPECT_EQ(files.include, test.include);
            EXPECT_EQ(files.mask, test.mask);
            EXPECT_EQ(files.base, tree.base);
            EXPECT_EQ(files.destination, tree.destination);
            // The snapshot holds the complete main file, not just the include line, so a later
            // edit anywhere in it can be noticed.
            EXPECT_EQ(files.root.data, mainFile(test.includes));
            EXPECT_FALSE(files.original.has_value());
            // A count of one together with the lookup below proves that other.conf is the only
            // neighbour.
            EXPECT_EQ(files.neighbors.size(), 1U);
            EXPECT_TRUE(files.neighbors.contains(tree.neighbor));
        }
    }
}

// Refusals of the main file and the servers folder, each on a tree changed by `change`; the bytes of
// every file are the same afterwards.
struct TreeCase {
    // The change gets both the tree and the context because some cases alter the disk, some only
    // the paths the caller passes in, and some both.
    const char* what;
    std::function<void(ProviderTree&, NginxContext&)> change;
    const char* expected;
};

TEST(SiteFilesLocation, RefusesMainFilesAndServersFoldersItCannotTrust) {
    const std::vector<TreeCase> cases = {
        {"a main file outside the writable root",
         [](ProviderTree& tree, NginxContext& context) { context.writableRoot = tree.etc + "/other"; },
         outsideSentence},
        {"a writable root that only shares a prefix",
         [](ProviderTree& tree, NginxContext& context) {
             fs::create_directory(tree.etc + "2");
             // Cutting the last letter gives "<tmp>/et", which is a textual prefix of
             // "<tmp>/etc/nginx/nginx.conf" but not a folder above it. A plain starts-with test
             // would accept it; the check has to respect path components.
             context.writableRoot = tree.etc.substr(0, tree.etc.size() - 1);
         },
         outsideSentence},
        {"a main file reached through a linked folder",
         [](ProviderTree& tree, NginxContext& context) {
             // The link leads to the real nginx folder inside the writable root, so the file
             // itself would qualify. It is refused for the way the path is spelled.
             fs::create_directory_symlink(tree.nginx, tree.etc + "/nginx-link");
             context.configuration = tree.etc + "/nginx-link/nginx.conf";
         },
         outsideSentence},
        {"a main file that is a symbolic link",
         [](ProviderTree& tree, NginxContext& context) {
             // The link target is relative to the link's own folder, so it names the real
             // nginx.conf beside it.
             fs::create_symlink("nginx.conf", tree.nginx + "/linked.conf");
             context.configuration = tree.nginx + "/linked.conf";
         },
         outsideSentence},
        {"a main file named with ..",
         [](ProviderTree& tree, NginxContext& context) {
             // The path resolves to the genuine main file because the servers folder exists. Only
             // the ".." makes it unacceptable.
             context.configuration = tree.nginx + "/servers/../nginx.conf";
         },
         outsideSentence},
        {"a missing main file", [](ProviderTree& tree, NginxContext&) { fs::remove(tree.base); }, outsideSentence},
        {"a main file that is not valid UTF-8",
         [](ProviderTree& tree, NginxContext&) {
             // The include line is correct, so the encoding is the only reason to refuse: 0xe9
             // followed by a blank is a broken multi-byte sequence, and 0xff and 0xfe never occur
             // in UTF-8.
             writeFile(tree.base, mainFile("    include servers/*;\n    # caf\xe9 \xff\xfe\n"));
         },
         outsideSentence},
        {"a servers folder that is a symbolic link",
         [](ProviderTree& tree, NginxContext&) {
             // After the rename and the link, every file is still reachable under its old path,
             // which leaves the link itself as the only thing to object to.
             fs::rename(tree.servers, tree.nginx + "/real-servers");
             fs::create_directory_symlink("real-servers", tree.servers);
         },
         redirectSentence},
    };
    for (const TreeCase& test : cases) {
        SCOPED_TRACE(test.what);
        // Each case needs its own tree, because the changes move, delete or replace files that the
        // next case depends on.
        ProviderTree tree;
        NginxContext context = tree.context();
        test.change(tree, context);
        // Taken after the change and before the call, so the comparison below covers only what the
        // lookup itself did.
        const auto before = treeState(tree.folder.path());
        EXPECT_EQ(messageOf([&] { siteConfigurationFiles(site(), context); }), test.expected);
        EXPECT_EQ(treeState(tree.folder.path()), before);
    }
}

TEST(SiteFilesLocation, TakesTheSiteFileOnlyWithItsOwnMarkerOnTheFirstLine) {
    // Ownership is an exact match of the first line. The same id in lower case, another id, a
    // blank line ahead of the marker and a marker without its newline all count as foreign. The
    // marker alone is enough, with no block after it. In the last case the marker is right, but
    // the invalid byte after it still makes the file foreign.
    const std::vector<std::pair<std::string, const char*>> cases = {
        {std::string(marker) + "server {}\n", accepted},
        {std::string(marker), accepted},
        {"server {}\n", foreignSentence},
        {"# Fenmarl Works project 00000000-0000-4000-8000-000000000000\nserver {}\n", foreignSentence},
        {"# Fenmarl Works project e621e1f8-c36c-495a-93fc-0c247a3e6e5f\nserver {}\n", foreignSentence},
        {"\n" + std::string(marker), foreignSentence},
        {"", foreignSentence},
        {std::string(marker).substr(0, std::string(marker).size() - 1), foreignSentence},
        {std::string(marker) + "# caf\xe9\n", foreignSentence},
    };
    for (const auto& [contents, expected] : cases) {
        SCOPED_TRACE(contents);
        ProviderTree tree;
        writeFile(tree.destination, contents);
        const auto before = treeState(tree.folder.path());
        SiteConfigurationFiles files;
        EXPECT_EQ(messageOf([&] { files = siteConfigurationFiles(site(), tree.context()); }), expected);
        EXPECT_EQ(treeState(tree.folder.path()), before);
        if (std::string(expected) == accepted) {
            // An assertion rather than an expectation: it ends the test here if the file was not
            // captured, before the next line dereferences the optional.
            ASSERT_TRUE(files.original.has_value());
            EXPECT_EQ(files.original->data, contents);
            EXPECT_FALSE(files.neighbors.contains(tree.destination)) << "the site's own file is no neighbour";
        }
    }
}

TEST(SiteFilesNeighbors, TakesWhatTheMaskMatchesExceptHiddenFilesAndTheSiteFile) {
    ProviderTree tree;
    // Matches * but not *.conf, so it tells the two masks apart. The two files after it start with
    // a dot, which a wildcard does not match in shell-style globbing, so they are absent under
    // either mask even though one ends in .conf.
    writeFile(tree.servers + "/notes.txt", "notes\n");
    writeFile(tree.servers + "/.fenmarl-works-candidate-1234", "server {}\n");
    writeFile(tree.servers + "/.hidden.conf", "server {}\n");
    writeFile(tree.destination, std::string(marker));
    // Reduces the snapshot to bare file names. The map is ordered by path, so the expected lists
    // must be in sorted order, with the site's file ahead of other.conf.
    auto paths = [](const std::map<std::string, FileImage>& images) {
        std::vector<std::string> names;
        for (const auto& [path, image] : images) {
            names.push_back(fs::path(path).filename().string());
        }
        return names;
    };
    EXPECT_EQ(paths(includedServerFiles(tree.servers, "*", tree.destination)),
              (std::vector<std::string>{"notes.txt", "other.conf"}));
    EXPECT_EQ(paths(includedServerFiles(tree.servers, "*.conf", tree.destination)),
              (std::vector<std::string>{"other.conf"}));
    EXPECT_EQ(paths(includedServerFiles(tree.servers, "*.conf", "")),
              (std::vector<std::string>{siteFile, "other.conf"}));
    EXPECT_EQ(includedServerFiles(tree.servers, "*", "").at(tree.neighbor).data, "server { listen 127.0.0.1:9999; }\n");
}

TEST(SiteFilesNeighbors, FailsOnAMatchingEntryThatIsNoPlainFile) {
    for (const char* kind : {"folder", "link"}) {
        SCOPED_TRACE(kind);
        ProviderTree tree;
        if (std::string(kind) == "folder") {
            fs::create_directory(tree.servers + "/nested.conf");
        } else {
            // The link points at a neighbour that is a regular file, so what is refused is the
            // link and not its target.
            fs::create_symlink("other.conf", tree.servers + "/linked.conf");
        }
        // The failure has to come out of the whole lookup and not be skipped, since leaving the
        // entry out would hide a file that the include matches. Either opening is accepted, but
        // the message must name a path in the servers folder.
        const std::string message = messageOf([&] { siteConfigurationFiles(site(), tree.context()); });
        EXPECT_TRUE(message.starts_with("Open failed for ") || message.starts_with("Expected a regular")) << message;
        EXPECT_NE(message.find(tree.servers), std::string::npos) << message;
    }
}

// A change made after the snapshot, and the sentence the re-check gives for it.
struct ChangeCase {
    const char* what;
    std::function<void(ProviderTree&, NginxContext&)> change;
    // A prefix because the sentence for a changed file ends with that file's path, which differs
    // between the main file and the site's file.
    const char* expected; // a prefix of the sentence
};

TEST(SiteFilesRecheck, RefusesEveryChangeMadeSinceTheSnapshot) {
    // The hidden staging file is accepted because the mask does not match it, so a temporary file
    // placed in the servers folder does not invalidate a snapshot. For a neighbour, the mode, the
    // inode and the bytes each count on their own. A site file that appears is refused even with
    // the right marker, since the snapshot recorded that there was none.
    const std::vector<ChangeCase> cases = {
        {"nothing", [](ProviderTree&, NginxContext&) {}, accepted},
        {"a new hidden staging file",
         [](ProviderTree& tree, NginxContext&) { writeFile(tree.servers + "/.fenmarl-works-X", "x"); }, accepted},
        {"a neighbour's mode", [](ProviderTree& tree, NginxContext&) { ::chmod(tree.neighbor.c_str(), 0600); },
         neighborSentence},
        {"a neighbour replaced by a new inode with the same bytes",
         [](ProviderTree& tree, NginxContext&) {
             // Builds the copy under another name, gives it the old mode and renames it over the
             // neighbour. Path, bytes and mode then all match the snapshot, so only the new inode
             // can cause the refusal.
             const std::string bytes = readFile(tree.neighbor);
             writeFile(tree.servers + "/replacement", bytes);
             ::chmod((tree.servers + "/replacement").c_str(), FileImage::read(tree.neighbor)->mode);
             fs::rename(tree.servers + "/replacement", tree.neighbor);
         },
         neighborSentence},
        {"an added file", [](ProviderTree& tree, NginxContext&) { writeFile(tree.servers + "/new.conf", "x"); },
         neighborSentence},
        {"a removed neighbour", [](ProviderTree& tree, NginxContext&) { fs::remove(tree.neighbor); }, neighborSentence},
        {"a neighbour's bytes",
         [](ProviderTree& tree, NginxContext&) { writeFile(tree.neighbor, "server { listen 127.0.0.1:9998; }\n"); },
         neighborSentence},
        {"the main file's bytes",
         [](ProviderTree& tree, NginxContext&) { writeFile(tree.base, mainFile("    include servers/*.conf;\n")); },
         "The file changed outside Kestrow. Review it again at "},
        {"a site file that appeared", [](ProviderTree& tree, NginxContext&) { writeFile(tree.destination, marker); },
         "The file changed outside Kestrow. Review it again at "},
        {"another main file in the context",
         [](ProviderTree& tree, NginxContext& context) { context.configuration = tree.nginx + "/other.conf"; },
         pathSentence},
        {"a writable root that no longer holds the main file",
         [](ProviderTree& tree, NginxContext& context) { context.writableRoot = tree.etc + "/php"; }, pathSentence},
        {"the servers folder swapped for a link",
         [](ProviderTree& tree, NginxContext&) {
             // Neighbours keep their inodes and stay reachable through the link, so comparing
             // files alone would find nothing. The path sentence shows that the folder is checked
             // as well.
             fs::rename(tree.servers, tree.nginx + "/moved");
             fs::create_directory_symlink("moved", tree.servers);
         },
         pathSentence},
    };
    for (const ChangeCase& test : cases) {
        SCOPED_TRACE(test.what);
        ProviderTree tree;
        // The snapshot must come before the change. The context is then built separately, so a
        // case can alter what the re-check is given without touching what was captured.
        const SiteConfigurationFiles files = siteConfigurationFiles(site(), tree.context());
        NginxContext context = tree.context();
        test.change(tree, context);
        const std::string message = messageOf([&] { assertSiteFilesCurrent(files, context, files.original); });
        EXPECT_TRUE(message.starts_with(test.expected)) << message;
    }
}

TEST(SiteFilesRecheck, ComparesTheSiteFileWithTheImageTheCallerExpects) {
    ProviderTree tree;
    writeFile(tree.destination, std::string(marker) + "server {}\n");
    const SiteConfigurationFiles files = siteConfigurationFiles(site(), tree.context());
    EXPECT_EQ(messageOf([&] { assertSiteFilesCurrent(files, tree.context(), files.original); }), accepted);
    // The third argument decides, not the image inside the snapshot: an empty optional means that
    // no file is expected, so the unchanged file is refused.
    EXPECT_EQ(messageOf([&] { assertSiteFilesCurrent(files, tree.context(), std::nullopt); }),
              "The file changed outside Kestrow. Review it again at " + tree.destination + ".");
    // One added blank leaves the marker valid, yet ownership is not enough here: the content must
    // equal the expected image.
    writeFile(tree.destination, std::string(marker) + "server { }\n");
    EXPECT_EQ(messageOf([&] { assertSiteFilesCurrent(files, tree.context(), files.original); }),
              "The file changed outside Kestrow. Review it again at " + tree.destination + ".");
}

// A site whose folders exist inside the tree, and the service with its state directory there too.
Project draftableSite(const ProviderTree& tree) {
    Project project = site();
    // Replaces the fixed /srv paths with folders the test can create. Creating the document root
    // below also creates the site folder above it.
    project.directory = canonical(tree.folder.path()) + "/shop";
    project.documentRoot = project.directory + "/public";
    fs::create_directories(project.documentRoot);
    return project;
}

// Each call builds a new object, so two calls share only what is on disk. The state folder chosen
// here is where the HTTPS test places its certificate files.
ProjectConfiguration service(const ProviderTree& tree) {
    return ProjectConfiguration(CommandRunner(tree.folder.path(), PlatformPaths::linux(tree.folder.path())),
                                StateStore(canonical(tree.folder.path()) + "/state"));
}

TEST(SiteFilesDraft, DraftsANewSiteAndTheReplacementOfItsOwnFile) {
    ProviderTree tree;
    const Project project = draftableSite(tree);
    const ProjectConfiguration configuration = service(tree);

    // Drafting does not write the server block: the destination is still missing afterwards, which
    // is why the fresh snapshot compared below is equal to the draft's own.
    const ConfigurationDraft created = configuration.draft(project, tree.context(), "127.0.0.1:9000");
    EXPECT_EQ(created.project, project);
    EXPECT_EQ(created.generated, configuration.serverBlock(project, "127.0.0.1:9000"));
    EXPECT_EQ(created.fastCGIEndpoint, "127.0.0.1:9000");
    EXPECT_FALSE(created.previous.has_value());
    EXPECT_FALSE(created.tls.has_value());
    EXPECT_EQ(created.path(), tree.destination);
    EXPECT_EQ(created.basePath(), tree.base);
    EXPECT_EQ(created.summary(), "Create a project-owned server block.");
    EXPECT_EQ(created.files, siteConfigurationFiles(project, tree.context()));

    // Starts with the marker because a draft for a path that holds a foreign file is refused
    // instead of offering a replacement.
    const std::string current = std::string(marker) + "server { listen 127.0.0.1:18080; }\n";
    writeFile(tree.destination, current);
    // The same project now finds its own file, so the earlier text is returned as previous and the
    // summary changes from create to replace. The socket endpoint also shows that the address ends
    // up quoted in fastcgi_pass.
    const ConfigurationDraft replaced = configuration.draft(project, tree.context(), "unix:/run/php/fpm.sock");
    EXPECT_EQ(replaced.previous, current);
    EXPECT_EQ(replaced.summary(), "Replace the project-owned server block.");
    EXPECT_NE(replaced.generated.find("fastcgi_pass \"unix:/run/php/fpm.sock\";"), std::string::npos);
}

TEST(SiteFilesDraft, RefusesEndpointsNotInTheirNormalFormAndUnusableSites) {
    ProviderTree tree;
    const Project project = draftableSite(tree);
    const char* endpointSentence = "Select a PHP-FPM installation with a verified loopback or Unix listener.";
    // Only a literal loopback address with a usable port, or unix: with an absolute path, passes.
    // localhost is refused although it usually means loopback, and /tmp/php-fpm.sock is refused
    // while the same path with the unix: prefix is accepted. Port 0 and a bare port number fail as
    // well.
    const std::vector<std::pair<std::string, std::string>> endpoints = {
        {"127.0.0.1:9000", accepted},
        {"[::1]:9074", accepted},
        {"unix:/tmp/php-fpm.sock", accepted},
        {"localhost:9000", endpointSentence},
        {"0.0.0.0:9000", endpointSentence},
        {"9000", endpointSentence},
        {"unix:relative.sock", endpointSentence},
        {"/tmp/php-fpm.sock", endpointSentence},
        {"127.0.0.1:0", endpointSentence},
        {"", endpointSentence},
    };
    for (const auto& [endpoint, expected] : endpoints) {
        SCOPED_TRACE(endpoint);
        EXPECT_EQ(messageOf([&] { service(tree).draft(project, tree.context(), endpoint); }), expected);
    }

    Project unusable = project;
    // A single capital letter makes the project invalid, while its folders, port and endpoint stay
    // usable.
    unusable.hostname = "Shop.test";
    EXPECT_EQ(messageOf([&] { service(tree).draft(unusable, tree.context(), "127.0.0.1:9000"); }),
              "Enter a name, a lowercase .test hostname, and a loopback port from 1 to 65535.");
    // The site is checked before the files: a foreign file at its path is not even looked at.
    writeFile(tree.destination, "server {}\n");
    EXPECT_EQ(messageOf([&] { service(tree).draft(unusable, tree.context(), "127.0.0.1:9000"); }),
              "Enter a name, a lowercase .test hostname, and a loopback port from 1 to 65535.");
    // The valid project gets past the site check and reaches the foreign file, which proves that
    // the file was in the way all along and that the two refusals above came from the earlier
    // check.
    EXPECT_EQ(messageOf([&] { service(tree).draft(project, tree.context(), "127.0.0.1:9000"); }), foreignSentence);
}

TEST(SiteFilesDraft, AddsTheCertificateLinesForAnHTTPSSiteOrAsksForItsCertificate) {
    ProviderTree tree;
    Project project = draftableSite(tree);
    project.https = true;
    // With no material on disk the draft fails outright and does not fall back to a block for
    // plain HTTP.
    EXPECT_EQ(messageOf([&] { service(tree).draft(project, tree.context(), "127.0.0.1:9000"); }),
              "The site’s HTTPS certificate is missing. Open Set Up HTTPS.");

    // Published material as the certificate authority leaves it: a private folder of private files.
    const std::string directory = canonical(tree.folder.path()) + "/state/TLS/" + project.id.text();
    // The folders are created with default permissions, so each level from state down is then set
    // to 0700 by hand.
    fs::create_directories(directory);
    ::chmod((canonical(tree.folder.path()) + "/state").c_str(), 0700);
    ::chmod((canonical(tree.folder.path()) + "/state/TLS").c_str(), 0700);
    ::chmod(directory.c_str(), 0700);
    // The contents are not real certificates, and the draft still succeeds: at this stage the
    // files' presence and permissions are checked, not what is in them.
    for (const char* name : {"site.pem", "site.key", "authority.pem", "authority.cer", "site.cer"}) {
        writeFile(directory + "/" + name, "material\n");
        ::chmod((directory + "/" + name).c_str(), 0600);
    }
    const ConfigurationDraft draft = service(tree).draft(project, tree.context(), "127.0.0.1:9000");
    ASSERT_TRUE(draft.tls.has_value());
    EXPECT_EQ(draft.tls->directory, directory);
    // The searches here include the line breaks and indentation, so they match whole lines and not
    // fragments of a comment or a longer directive.
    EXPECT_NE(draft.generated.find("\n    listen 127.0.0.1:8443 ssl;\n"), std::string::npos) << draft.generated;
    EXPECT_NE(draft.generated.find("\n    ssl_certificate \"" + directory + "/site.pem\";\n"), std::string::npos);
    // In nginx $https is "on" for a TLS connection and empty otherwise, and if_not_empty drops an
    // empty parameter. A plain HTTP request to the same site therefore reaches PHP without an
    // HTTPS variable.
    EXPECT_NE(draft.generated.find("\n        fastcgi_param HTTPS $https if_not_empty;\n        fastcgi_pass "),
              std::string::npos);

    // Material the authority would refuse is refused here too, with its sentence.
    ::chmod((directory + "/site.key").c_str(), 0644);
    // One key file readable by others is enough to refuse the whole set, though the same files
    // were accepted a moment ago.
    EXPECT_EQ(messageOf([&] { service(tree).draft(project, tree.context(), "127.0.0.1:9000"); }),
              "The site’s certificate files are incomplete or have unsafe permissions.");
}

TEST(SiteFilesBadInput, AnIncludeMatchingTenThousandFilesIsSnapshottedWhole) {
    ProviderTree tree;
    for (int index = 0; index < 10'000; ++index) {
        writeFile(tree.servers + "/site-" + std::to_string(index) + ".conf", "# " + std::to_string(index) + "\n");
    }
    const auto before = treeState(tree.folder.path());
    const SiteConfigurationFiles files = siteConfigurationFiles(site(), tree.context());
    // The 10,000 files written above plus the tree's own other.conf.
    EXPECT_EQ(files.neighbors.size(), 10'001U);
    EXPECT_EQ(files.neighbors.at(tree.servers + "/site-9999.conf").data, "# 9999\n");
    EXPECT_EQ(messageOf([&] { assertSiteFilesCurrent(files, tree.context(), files.original); }), accepted);
    ::chmod((tree.servers + "/site-4711.conf").c_str(), 0600);
    // A mode change on one file among 10,001 must be found, so the re-check cannot sample the
    // neighbours or stop at a count.
    EXPECT_EQ(messageOf([&] { assertSiteFilesCurrent(files, tree.context(), files.original); }), neighborSentence);
    ::chmod((tree.servers + "/site-4711.conf").c_str(),
            static_cast<mode_t>(files.neighbors.at(tree.servers + "/site-4711.conf").mode));
    // Holds because the mode was put back from the snapshot first. It also shows that neither the
    // snapshot nor the two re-checks left anything behind or rewrote a file, since a rewrite
    // through a new file would change an inode.
    EXPECT_EQ(treeState(tree.folder.path()), before);
}

} // namespace
} // namespace fenmarl
