#pragma once
// A large file enciphered on every core while the disk keeps busy: the calling thread reads
// the file a part at a time, a pool of workers (one per core) enciphers each part in ranges
// of whole blocks, and a writer thread stores the finished parts in file order. Only a few
// parts are in flight, so memory stays bounded. For ECB alone: its blocks are independent,
// so the bytes are those of one block after another.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace varnock {

class CipherPool {
  public:
    // Measured with `bench_encrypt_job sizes` on two cores: with parts of 256 KiB the pool
    // breaks even at about 128 KiB and saves a quarter from 512 KiB; larger parts gain
    // nothing on a large file and start later on a small one.
    static constexpr std::uint64_t kDefaultMinFileSize = 512u << 10;
    static constexpr std::size_t kDefaultPartSize = 256u << 10;

    struct Options {
        unsigned workers = 0;  // 0: one per core this process may run on
        std::uint64_t min_file_size = kDefaultMinFileSize;  // smaller files stay serial
        std::size_t part_size = kDefaultPartSize;  // bytes read at a time; whole 4096-byte chunks
        std::size_t parts = 4;                     // parts in flight
    };

    // What top -H and /proc/<pid>/task/*/comm show for the pool's threads.
    static constexpr const char* kThreadName = "varnock-pool";

    // The most a step may add to a part beyond its data: one block of padding.
    static constexpr std::size_t kPartSlack = 64;

    // No thread starts before the first Start().
    CipherPool() : CipherPool(Options{}) {}
    explicit CipherPool(const Options& options);
    ~CipherPool();
    CipherPool(const CipherPool&) = delete;
    CipherPool& operator=(const CipherPool&) = delete;

    // Whether a file of this size goes through the pool.
    bool Takes(std::uint64_t file_size) const { return file_size >= options_.min_file_size; }
    // Starts the threads once; false when the system gives none (the caller stays serial).
    bool Start();
    unsigned Workers() const { return workers_; }
    std::size_t PartSize() const { return options_.part_size; }

    // One file's steps.
    struct Steps {
        // On the calling thread: fills a part (room for PartSize() + kPartSlack bytes), sets
        // `last` at the file's end and returns the bytes to encipher, a multiple of the block.
        std::function<std::size_t(std::uint8_t* part, bool& last)> read;
        // On the workers, several ranges at once: `blocks` whole blocks in place, the first
        // of them the file's block number `first` (counted from 0 over the parts read).
        std::function<void(std::uint8_t* data, std::size_t blocks, std::uint64_t first)> transform;
        // On the writer thread, one part after another in file order.
        std::function<void(std::uint8_t* part, std::size_t n, bool last)> write;
        // Asked on the calling thread before each read; true stops the file.
        std::function<bool()> stop;
        // The blocks of a range are a multiple of this, the last range of a part aside.
        std::size_t lane_blocks = 16;
    };

    // Runs one file through the pool; Start() must have succeeded. Returns false when stop()
    // ended it. The first failure in file order is rethrown once every thread is done with
    // the file; the parts are wiped either way.
    bool Run(std::size_t block_size, const Steps& steps);

  private:
    enum class PartState { kFree, kEnciphering, kReady };
    struct Part {
        std::uint8_t* data = nullptr;
        std::size_t seq = 0;            // its place in the file, in parts
        std::uint64_t first_block = 0;  // its first block's place in the file
        std::size_t n = 0;
        bool last = false;
        std::size_t pending = 0;  // ranges not yet enciphered
        PartState state = PartState::kFree;
    };
    struct Range {
        Part* part;
        std::size_t offset;
        std::size_t blocks;
        std::uint64_t first_block;
    };

    void WorkerLoop();
    void WriterLoop();
    void Submit(Part& part, std::size_t block_size, std::size_t lane_blocks);
    void Fail(std::size_t seq, std::exception_ptr error);
    void Shutdown() noexcept;

    Options options_;
    unsigned workers_;
    bool started_ = false;
    std::vector<std::uint8_t> memory_;  // every part, each 64-byte aligned
    std::vector<std::thread> threads_;

    std::mutex mu_;
    std::condition_variable work_cv_;    // workers: a range to encipher
    std::condition_variable writer_cv_;  // writer: the next part is enciphered
    std::condition_variable reader_cv_;  // caller: a part is free or written
    std::vector<Part> parts_;
    std::deque<Range> ranges_;      // waiting for a worker, oldest first
    const Steps* steps_ = nullptr;  // the file now running
    std::size_t submitted_ = 0;     // parts handed to the workers, in file order
    std::size_t written_ = 0;       // parts the writer is done with
    bool abort_ = false;            // skip the work left: a cancel or a failure
    bool shutdown_ = false;
    std::exception_ptr failure_;  // the earliest in file order
    std::size_t failure_seq_ = 0;
};

// The cores this process may run on (taskset, cgroups), at least 1.
unsigned CoresAvailable();

}  // namespace varnock
