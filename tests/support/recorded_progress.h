#pragma once
// A job's progress as the tests see it: what it reported, and a cancel after some files or
// in the middle of one.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/job_progress.h"

namespace varnock::test {

class RecordedProgress : public JobProgress {
  public:
    std::vector<std::string> files;                              // each file as it began
    std::vector<std::pair<std::size_t, std::size_t>> done;       // (done, total) after each file
    std::vector<std::pair<std::uint64_t, std::uint64_t>> bytes;  // (done, total) as reported
    std::optional<std::size_t> cancel_after;                     // files done before the cancel
    std::optional<std::uint64_t> cancel_at_bytes;  // or bytes of a file reported before it

    void OnFile(std::size_t, std::size_t, const std::string& path) override {
        files.push_back(path);
    }
    void OnBytes(std::uint64_t so_far, std::uint64_t total) override {
        bytes.emplace_back(so_far, total);
        if (cancel_at_bytes && so_far >= *cancel_at_bytes) Cancel();
    }
    void OnDone(std::size_t count, std::size_t total) override {
        done.emplace_back(count, total);
        if (cancel_after && count >= *cancel_after) Cancel();
    }

    // The done counts alone.
    std::vector<std::size_t> DoneCounts() const {
        std::vector<std::size_t> counts;
        for (const auto& d : done) counts.push_back(d.first);
        return counts;
    }
};

}  // namespace varnock::test
