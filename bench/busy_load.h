#pragma once
// The load the benchmarks measure under: one busy thread per core this process may run on. Header-only, shared
// by the benchmark programs of this folder.
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace bench {

// The cores this process may run on: a process pinned to fewer cores than the machine has (taskset, a cgroup's
// cpuset) gets fewer. The machine's count only when the kernel will not say.
inline unsigned AffinityCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    const int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
    return cores > 0 ? static_cast<unsigned>(cores) : std::max(1U, std::thread::hardware_concurrency());
}

// `count` busy threads (0: one per core this process may run on) for the lifetime of the object.
class BusyLoad {
  public:
    explicit BusyLoad(unsigned count = 0) {
        const unsigned n = count > 0 ? count : AffinityCores();
        for (unsigned i = 0; i < n; ++i) {
            threads_.emplace_back([this] {
                volatile uint64_t sink = 0;
                while (!stop_.load(std::memory_order_relaxed)) sink = sink + 1;
            });
        }
    }
    BusyLoad(const BusyLoad&) = delete;
    BusyLoad& operator=(const BusyLoad&) = delete;
    ~BusyLoad() {
        stop_ = true;
        for (std::thread& t : threads_) t.join();
    }
    unsigned Count() const { return static_cast<unsigned>(threads_.size()); }

  private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// A load only when `on`.
inline std::unique_ptr<BusyLoad> BusyLoadIf(bool on) {
    return on ? std::make_unique<BusyLoad>() : nullptr;
}

}  // namespace bench
