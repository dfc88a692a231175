#pragma once
// The message a piece of code ends with: what it throws, or the error report of the job
// result it returns. "" when it ends without one, so a test compares one string.

#include <exception>
#include <string>
#include <type_traits>

#include "base/job_report.h"

namespace varnock::test {

template <typename F>
std::string ErrorOf(F&& fn) {
    try {
        if constexpr (std::is_void_v<decltype(fn())>) {
            fn();
        } else {
            const auto result = fn();
            if (!result.report) return "";
            // Only the default error box counts; anything else reads so, and fails the test.
            if (result.report->kind != ReportKind::kError) {
                return "(" + result.report->caption + ") " + result.report->text;
            }
            return result.report->text;
        }
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

}  // namespace varnock::test
