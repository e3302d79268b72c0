// A stand-in for the end-to-end tests, for the check of the layer's run-ptest: one test of each
// outcome ptest-runner must see, a parameterised pair among them.
#include <cstdlib>

#include <gtest/gtest.h>

TEST(Fake, Passes) { EXPECT_EQ(1, 1); }
TEST(Fake, Fails) { EXPECT_EQ(1, 2); }
TEST(Fake, Crashes) { std::abort(); }
TEST(Fake, Skips) { GTEST_SKIP() << "PASS: not a result"; }

class Param : public testing::TestWithParam<bool> {};
TEST_P(Param, Holds) { EXPECT_TRUE(GetParam()) << "PASS: not a result either"; }
INSTANTIATE_TEST_SUITE_P(Values, Param, testing::Values(true, false));
