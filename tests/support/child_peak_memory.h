// How much a piece of work raises the peak of resident memory, measured in a fresh child process so that nothing
// the test process did before counts. Not meaningful under AddressSanitizer, whose shadow memory and quarantine
// change every figure.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <sstream>
#include <string>

namespace testsupport {

inline long PeakRssKb() {
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

struct ChildPeak {
    bool ran = false;  // the child reported back
    long addedKb = 0;  // what `work` added to the peak, over what `prepare` left
    long result = 0;   // what `work` returned
};

// In a forked child: `prepare`, then `work`, whose rise of the peak is measured.
inline ChildPeak PeakAddedInChild(const std::function<void()>& prepare, const std::function<long()>& work) {
    int report[2];
    if (::pipe(report) != 0) return {};
    const pid_t pid = ::fork();
    if (pid < 0) return {};
    if (pid == 0) {
        ::close(report[0]);
        prepare();
        const long before = PeakRssKb();
        const long result = work();
        const std::string text = std::to_string(PeakRssKb() - before) + " " + std::to_string(result);
        ssize_t ignored = ::write(report[1], text.data(), text.size());
        (void)ignored;
        ::_exit(0);
    }
    ::close(report[1]);
    char buf[128] = {};
    const ssize_t got = ::read(report[0], buf, sizeof buf - 1);
    ::close(report[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ChildPeak peak;
    if (got <= 0) return peak;
    std::istringstream in(buf);
    peak.ran = static_cast<bool>(in >> peak.addedKb >> peak.result);
    return peak;
}

}  // namespace testsupport
