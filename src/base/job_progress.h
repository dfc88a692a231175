#pragma once
// How a caller follows a running job and stops it: the window's status bar and the
// command line's progress bar read it, Esc and the cancel button set it. A job calls the On*
// members on the thread it runs on; Cancel may come from any thread. A job looks at
// Cancelled() between files and stops there, before the next one, with `cancelled` set in
// its outcome and no report: a cancel is no failure, and nothing is left half-written.
// A file long enough to be enciphered on several threads also looks between its parts, and is
// then left as if it had not begun (JobCancelled).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

namespace varnock {

// Raised inside a job when a cancel stops it in the middle of a file, once that file's target
// is gone; the job ends with `cancelled` set, like a cancel between files.
class JobCancelled : public std::exception {
  public:
    const char* what() const noexcept override { return "Cancelled"; }
};

class JobProgress {
  public:
    virtual ~JobProgress() = default;

    // File `index` (from 0) of `total` begins.
    virtual void OnFile(std::size_t /*index*/, std::size_t /*total*/, const std::string& /*path*/) {
    }
    // Bytes of the current file done so far, of `total` (0 when the job cannot know).
    virtual void OnBytes(std::uint64_t /*done*/, std::uint64_t /*total*/) {}
    // `done` of `total` files are finished.
    virtual void OnDone(std::size_t /*done*/, std::size_t /*total*/) {}

    void Cancel() noexcept { cancelled_.store(true, std::memory_order_relaxed); }
    bool Cancelled() const noexcept { return cancelled_.load(std::memory_order_relaxed); }

  private:
    std::atomic<bool> cancelled_{false};
};

// Reports bytes at most once per step, so a loop over small blocks costs next to nothing.
class ByteMeter {
  public:
    static constexpr std::uint64_t kStep = 1u << 20;
    ByteMeter(JobProgress* progress, std::uint64_t total) : progress_(progress), total_(total) {}
    void Add(std::uint64_t bytes) {
        done_ += bytes;
        if (progress_ != nullptr && done_ != reported_ &&
            (done_ - reported_ >= kStep || done_ == total_)) {
            reported_ = done_;
            progress_->OnBytes(done_, total_);
        }
    }

  private:
    JobProgress* progress_;
    std::uint64_t total_;
    std::uint64_t done_ = 0;
    std::uint64_t reported_ = 0;
};

}  // namespace varnock
