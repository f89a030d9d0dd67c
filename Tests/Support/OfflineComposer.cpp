/*
 * Replaces the keg's composer program with a PHP script that passes its arguments, standard
 * streams and exit status through to the system's Composer.
 */
#include "Support/OfflineComposer.hpp"

#include "Support/ScriptedHomebrew.hpp"

#include <filesystem>

namespace fenmarl::testing {

void installOfflineComposer(const std::string& prefix, const std::string& starters) {
    namespace fs = std::filesystem;
    const fs::path link = prefix + "/opt/composer/bin/composer";
    // The keg's own file, not the link to it, so the keg's layout stays as Homebrew made it.
    const fs::path script = fs::canonical(link.parent_path()) / "composer";
    // Removing the old entry first drops a link found there instead of writing through to its
    // target.
    fs::remove(script);
    // Only create-project rewrites config.json in COMPOSER_HOME, which must be set for it, and
    // turns the network off; other commands keep the environment as it is. The starters path lands
    // inside a single-quoted PHP string, so it must not contain a quote.
    writeExecutable(script.string(),
                    "#!/usr/bin/php\n<?php\n"
                    "$environment = getenv();\n"
                    "if (($argv[1] ?? '') === 'create-project') {\n"
                    "    $home = getenv('COMPOSER_HOME');\n"
                    "    @mkdir($home, 0700);\n"
                    "    file_put_contents($home . '/config.json', json_encode(['repositories' => [\n"
                    "        ['type' => 'path', 'url' => '" +
                        starters +
                        "/laravel', 'options' => ['symlink' => false]],\n"
                        "        ['packagist.org' => false]]]));\n"
                        "    $environment['COMPOSER_DISABLE_NETWORK'] = '1';\n"
                        "}\n"
                        "$composer = proc_open(array_merge([PHP_BINARY, '/usr/bin/composer'], array_slice($argv, 1)),\n"
                        "    [0 => STDIN, 1 => STDOUT, 2 => STDERR], $pipes, null, $environment);\n"
                        "exit(proc_close($composer));\n");
}

} // namespace fenmarl::testing
