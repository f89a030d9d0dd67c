/*
 * Records the commands that runners start and compares them with a table of expected calls. An
 * attached runner's observer appends to a list shared under a lock, `calls` hands out a copy of
 * that list, and `callsFollow` judges such a copy row by row.
 */
#include "Support/CallRecorder.hpp"

#include <regex>
#include <sstream>

namespace fenmarl::testing {

namespace {

// Boundaries between arguments are lost here: {"a b"} and {"a", "b"} both give "a b", so patterns
// cannot tell them apart.
std::string joined(const std::vector<std::string>& arguments) {
    std::string text;
    for (const std::string& argument : arguments) {
        text += (text.empty() ? "" : " ") + argument;
    }
    return text;
}

std::string limits(std::optional<double> timeout, std::size_t limit) {
    std::ostringstream text;
    text << "time limit ";
    if (timeout) {
        text << *timeout << " s";
    } else {
        text << "none";
    }
    text << ", output limit " << limit << " bytes";
    return text.str();
}

bool fits(const CommandCall& call, const ExpectedCall& row) {
    return call.executable.ends_with(row.executable) &&
           std::regex_match(joined(call.arguments), std::regex(row.arguments, std::regex::ECMAScript));
}

} // namespace

CommandRunner CallRecorder::attach(const CommandRunner& runner) const {
    // The lambda holds the shared state rather than `this`, so an attached runner may outlive the
    // recorder it came from.
    return runner.withObserver([state = state_](const CommandCall& call) {
        const std::lock_guard guard(state->lock);
        state->calls.push_back(call);
    });
}

std::vector<CommandCall> CallRecorder::calls() const {
    const std::lock_guard guard(state_->lock);
    return state_->calls;
}

void CallRecorder::clear() const {
    const std::lock_guard guard(state_->lock);
    state_->calls.clear();
}

std::string describe(const CommandCall& call) {
    return call.executable + (call.arguments.empty() ? "" : " ") + joined(call.arguments) + " (" +
           limits(call.timeout, call.limit) + ")";
}

::testing::AssertionResult callsFollow(const std::vector<CommandCall>& calls, const std::vector<ExpectedCall>& table,
                                       std::set<std::string>& used) {
    std::string faults;
    for (const CommandCall& call : calls) {
        const ExpectedCall* row = nullptr;
        for (const ExpectedCall& candidate : table) {
            if (fits(call, candidate)) {
                row = &candidate;
                // Rows are tried in table order and the search stops at the first fit, so a narrow
                // row must stand before a wider one that fits the same call.
                break;
            }
        }
        if (row == nullptr) {
            faults += "\n  unexpected call: " + describe(call);
            continue;
        }
        // A row counts as used even when the limits turn out wrong. An empty `calls` succeeds and
        // adds nothing, so only `used` shows that an expected call was not made.
        used.insert(row->what);
        // An absent time limit equals only an absent one: a call without a limit fails against a
        // row of 5 seconds, and the other way round.
        if (call.timeout != row->timeout || call.limit != row->limit) {
            faults += "\n  " + row->what + ": " + describe(call) + ", expected " + limits(row->timeout, row->limit);
        }
    }
    if (faults.empty()) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << faults;
}

} // namespace fenmarl::testing
