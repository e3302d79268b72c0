// For tests that need something from outside the project (a private namespace, a kernel, a
// guest image): in CI such a test fails when it cannot run; elsewhere it is skipped, naming
// what is missing.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

// missing: what is missing and how to get it, or an empty string; what: the kind of thing.
#define REQUIRE_NOTHING_MISSING(missing, what)                        \
    do {                                                              \
        const std::string missing_ = (missing);                       \
        if (!missing_.empty()) {                                      \
            if (getenv("CI") && *getenv("CI")) FAIL() << missing_;    \
            GTEST_SKIP() << "no " << (what) << " here: " << missing_; \
        }                                                             \
    } while (0)
