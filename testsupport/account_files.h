// Account databases for the tests of ftpnames, and the name tables it must make of them.
#pragma once

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

// (id, name) pairs, in the order a database holds them.
using Entries = std::vector<std::pair<uint32_t, std::string>>;

// An /etc/passwd and an /etc/group holding the entries, in order.
std::string passwdOf(const Entries& users);
std::string groupOf(const Entries& groups);

// A table written one slot at a time: every entry's name, padded or cut to 8, at 9 × id.
std::string tableOf(const Entries& entries);
