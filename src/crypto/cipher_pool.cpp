/*
 * Runs one file at a time through a ring of part buffers. Run, on the calling thread, fills the
 * part at submitted_ modulo the ring size, and Submit cuts it into block ranges for the workers.
 * The worker that finishes a part's last range marks it ready, and the writer thread stores parts
 * only at written_ modulo the ring size, then frees them. Shared fields change only under mu_,
 * while reads, transforms and writes run unlocked. A failure or a stop only sets abort_, so queued
 * work is skipped but still counted, and Run can wait for written_ to reach submitted_.
 */
#include "crypto/cipher_pool.h"

#include <pthread.h>
#include <sched.h>
#include <string.h>  // explicit_bzero

#include <algorithm>
#include <system_error>

namespace varnock {

namespace {

constexpr std::size_t kAlign = 64;

// Rounds n up to a multiple of to: RoundUp(5000, 4096) is 8192, and 0 stays 0.
constexpr std::size_t RoundUp(std::size_t n, std::size_t to) {
    return (n + to - 1) / to * to;
}

}  // namespace

// Counts the CPUs in the affinity mask. When that call fails or counts none, it falls back to
// hardware_concurrency, and to 1 when that reports 0.
unsigned CoresAvailable() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

// A part_size of 100000 becomes 102400, and 0 becomes 4096. Fewer than two parts are raised to
// two.
CipherPool::CipherPool(const Options& options)
    : options_(options), workers_(options.workers != 0 ? options.workers : CoresAvailable()) {
    options_.part_size = std::max<std::size_t>(RoundUp(options_.part_size, 4096), 4096);
    options_.parts = std::max<std::size_t>(options_.parts, 2);
}

// Shutdown joins every thread first, so none can touch the parts while they are wiped. On a pool
// that was never started, it only sets shutdown_.
CipherPool::~CipherPool() {
    Shutdown();
    if (!memory_.empty()) explicit_bzero(memory_.data(), memory_.size());
}

bool CipherPool::Start() {
    if (started_) return true;
    // With the default 262144-byte part, 262144 + 64 is already a multiple of 64, so parts sit
    // 262208 bytes apart. The extra kAlign bytes let the first part move up to an aligned address.
    const std::size_t stride = RoundUp(options_.part_size + kPartSlack, kAlign);
    memory_.resize(stride * options_.parts + kAlign);
    const auto address = reinterpret_cast<std::uintptr_t>(memory_.data());
    std::uint8_t* first = memory_.data() + (RoundUp(address, kAlign) - address);
    parts_.resize(options_.parts);
    for (std::size_t i = 0; i < parts_.size(); ++i) parts_[i].data = first + i * stride;
    // A thread that cannot be created throws std::system_error. Shutdown joins the threads already
    // running and shutdown_ is cleared, so a later Start can try again.
    try {
        threads_.reserve(workers_ + 1);
        threads_.emplace_back([this] { WriterLoop(); });
        for (unsigned i = 0; i < workers_; ++i) threads_.emplace_back([this] { WorkerLoop(); });
        for (std::thread& t : threads_) ::pthread_setname_np(t.native_handle(), kThreadName);
    } catch (const std::system_error&) {
        Shutdown();
        shutdown_ = false;
        return false;
    }
    started_ = true;
    return true;
}

// Setting shutdown_ under the lock means no waiter can miss it between its check and its wait.
// Workers leave only once ranges_ is empty.
void CipherPool::Shutdown() noexcept {
    {
        const std::lock_guard lock(mu_);
        shutdown_ = true;
    }
    work_cv_.notify_all();
    writer_cv_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
}

// Called with mu_ held. It keeps the earliest part's failure: if part 5 failed first and part 3
// fails later, part 3's error replaces it.
void CipherPool::Fail(std::size_t seq, std::exception_ptr error) {
    if (!failure_ || seq < failure_seq_) {
        failure_ = std::move(error);
        failure_seq_ = seq;
    }
    abort_ = true;
}

void CipherPool::WorkerLoop() {
    std::unique_lock lock(mu_);
    for (;;) {
        work_cv_.wait(lock, [this] { return shutdown_ || !ranges_.empty(); });
        if (ranges_.empty()) return;
        const Range range = ranges_.front();
        ranges_.pop_front();
        // These are copied while locked because the transform runs unlocked.
        const bool skip = abort_;
        const Steps* steps = steps_;
        lock.unlock();
        std::exception_ptr error;
        if (!skip) {
            try {
                steps->transform(range.part->data + range.offset, range.blocks, range.first_block);
            } catch (...) {
                error = std::current_exception();
            }
        }
        lock.lock();
        if (error) Fail(range.part->seq, std::move(error));
        // A skipped or failed range still lowers pending, so its part reaches kReady and the
        // writer counts it; Run's final wait depends on that.
        if (--range.part->pending == 0) {
            range.part->state = PartState::kReady;
            writer_cv_.notify_one();
        }
    }
}

void CipherPool::WriterLoop() {
    std::unique_lock lock(mu_);
    for (;;) {
        Part* next = nullptr;
        writer_cv_.wait(lock, [&] {
            // Only the part at written_ can be next, so a later part that finishes first waits and
            // output stays in file order.
            if (written_ < submitted_) {
                Part& part = parts_[written_ % parts_.size()];
                if (part.state == PartState::kReady) next = &part;
            }
            return next != nullptr || shutdown_;
        });
        if (next == nullptr) return;
        const bool skip = abort_;
        const Steps* steps = steps_;
        lock.unlock();
        std::exception_ptr error;
        if (!skip) {
            try {
                steps->write(next->data, next->n, next->last);
            } catch (...) {
                error = std::current_exception();
            }
        }
        lock.lock();
        if (error) Fail(next->seq, std::move(error));
        // The part is freed and counted even when its write was skipped, which wakes Run.
        next->state = PartState::kFree;
        ++written_;
        reader_cv_.notify_one();
    }
}

// Splits a part into one range per worker, each a whole number of lanes (which keep the
// engines' interleaved loops full).
void CipherPool::Submit(Part& part, std::size_t block_size, std::size_t lane_blocks) {
    // Called with mu_ held. With 3 workers and a 262144-byte part of 8-byte blocks there are 32768
    // blocks, 10923 per worker rounded up to 10928, which gives ranges of 10928, 10928 and 10912
    // blocks.
    const std::size_t blocks = part.n / block_size;
    const std::size_t per =
        RoundUp((blocks + workers_ - 1) / workers_, std::max<std::size_t>(lane_blocks, 1));
    part.pending = 0;
    for (std::size_t first = 0; first < blocks; first += per) {
        ranges_.push_back(
            {&part, first * block_size, std::min(per, blocks - first), part.first_block + first});
        ++part.pending;
    }
    ++submitted_;
    // A part with no whole block, such as an empty last part, goes straight to the writer, which
    // still gets its last flag.
    if (part.pending == 0) {
        part.state = PartState::kReady;
        writer_cv_.notify_one();
    } else {
        part.state = PartState::kEnciphering;
        if (part.pending == 1)
            work_cv_.notify_one();
        else
            work_cv_.notify_all();
    }
}

bool CipherPool::Run(std::size_t block_size, const Steps& steps) {
    {
        const std::lock_guard lock(mu_);
        steps_ = &steps;
        submitted_ = 0;
        written_ = 0;
        abort_ = false;
        failure_ = nullptr;
    }
    bool stopped = false;
    std::exception_ptr read_error;
    std::size_t used = 0;  // parts that held data
    std::uint64_t blocks_read = 0;
    try {
        for (;;) {
            Part* part = nullptr;
            {
                std::unique_lock lock(mu_);
                Part& next = parts_[submitted_ % parts_.size()];
                // Waits until the writer has freed this slot; a failure elsewhere ends reading
                // instead.
                reader_cv_.wait(lock, [&] { return abort_ || next.state == PartState::kFree; });
                if (abort_) break;
                part = &next;
                part->seq = submitted_;
            }
            if (steps.stop && steps.stop()) {
                stopped = true;
                break;
            }
            // Counts the slots that ever held data, capped at the ring size: with 4 parts and 10
            // reads, 4 slots are wiped.
            used = std::min(used + 1, parts_.size());
            bool last = false;
            const std::size_t n = steps.read(part->data, last);
            const std::lock_guard lock(mu_);
            part->n = n;
            part->last = last;
            // The number of whole blocks in all earlier parts, so that each range knows its block
            // numbers in the file.
            part->first_block = blocks_read;
            blocks_read += n / block_size;
            Submit(*part, block_size, steps.lane_blocks);
            if (last) break;
        }
    } catch (...) {
        // Raised after the parts before it: their writes come first, and so do their failures.
        read_error = std::current_exception();
    }
    std::exception_ptr failure;
    {
        std::unique_lock lock(mu_);
        // A stop makes queued work be skipped; the wait then ends once the writer has counted
        // every submitted part.
        if (stopped) abort_ = true;
        reader_cv_.wait(lock, [this] { return written_ == submitted_; });
        steps_ = nullptr;
        // A worker or writer failure belongs to a submitted part, which comes before the part
        // whose read failed, so it wins.
        failure = failure_ ? failure_ : read_error;
    }
    // The parts held the file's plaintext.
    for (std::size_t i = 0; i < used; ++i)
        explicit_bzero(parts_[i].data, options_.part_size + kPartSlack);
    if (failure) std::rethrow_exception(failure);
    return !stopped;
}

}  // namespace varnock
