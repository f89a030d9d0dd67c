// The readers' benchmark: each reader of program output and configuration text on runs of filler
// lines (Support/FillerReaders) of one and of four megabytes. A linear reader takes about four times
// as long on the longer run, one that rescans the run from every line start about sixteen times.
// Prints one line per reader and filler, then the largest ratio as the last line; exits 0 when it is
// at most 8 (halfway, in growth, between linear and quadratic), 1 when larger, 2 when a reader does
// not read what follows the filler.

#include "Rounds.hpp"

#include "Support/FillerReaders.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using fenmarl::testing::Filler;
using fenmarl::testing::FillerReader;

constexpr std::size_t megabyte = 1'000'000;
constexpr double bound = 8.0;

// The median seconds of `rounds` reads of `text`; throws when the reader misses what follows it.
double secondsOf(const FillerReader& reader, const std::string& text, int rounds) {
    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        const bool read = reader.read(text);
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!read) {
            throw std::runtime_error(reader.name + " did not read what follows the filler");
        }
    }
    return fenmarl::bench::median(times);
}

int run(int rounds) {
    const fenmarl::testing::TemporaryDirectory folder;
    const std::vector<Filler> short_ = fenmarl::testing::fillers(megabyte);
    const std::vector<Filler> long_ = fenmarl::testing::fillers(4 * megabyte);
    double worst = 0;
    for (std::size_t index = 0; index < short_.size(); ++index) {
        for (const FillerReader& reader : fenmarl::testing::fillerReaders(folder.path())) {
            const double one = secondsOf(reader, short_[index].text, rounds);
            const double four = secondsOf(reader, long_[index].text, rounds);
            const double ratio = four / std::max(one, 1e-6);
            worst = std::max(worst, ratio);
            std::printf("%s on %s: %.1f ms for 1 MB, %.1f ms for 4 MB, ratio %.2f\n", reader.name.c_str(),
                        short_[index].name.c_str(), one * 1000, four * 1000, ratio);
        }
    }
    std::printf("largest 4 MB / 1 MB ratio: %.2f (at most %.0f)\n", worst, bound);
    return worst <= bound ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    return fenmarl::bench::mainWithRounds(argc, argv, 3, "reader-bench", run);
}
