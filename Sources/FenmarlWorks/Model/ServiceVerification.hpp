#pragma once

#include <optional>
#include <string>

#include "FenmarlCore/Models/Service.hpp"

namespace fenmarl {

// Whether a service action did what it was asked, judged from the service as inspected after it
// against the service as the review showed it. A core call that returned is no proof: launchd may
// have left the job stopped, or an action may have changed the startup policy behind the user's back.
//
// start, restart: ready, with the earlier policy kept. stop: stopped, with the earlier policy kept.
// enableLogin: ready at login. disableLogin: on demand, and still ready when it ran before.
// Returns "<formula> · <state>, <policy>." on success; throws that sentence followed by the
// service's detail when the outcome differs, and "Service state is unavailable after the
// operation." when there is no service to judge.
std::string verifiedServiceOutcome(ServiceAction action, const std::string& formula,
                                   const std::optional<Service>& earlier, const std::optional<Service>& after);

} // namespace fenmarl
