/*
 * Acts on the services one by one and keeps success sentences and error texts apart, so that
 * reporting starts only after the last step.
 */
#include "FenmarlWorks/Model/ServiceGroup.hpp"

#include <exception>

#include "FenmarlCore/Command/FenmarlError.hpp"

namespace fenmarl {

std::string runServiceGroup(const std::vector<Installation>& installations,
                            const std::function<std::string(const Installation&)>& step, const LineSink& output) {
    std::vector<std::string> successes;
    std::vector<std::string> failures;
    for (const Installation& installation : installations) {
        // Only a std::exception counts as the failure of one service; anything else thrown ends
        // the loop at once, before a success is reported.
        try {
            successes.push_back(step(installation));
        } catch (const std::exception& error) {
            failures.emplace_back(error.what());
        }
    }
    if (output) {
        for (const std::string& success : successes) {
            output(success);
        }
    }
    if (!failures.empty()) {
        std::string joined = failures.front();
        for (std::size_t index = 1; index < failures.size(); ++index) {
            joined += "\n" + failures[index];
        }
        throw FenmarlError(joined);
    }
    // Reached only when no step failed, so the list size is the number of successes; an empty list
    // gives "0 services verified."
    return std::to_string(installations.size()) + " services verified.";
}

} // namespace fenmarl
