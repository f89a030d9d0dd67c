#pragma once

#include "FenmarlCore/Command/CommandRunner.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fenmarl::testing {

// Records the figures of every run started by the runners it is attached to, in the order the runs
// began (runs started at the same time land in either order). Copies share one record.
class CallRecorder {
public:
    // A copy of `runner` that reports its runs here; it behaves as `runner` otherwise.
    CommandRunner attach(const CommandRunner& runner) const;
    std::vector<CommandCall> calls() const;
    void clear() const;

private:
    struct State {
        std::mutex lock;
        std::vector<CommandCall> calls;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// One kind of external call and the limits it must be run with. A call is of this kind when its
// executable path ends with `executable` and its arguments, joined by one blank, match `arguments`
// (an ECMAScript pattern over the whole text).
struct ExpectedCall {
    std::string what;
    std::string executable;
    std::string arguments;
    std::optional<double> timeout; // absent: no time limit at all
    std::size_t limit = 0;
};

// The call as one line: executable, arguments, time limit and output limit.
std::string describe(const CommandCall& call);

// Succeeds when every call is of a kind of the table (the first row that fits decides) and carries
// that row's time limit and output limit. Adds the `what` of every row that was used to `used`.
::testing::AssertionResult callsFollow(const std::vector<CommandCall>& calls, const std::vector<ExpectedCall>& table,
                                       std::set<std::string>& used);

} // namespace fenmarl::testing
