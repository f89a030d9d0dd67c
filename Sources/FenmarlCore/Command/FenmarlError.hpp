#pragma once

#include <exception>
#include <string>
#include <utility>

namespace fenmarl {

// The one error of the core and the helpers: a complete sentence for the user.
// Platform errors that pass through keep their own text inside the same type.
class FenmarlError : public std::exception {
public:
    explicit FenmarlError(std::string message) : message_(std::move(message)) {}

    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& message() const noexcept { return message_; }

    bool operator==(const FenmarlError& other) const { return message_ == other.message_; }

private:
    std::string message_;
};

} // namespace fenmarl
