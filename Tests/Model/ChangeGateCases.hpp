#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

#include <gtest/gtest.h>

#include "FenmarlCore/Persistence/StateStore.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace fenmarl::testing {

// The three ways a view meets a model when it offers a changing action: an ordinary account with
// readable preferences, preferences that could not be read (a state issue), and root.
struct ChangeGateCase {
    const char* name;
    bool unreadablePreferences;
    uid_t user;

    bool changesPermitted() const { return !unreadablePreferences && user != 0; }
};

inline std::vector<ChangeGateCase> changeGateCases() {
    return {{"ordinaryUser", false, 501}, {"stateIssue", true, 501}, {"root", false, 0}};
}

inline std::string changeGateName(const ::testing::TestParamInfo<ChangeGateCase>& info) {
    return info.param.name;
}

// Leaves the preferences file as the case wants the next model to read it: as the test wrote it,
// or a file that holds no preferences at all.
inline void preparePreferences(const StateStore& store, const ChangeGateCase& gate) {
    if (gate.unreadablePreferences) {
        writeFile(store.preferencesPath(), "[]");
    }
}

inline void PrintTo(const ChangeGateCase& gate, std::ostream* out) {
    *out << gate.name;
}

} // namespace fenmarl::testing
