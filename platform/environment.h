// The process's environment, on its own: the host paths' drive settings and
// the reader's time zone read it, with nothing else of the process.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The environment strings, NAME=value, in the host's order.
std::vector<std::string_view> EnvironmentStrings();
// Test seam: replaces the environment that EnvironmentStrings reports
// (nullptr restores the process's own).
void SetEnvironmentForTests(const std::vector<std::string>* strings);
