#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

namespace fenmarl::bench {

// The middle of the figures, or the mean of the two middle ones when their number is even.
inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The main of a benchmark whose only argument is its number of rounds: each line is printed as soon as
// it is measured; a bad argument or a failed set-up exits 2, else `run`'s status.
template <typename Run> int mainWithRounds(int argc, char** argv, int rounds, const char* name, Run run) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc > 2 || (argc == 2 && (rounds = std::atoi(argv[1])) < 1)) {
        std::fprintf(stderr, "usage: %s [rounds]\n", argv[0]);
        return 2;
    }
    try {
        return run(rounds);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", name, error.what());
        return 2;
    }
}

} // namespace fenmarl::bench
