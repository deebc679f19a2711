// How long a thread went without asking a progress hook, in the thread's own CPU time: the longest stretch is how
// long a cancel could go unheard, and CPU time does not grow when a busy machine runs the thread less.
#pragma once

#include <time.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace testsupport {

inline double ThreadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// A stretch of up to this much CPU is not deafness: a page fault or two on a loaded machine may take it.
inline constexpr double kNeverDeafMs = 10;

// The longest stretch of the work, each stretch taken at its calmest over a few runs of the same work (`run` does it
// once and returns its Gaps). A stretch the machine added (a burst of page faults, a busy sibling on the same core,
// a virtual machine's host taking the core) does not come back at the same question in every run; one the code has
// (a copy, a free or a loop between two questions) does, so the stretch between the same two questions at its
// calmest is as sharp a check as one run and spares it the machine's bad moments. Runs again only while the longest
// is over the bound; runs that asked a different number of questions are compared whole.
template <class Run>
double CalmestLongest(Run run, int runs = 3) {
    std::vector<double> calmest = run();
    const auto longest = [](const std::vector<double>& gaps) {
        return gaps.empty() ? 0.0 : *std::max_element(gaps.begin(), gaps.end());
    };
    for (int i = 1; i < runs && longest(calmest) > kNeverDeafMs; ++i) {
        const std::vector<double> again = run();
        if (again.size() != calmest.size()) {
            if (longest(again) < longest(calmest)) calmest = again;
            continue;
        }
        for (size_t j = 0; j < again.size(); ++j) calmest[j] = std::min(calmest[j], again[j]);
    }
    return longest(calmest);
}

// Made just before the work starts; Call from the hook; Gaps once the work has returned.
class CpuStretches {
public:
    void Call() {
        const double now = ThreadCpuMs();
        gaps_.push_back(now - last_);
        last_ = now;
    }
    // Every stretch in order, the one after the last call included.
    std::vector<double> Gaps() const {
        std::vector<double> gaps = gaps_;
        gaps.push_back(ThreadCpuMs() - last_);
        return gaps;
    }
    size_t Calls() const { return gaps_.size(); }

private:
    double last_ = ThreadCpuMs();
    std::vector<double> gaps_;
};

}  // namespace testsupport
