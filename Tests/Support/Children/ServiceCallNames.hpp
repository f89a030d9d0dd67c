#pragma once

#include "Platform/ServiceSocket.hpp"

namespace fenmarl::testing {

// The word a test child prints for the outcome of one service call.
inline const char* statusName(ServiceCall::Status status) {
    switch (status) {
    case ServiceCall::Status::replied:
        return "replied";
    case ServiceCall::Status::untrusted:
        return "untrusted";
    case ServiceCall::Status::closed:
        return "closed";
    case ServiceCall::Status::refused:
        return "refused";
    case ServiceCall::Status::timedOut:
        return "timedOut";
    case ServiceCall::Status::failed:
        return "failed";
    }
    return "unknown";
}

} // namespace fenmarl::testing
