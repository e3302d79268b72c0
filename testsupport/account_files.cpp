/*
 * Turns one list of ids and names into the text of an account database and into the table of
 * 9-byte slots expected from it, so that a test can compare the two.
 */
#include "account_files.h"

std::string passwdOf(const Entries& users) {
    std::string text;
    for (const auto& [id, name] : users)
        text += name + ":x:" + std::to_string(id) + ":100::/home/" + name + ":/bin/sh\n";
    return text;
}

std::string groupOf(const Entries& groups) {
    std::string text;
    for (const auto& [id, name] : groups) text += name + ":x:" + std::to_string(id) + ":root\n";
    return text;
}

std::string tableOf(const Entries& entries) {
    std::string table;
    for (const auto& [id, name] : entries) {
        const size_t at = 9 * static_cast<size_t>(id);
        // Ids may come in any order, so the table only ever grows. An id of 2 starts at 18 and
        // needs 26 bytes; the ninth byte of the last slot is not added.
        if (table.size() < at + 8) table.resize(at + 8, '\0');
        table.replace(at, 8, (name + "        ").substr(0, 8));
    }
    return table;
}
