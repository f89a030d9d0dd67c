// Measures masking speed: `Redaction::clean` over 2,000,000 bytes of program output made to be hard
// for it (long URL host runs, long password values and option values) and over one 2,000,000-byte run,
// in five rounds each, and prints the best time of each in milliseconds, the slower as the last line.
//
// Usage: redaction-bench
// Exit status: 0 when each text is masked within a second, 1 when one takes longer.

#include "FenmarlCore/Command/Redaction.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

namespace fenmarl::bench {
namespace {

constexpr std::size_t textSize = 2000000;
constexpr double limitMilliseconds = 1000;
constexpr int rounds = 5;

std::string adversarialText() {
    std::string text;
    while (text.size() < textSize) {
        text += "see https://";
        for (int run = 0; run < 1500; ++run) {
            text += "ab1.cd2.";
        }
        text += " password=" + std::string(12000, 'x') + " -p" + std::string(12000, '9') + "\n";
    }
    text.resize(textSize);
    return text;
}

double bestMilliseconds(const std::string& text) {
    double best = 1e12;
    for (int round = 0; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        const std::string masked = Redaction::clean(text);
        const double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        best = std::min(best, took + (masked.empty() ? 1e12 : 0));
    }
    return best;
}

} // namespace
} // namespace fenmarl::bench

int main() {
    using namespace fenmarl::bench;
    const double hard = bestMilliseconds(adversarialText());
    const double run = bestMilliseconds("x://" + std::string(textSize - 4, 'a'));
    std::printf("adversarial output: %.1f ms\none run: %.1f ms\n%.1f\n", hard, run, std::max(hard, run));
    return std::max(hard, run) <= limitMilliseconds ? 0 : 1;
}
