// Measures masking: `Redaction::clean` line by line over ordinary command output (package installs,
// compiler runs, access logs, database notes), and over one adversarial text that once made masking
// quadratic, each beside a plain scan of the same bytes in the same run (a copy and a count of every
// byte), so that the figures can be read against the machine's speed. Prints the median of several
// rounds of each; the last line ends with the masking throughput on ordinary output in MB/s.
//
// Usage: redaction-bench [rounds]   (default 7)
// Exit status: 0 when masking ordinary output reaches 200 MB/s, 1 when it is slower, 2 when masking
// left a secret of the adversarial text in place.

#include "FenmarlCore/Command/Redaction.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace fenmarl::bench {
namespace {

constexpr double goalMegabytesPerSecond = 200;
constexpr std::size_t ordinaryBytes = std::size_t{8} << 20;
constexpr std::size_t adversarialBytes = 2000000;

using Clock = std::chrono::steady_clock;

// Lines as package managers, compilers, web servers and databases print them; some name URLs or
// options that the masking rules have to look at closely.
std::string ordinaryLine(std::size_t index) {
    const std::string n = std::to_string(index);
    switch (index % 10) {
    case 0:
        return "Get:" + n + " http://deb.debian.org/debian bookworm/main amd64 libssl3 amd64 3.0.11-1~deb12u2 [2,016 kB]";
    case 1:
        return "Unpacking libssl3:amd64 (3.0.11-1~deb12u2) over (3.0.9-1) ...";
    case 2:
        return "Setting up nginx-common (1.22.1-9) ...";
    case 3:
        return "[ " + std::to_string(index % 100) + "%] Building CXX object Sources/Core/CMakeFiles/Core.dir/Unit" + n +
               ".cpp.o";
    case 4:
        return "/usr/bin/c++ -DQT_CORE_LIB -I/src/Sources -O2 -g -pthread -std=gnu++20 -o Unit" + n + ".cpp.o -c Unit" +
               n + ".cpp";
    case 5:
        return "127.0.0.1 - - [16/Dec/2026:06:45:54 +0000] \"GET /index.php?page=" + n +
               " HTTP/1.1\" 200 5123 \"-\" \"curl/7.88.1\"";
    case 6:
        return "2026-12-16  6:45:54 " + n + " [Note] InnoDB: Buffer pool(s) load completed at 261216  6:45:54";
    case 7:
        return "nginx: the configuration file /etc/nginx/nginx.conf syntax is ok";
    case 8:
        return "Receiving objects:  42% (" + n + "/293800), 1.20 MiB | 3.40 MiB/s";
    default:
        return "Cloning into 'wp-content/plugins/query-monitor'...";
    }
}

std::vector<std::string> ordinaryOutput() {
    std::vector<std::string> lines;
    std::size_t bytes = 0;
    while (bytes < ordinaryBytes) {
        lines.push_back(ordinaryLine(lines.size()));
        bytes += lines.back().size() + 1;
    }
    return lines;
}

// The linearity test's text: long host-name runs after "://", long values after a keyword and an option.
std::string adversarialText() {
    std::string text;
    while (text.size() < adversarialBytes) {
        text += "see https://";
        for (int run = 0; run < 1500; ++run) {
            text += "ab1.cd2.";
        }
        text += " password=" + std::string(12000, 'x') + " -p" + std::string(12000, '9') + "\n";
    }
    text.resize(adversarialBytes);
    return text;
}

std::size_t sizeOf(const std::vector<std::string>& texts) {
    std::size_t bytes = 0;
    for (const auto& text : texts) {
        bytes += text.size() + 1;
    }
    return bytes;
}

std::size_t mask(const std::string& text) {
    return Redaction::clean(text).size();
}

std::size_t plainScan(const std::string& text) {
    const std::string copy(text);
    return static_cast<std::size_t>(std::count(copy.begin(), copy.end(), ' ')) + copy.size();
}

// `checksum` gathers the work's results, so that the compiler cannot drop work whose result nobody reads.
double megabytesPerSecond(const std::vector<std::string>& texts, const std::function<std::size_t(const std::string&)>& work,
                          int rounds, std::size_t& checksum) {
    std::vector<double> rates;
    for (int round = 0; round < rounds; ++round) {
        const auto start = Clock::now();
        for (const auto& text : texts) {
            checksum += work(text);
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        rates.push_back(static_cast<double>(sizeOf(texts)) / 1e6 / seconds);
    }
    std::sort(rates.begin(), rates.end());
    return rates[rates.size() / 2];
}

int run(int rounds) {
    const std::vector<std::string> ordinary = ordinaryOutput();
    const std::vector<std::string> adversarial{adversarialText()};
    if (Redaction::clean(adversarial.front()).find("xxxx") != std::string::npos) {
        std::fprintf(stderr, "masking left the adversarial text's password in place\n");
        return 2;
    }
    std::size_t checksum = 0;
    const double ordinaryScan = megabytesPerSecond(ordinary, plainScan, rounds, checksum);
    const double adversarialScan = megabytesPerSecond(adversarial, plainScan, rounds, checksum);
    const double adversarialMask = megabytesPerSecond(adversarial, mask, rounds, checksum);
    const double ordinaryMask = megabytesPerSecond(ordinary, mask, rounds, checksum);
    std::printf("%zu lines of ordinary output (%.1f MB), one adversarial text (%.1f MB); median of %d rounds\n",
                ordinary.size(), static_cast<double>(sizeOf(ordinary)) / 1e6,
                static_cast<double>(sizeOf(adversarial)) / 1e6, rounds);
    std::printf("plain scan, ordinary output: %.0f MB/s\n", ordinaryScan);
    std::printf("plain scan, adversarial text: %.0f MB/s\n", adversarialScan);
    std::printf("masking, adversarial text: %.1f MB/s\n", adversarialMask);
    std::printf("masking, ordinary output (goal %.0f MB/s): %.1f MB/s\n", goalMegabytesPerSecond, ordinaryMask);
    std::fflush(stdout);
    return checksum != 0 && ordinaryMask >= goalMegabytesPerSecond ? 0 : 1;
}

} // namespace
} // namespace fenmarl::bench

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    return fenmarl::bench::run(rounds);
}
