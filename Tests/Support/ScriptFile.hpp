#pragma once

#include <string>

namespace fenmarl::testing {

// Writes an executable shell script ("#!/bin/sh" and `body`) at `path` and returns the path. For
// standing in where a test needs a program to answer in a way no real one does (a failing build
// report, an argument recorder).
std::string writeScript(const std::string& path, const std::string& body);

} // namespace fenmarl::testing
