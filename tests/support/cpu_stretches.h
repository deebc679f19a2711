// How long a thread went without asking a progress hook, in the thread's own CPU time: the longest stretch is how
// long a cancel could go unheard, and CPU time does not grow when a busy machine runs the thread less.
#pragma once

#include <time.h>

#include <algorithm>
#include <cstddef>

namespace testsupport {

inline double ThreadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// A stretch of up to this much CPU is not deafness: a page fault or two on a loaded machine may take it.
inline constexpr double kNeverDeafMs = 10;

// The longest stretch of the calmest of a few runs of the same work (`run` does it once and returns its
// Longest). A stretch the machine added (a burst of page faults, a busy sibling on the same core) does not come
// back in every run; one the code has does, so the calmest run is as sharp a check as one run and spares it the
// machine's bad moments. Runs again only while the stretch is over the bound.
template <class Run>
double CalmestLongest(Run run, int runs = 3) {
    double calmest = run();
    for (int i = 1; i < runs && calmest > kNeverDeafMs; ++i) calmest = std::min(calmest, run());
    return calmest;
}

// Made just before the work starts; Call from the hook; Longest once the work has returned.
class CpuStretches {
public:
    void Call() {
        const double now = ThreadCpuMs();
        longest_ = std::max(longest_, now - last_);
        last_ = now;
        ++calls_;
    }
    // The longest stretch, the one after the last call included.
    double Longest() const { return std::max(longest_, ThreadCpuMs() - last_); }
    size_t Calls() const { return calls_; }

private:
    double last_ = ThreadCpuMs();
    double longest_ = 0;
    size_t calls_ = 0;
};

}  // namespace testsupport
