// A private mount namespace in which the programs' fixed paths lead to test files instead.
#pragma once

#include <string>
#include <utility>
#include <vector>

// An empty tmpfs of limited size, to make a folder fill up after a few bytes.
struct TmpfsMount {
    std::string target;  // must exist
    std::string size;    // as tmpfs's size= takes it: bytes, or with k, m or g
};

// Laid out in this order, so a later step applies to what an earlier one put in place.
struct Sandbox {
    std::string varDir;  // bound over /var when set
    std::vector<std::pair<std::string, std::string>> binds;  // source over target (target exists)
    std::vector<std::pair<std::string, std::string>> devices;  // source shown as /dev/<name>
    std::vector<TmpfsMount> tmpfs;
    std::vector<std::string> readOnly;  // paths made read-only (mounts below them are not)
};

// Moves the calling, single-threaded process into a new mount namespace (and a user namespace
// when it is not root) laid out as sandbox says. Nothing outside the process sees the change.
// Returns an empty string, or what could not be done and why.
std::string enterSandbox(const Sandbox& sandbox);
