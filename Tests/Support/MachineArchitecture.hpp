#pragma once

#include <string>
#include <string_view>

#include <sys/utsname.h>

namespace fenmarl::testing {

// This machine's architecture in the window's words: "x86_64" on an x86-64 computer, "arm64" on an
// ARM one (which the kernel calls "aarch64").
inline std::string machineArchitecture() {
    utsname name{};
    ::uname(&name);
    const std::string_view machine = name.machine;
    return machine == "aarch64" ? std::string("arm64") : std::string(machine);
}

} // namespace fenmarl::testing
