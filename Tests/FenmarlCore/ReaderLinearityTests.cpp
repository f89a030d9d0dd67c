// Every reader of program output and configuration text reads what follows a megabyte of lines it
// passes over (Support/FillerReaders). How its time grows with that run is the readers' benchmark
// (scripts/bench-readers): a reader that rescans the run from every line start is quadratic there.

#include "Support/FillerReaders.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

namespace fenmarl {
namespace {

TEST(ReaderLinearity, EveryReaderReadsWhatFollowsAMegabyteOfFillerLines) {
    const testing::TemporaryDirectory folder;
    for (const testing::Filler& filler : testing::fillers(1'000'000)) {
        for (const testing::FillerReader& reader : testing::fillerReaders(folder.path())) {
            EXPECT_TRUE(reader.read(filler.text)) << reader.name << " on " << filler.name;
        }
    }
}

} // namespace
} // namespace fenmarl
