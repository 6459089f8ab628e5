#pragma once

#include <gtest/gtest.h>
#include <source_location>

#include "model/Result.h"

namespace moravela::test {

// For ASSERT_TRUE / EXPECT_TRUE: a success, or a failure that says why.
template <typename T>
::testing::AssertionResult succeeded(const Result<T>& result) {
    if (result.ok()) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "failed: " << result.failure().message().toStdString();
}

// The value of a result the test expects to succeed. A failure is reported at the caller's
// line with the failure's text, and the test goes on with a default value.
template <typename T>
T valueOf(const Result<T>& result,
          const std::source_location at = std::source_location::current()) {
    if (!result.ok()) {
        ADD_FAILURE_AT(at.file_name(), static_cast<int>(at.line()))
            << "failed: " << result.failure().message().toStdString();
        return T{};
    }
    return result.value();
}

}  // namespace moravela::test
