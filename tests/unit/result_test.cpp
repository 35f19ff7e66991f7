/*
 * Exercises Result and QB_TRY, which carry either a value or an error text up through nested
 * calls. Steps and pipeline form a chain of calls that can be made to fail at a chosen point, and
 * the recorded names show how far it got. The remaining tests use small lambdas for single
 * evaluation, move-only values, void results and texts that look like errors. Each test builds its
 * own objects, so they share no state and can run in any order.
 */
#include "base/result.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using namespace qb;

namespace {

// A step of a pipeline that records that it ran, so a test can see which steps a failure
// skipped.
struct Steps {
    std::vector<std::string> ran;
    std::string failing;

    Result<int> number(const std::string& name, int value)
    {
        // The name is recorded before the failure is decided, so a failing step appears in the
        // list as its last entry.
        ran.push_back(name);
        if (name == failing)
            return fail(name + " failed");
        return value;
    }

    Result<void> check(const std::string& name)
    {
        ran.push_back(name);
        if (name == failing)
            return fail(name + " failed");
        return {};
    }
};

// Mixes value-carrying and void steps and hands the failure on to a result of another type.
Result<std::string> pipeline(Steps& steps)
{
    // QB_TRY yields the plain int on success. On failure it returns from pipeline, turning a
    // failed Result<int> into a failed Result<std::string> with the same text.
    int first = QB_TRY(steps.number("first", 2));
    QB_TRY(steps.check("check"));
    int second = QB_TRY(steps.number("second", 3));
    steps.ran.push_back("end");
    // With the values 2 and 3 this gives 2 * 10 + 3 = 23, so swapped or lost values would show.
    return std::to_string(first * 10 + second);
}

Result<std::unique_ptr<int>> make_pointer(const int** made, bool ok)
{
    if (!ok)
        return fail("no pointer");
    // The address is noted before ownership leaves this function, so the caller can compare it
    // with what it receives.
    auto pointer = std::make_unique<int>(7);
    *made = pointer.get();
    return pointer;
}

} // namespace

TEST(result, a_failure_returns_at_once_with_its_text_and_skips_the_rest)
{
    struct Case {
        const char* failing;
        const char* text;
        std::vector<std::string> ran;
    };
    const Case cases[] = {
        {"first", "first failed", {"first"}},
        {"check", "check failed", {"first", "check"}},
        {"second", "second failed", {"first", "check", "second"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        Steps steps;
        steps.failing = c.failing;
        Result<std::string> outcome = pipeline(steps);
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error(), c.text);
        EXPECT_EQ(steps.ran, c.ran);
    }
}

TEST(result, values_are_yielded_when_every_step_succeeds)
{
    Steps steps;
    Result<std::string> outcome = pipeline(steps);
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    EXPECT_EQ(*outcome, "23");
    EXPECT_EQ(steps.ran, (std::vector<std::string> {"first", "check", "second", "end"}));
}

TEST(result, the_argument_is_evaluated_once)
{
    for (bool failing : {false, true}) {
        SCOPED_TRACE(failing);
        int calls = 0;
        auto counted = [&]() -> Result<int> {
            ++calls;
            if (failing)
                return fail("counted failed");
            return 5;
        };
        // The macro is used inside a larger expression: 5 + 1 gives 6 on success, while a failure
        // returns before the addition.
        auto use = [&]() -> Result<int> { return QB_TRY(counted()) + 1; };
        Result<int> outcome = use();
        // A macro that named its argument twice, once to test it and once to read it, would count
        // 2 here.
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(outcome.ok(), !failing);
        if (outcome) {
            EXPECT_EQ(*outcome, 6);
        } else {
            EXPECT_EQ(outcome.error(), "counted failed");
        }
    }
}

TEST(result, move_only_values_are_moved_out_not_copied)
{
    // The object the pointer owns is the one that was made: nothing was copied on the way.
    const int* made = nullptr;
    const int* received = nullptr;
    auto take = [&](bool ok) -> Result<int> {
        std::unique_ptr<int> pointer = QB_TRY(make_pointer(&made, ok));
        received = pointer.get();
        return *pointer + 1;
    };
    Result<int> taken = take(true);
    ASSERT_TRUE(taken.ok()) << taken.error();
    EXPECT_EQ(*taken, 8);
    // Without this check, two null pointers would pass the comparison below.
    EXPECT_NE(made, nullptr);
    EXPECT_EQ(received, made);

    Result<int> refused = take(false);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "no pointer");
}

TEST(result, void_results_pass_success_on_and_failure_up)
{
    auto step = [](bool ok) -> Result<void> {
        if (!ok)
            return fail("step failed");
        return {};
    };
    for (bool ok : {true, false}) {
        SCOPED_TRACE(ok);
        bool went_on = false;
        auto run = [&]() -> Result<void> {
            // There is no value to take, so the macro stands as a statement of its own; the flag
            // after it shows whether the function carried on.
            QB_TRY(step(ok));
            went_on = true;
            return {};
        };
        Result<void> outcome = run();
        EXPECT_EQ(outcome.ok(), ok);
        EXPECT_EQ(went_on, ok);
        if (!ok) {
            EXPECT_EQ(outcome.error(), "step failed");
        }
    }
}

TEST(result, a_text_value_is_never_taken_for_a_failure)
{
    // Only fail() makes a failure, so an empty or error-looking text is still a value.
    for (const char* text : {"", "Invalid URL"}) {
        Result<std::string> value = std::string(text);
        ASSERT_TRUE(value.ok());
        EXPECT_EQ(*value, text);
    }
    // Failure is a state of its own and does not depend on the text, so an empty error still
    // counts as one.
    Result<std::string> failure = fail("");
    EXPECT_FALSE(failure.ok());
    EXPECT_EQ(failure.error(), "");
}
