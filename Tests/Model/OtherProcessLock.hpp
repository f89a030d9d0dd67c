#pragma once

#include <string>

#include <sys/types.h>

namespace fenmarl::testing {

// Another process holding an exclusive flock on `path` (the lock-holder test program), from
// construction until destruction: a second copy of the application in the middle of an operation.
class OtherProcessLock {
public:
    explicit OtherProcessLock(const std::string& path);
    ~OtherProcessLock();
    OtherProcessLock(const OtherProcessLock&) = delete;
    OtherProcessLock& operator=(const OtherProcessLock&) = delete;

private:
    pid_t pid_ = -1;
    int input_ = -1;
};

// Whether this process could take an exclusive flock on `path` through a descriptor of its own right
// now (released again at once).
bool lockIsFree(const std::string& path);

} // namespace fenmarl::testing
