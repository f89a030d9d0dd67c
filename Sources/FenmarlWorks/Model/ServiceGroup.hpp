#pragma once

#include <functional>
#include <string>
#include <vector>

#include "FenmarlCore/Command/CommandRunner.hpp"
#include "FenmarlCore/Models/Tools.hpp"

namespace fenmarl {

// Runs `step` for each installation in list order, one after the other, so that a failure of one
// service does not keep the others from being acted on. Afterwards every success sentence goes to
// `output`, in order, also when some failed. Throws one FenmarlError with the failures' texts
// joined by line feeds; otherwise returns "<n> services verified.".
std::string runServiceGroup(const std::vector<Installation>& installations,
                            const std::function<std::string(const Installation&)>& step, const LineSink& output);

} // namespace fenmarl
