// The installed programs and the namespace tools that run them against test files.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <string>
#include <vector>

#include "process.h"
#include "require.h"

inline std::string installedProgram(const std::string& name) {
    return std::string(DUSK_STAGE) + "/sbin/" + name;
}

// The start of a command line that runs an installed program. A checker named in
// DUSK_TEST_WRAPPER (such as valgrind) goes in front of that program alone, never in front of
// the namespace tools around it.
inline std::vector<std::string> installedCommand(const std::string& name) {
    const char* wrapper = getenv("DUSK_TEST_WRAPPER");
    std::vector<std::string> argv = splitWords(wrapper ? wrapper : "");
    for (std::string& word : launch(installedProgram(name))) argv.push_back(std::move(word));
    return argv;
}

// How long past its deadlines and pauses a run may end: the program's start, which takes
// seconds under a checker (valgrind) or qemu on a loaded machine.
inline double lateAllowance() {
    const char* wrapper = getenv("DUSK_TEST_WRAPPER");
    return (wrapper && *wrapper) || underEmulator() ? 10.0 : 0.5;
}

// The start of a command line that runs a program in the private namespace.
inline std::vector<std::string> sandboxRun(const std::vector<std::string>& options) {
    std::vector<std::string> argv = launch(DUSK_SANDBOX_RUN);
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("--");
    return argv;
}

inline std::vector<std::string> operator+(std::vector<std::string> a,
                                          const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Runs command between two shell scripts in the same namespace: `before` lays out files on
// mounts that exist only there, `after` copies what the test checks to where it can see it.
// The command's outputs and exit status pass through; a failing `before` exits with 125.
inline std::vector<std::string> betweenScripts(const std::string& before,
                                               const std::vector<std::string>& command,
                                               const std::string& after) {
    return std::vector<std::string>{
               "sh", "-c",
               "{ " + before + "\n} || exit 125\n\"$@\"\nstatus=$?\n" + after + "\nexit $status",
               "sh"} +
           command;
}

// The programs' libc's text for an errno name such as "EIO": glibc and musl word some errors
// differently, so it comes from errno-text, which is built against the programs' libc.
inline std::string errorText(const std::string& name) {
    static std::map<std::string, std::string> known;
    const auto found = known.find(name);
    if (found != known.end()) return found->second;
    const RunResult probe = runProgram(launch(DUSK_ERRNO_TEXT) + std::vector<std::string>{name});
    std::string text = probe.out;
    if (probe.status == 0 && !text.empty() && text.back() == '\n') {
        text.pop_back();
    } else {
        text = "(errno-text " + name + " failed: " + probe.err + ")";
    }
    return known[name] = text;
}

// An expected output with every "{EIO}" and the like replaced by that error's text.
inline std::string withErrorTexts(std::string text) {
    for (size_t at = 0; (at = text.find("{E", at)) != std::string::npos;) {
        const size_t end = text.find('}', at);
        if (end == std::string::npos) break;
        const std::string error = errorText(text.substr(at + 1, end - at - 1));
        text.replace(at, end - at + 1, error);
        at += error.size();
    }
    return text;
}

// Names each case of a parameterized suite after its `name` field.
inline constexpr auto caseName = [](const auto& info) { return std::string(info.param.name); };

// Why the private namespace cannot be made here, or an empty string when it can.
inline std::string sandboxProblem() {
    static const std::string problem = [] {
        const RunResult probe = runProgram(sandboxRun({}) + std::vector<std::string>{"true"});
        return probe.status == 0 ? std::string() : probe.err + probe.out;
    }();
    return problem;
}

#define REQUIRE_SANDBOX() REQUIRE_NOTHING_MISSING(sandboxProblem(), "private mount namespace")
