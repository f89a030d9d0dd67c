#pragma once

// Release archives made by real tar from a small tree, for the starter's tests.

#include "Support/ScriptFile.hpp"
#include "Support/SystemTool.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace fenmarl::testing {

// Lays out "<tree>/wordpress" with the entry point, the two setup files and a version file that
// requires `requiredPHP` (no requirement line when it is empty): 7 entries.
inline void layOutRelease(const std::string& tree, const std::string& requiredPHP = "7.2.24") {
    namespace fs = std::filesystem;
    fs::create_directories(tree + "/wordpress/wp-admin");
    fs::create_directories(tree + "/wordpress/wp-includes");
    writeFile(tree + "/wordpress/index.php", "<?php require __DIR__ . '/wp-blog-header.php';\n");
    writeFile(tree + "/wordpress/wp-admin/setup-config.php", "<?php // setup\n");
    writeFile(tree + "/wordpress/wp-config-sample.php", "<?php // sample\n");
    writeFile(tree + "/wordpress/wp-includes/version.php",
              requiredPHP.empty() ? "<?php\n$wp_version = '6.9';\n"
                                  : "<?php\n$wp_version = '6.9';\n$required_php_version = '" + requiredPHP +
                                        "';\n$required_mysql_version = '5.5.5';\n");
}

// Adds `count` empty files under "<tree>/wordpress/wp-content" (count + 1 entries with the folder).
inline void addFiller(const std::string& tree, std::size_t count) {
    std::filesystem::create_directories(tree + "/wordpress/wp-content");
    for (std::size_t i = 0; i < count; ++i) {
        writeFile(tree + "/wordpress/wp-content/f" + std::to_string(i), "");
    }
}

// A gzip-compressed archive of `members` relative to `tree`; `extra` options go before them.
inline std::string makeArchive(const std::string& tree, const std::string& archive,
                               const std::vector<std::string>& members = {"wordpress"},
                               const std::vector<std::string>& extra = {}) {
    std::vector<std::string> arguments = {"-czf", archive, "-C", tree};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.insert(arguments.end(), members.begin(), members.end());
    runTool("/usr/bin/tar", arguments);
    return archive;
}

// A PHP stand-in that prints `version` and exits 0, as the probe does on a PHP with mysqli.
inline std::string phpPrinting(const std::string& folder, const std::string& version) {
    return writeScript(folder + "/php-" + version, "printf '%s' '" + version + "'\n");
}

} // namespace fenmarl::testing
