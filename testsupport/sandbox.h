// A private mount namespace in which the programs' fixed paths lead to test files instead.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct Sandbox {
    std::string varDir;  // bound over /var when set
    std::vector<std::pair<std::string, std::string>> binds;  // source over target (target exists)
    std::vector<std::pair<std::string, std::string>> devices;  // source shown as /dev/<name>
};

// Moves the calling, single-threaded process into a new mount namespace (and a user namespace
// when it is not root) laid out as sandbox says. Nothing outside the process sees the change.
// Returns an empty string, or what could not be done and why.
std::string enterSandbox(const Sandbox& sandbox);
