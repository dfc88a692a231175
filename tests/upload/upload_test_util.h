#pragma once
// What the upload tests against real servers share.

#include <cstddef>
#include <string>

#include "upload/job/upload_job.h"

namespace varnock::test {

// Bytes of every value, in no short cycle, so that a block sent twice or left out shows.
inline std::string PatternBytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
    return bytes;
}

// The report's text, for a failure message; "done" without one.
inline std::string Outcome(const UploadResult& r) {
    return r.report ? r.report->text : "done";
}

}  // namespace varnock::test
