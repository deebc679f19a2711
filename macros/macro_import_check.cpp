// The checking thread waits on its queue; a start or a stop wakes it. A running check looks at its cancel flag
// each time the reader or the scan reports progress, so a cancel or the shutdown stops it within 64 KiB read
// or a few hundred microseconds of scanning, however the file's cost is spread: the scan asks by work done.
// Results go back to the GTK thread as one posted function, where the cancel binding also runs: a cancel that
// comes after the scan but before the posted function still imports nothing. A yes to a held file is a check too,
// one that reads the held file again and compares its digest instead of scanning: the person waits on it, so it
// goes before the files waiting their turn (after the yeses before it).
#include "macros/macro_import_check.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "engine/numtext.h"
#include "engine/text_helpers.h"
#include "shell/bind_helpers.h"
#include "shell/page_bridge.h"

namespace {


struct Job {
    std::string id;
    std::string path;  // for a yes, the held file's name
    bool importedName = false;
    bool confirming = false;  // a yes: `held` is read again and committed
    MacroFileHold held;
    MacroCheckDone done;
    std::atomic<bool> cancelled{false};
    bool ended = false;  // the page and the road have heard its end; GTK thread only
};

// What the thread found, handed whole to the GTK thread: the profile moves on from here, never copied.
struct Found {
    std::string error;
    size_t skippedLines = 0;
    MacroProfile profile;
    MacroScanResult scan;
    MacroFileHold hold;
};

// Every check from its start until its end has run, so a cancel finds it also between the end of its scan and the
// posted function. GTK thread only.
std::vector<std::shared_ptr<Job>> g_Unfinished;

// GTK thread: the page learns the check is over, then the road hears how.
void Finish(const std::shared_ptr<Job>& job, const MacroCheckEnd& end) {
    job->ended = true;
    g_Unfinished.erase(std::remove(g_Unfinished.begin(), g_Unfinished.end(), job), g_Unfinished.end());
    g_MasterEvalFn("if (window.onMacroImportCheckEnded) window.onMacroImportCheckEnded(\"" + job->id + "\");");
    if (job->done) job->done(end);
}

void FinishCancelled(const std::shared_ptr<Job>& job) {
    MacroCheckEnd end;
    end.cancelled = true;
    Finish(job, end);
}

// Tells the page how far the check is, each time the whole percent or the phase changes.
class ProgressReport {
  public:
    explicit ProgressReport(const Job& job) : job_(job), name_(JsonEscapeForBind(MacroFileName(job.path))) {}

    bool operator()(bool scanning, double fraction) {
        if (job_.cancelled.load()) return false;
        const int percent = static_cast<int>(fraction * 100);
        if (scanning == scanning_ && percent == percent_) return true;
        scanning_ = scanning;
        percent_ = percent;
        g_MasterEvalFn("if (window.onMacroImportProgress) window.onMacroImportProgress({\"checkId\":\"" + job_.id +
                       "\",\"name\":" + name_ + ",\"phase\":\"" + (scanning ? "checking" : "reading") +
                       "\",\"fraction\":" + FormatG6(percent / 100.0) + "});");
        return !job_.cancelled.load();
    }

  private:
    const Job& job_;
    const std::string name_;
    bool scanning_ = false;
    int percent_ = -1;
};

class Checker {
  public:
    Checker() : thread_([this] { Run(); }) {}
    ~Checker() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
            if (current_) current_->cancelled = true;
            queue_.clear();
        }
        wake_.notify_all();
        thread_.join();
    }
    Checker(const Checker&) = delete;
    Checker& operator=(const Checker&) = delete;

    void Add(std::shared_ptr<Job> job) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const bool confirming = job->confirming;
            const auto at = std::find_if(queue_.begin(), queue_.end(), [confirming](const std::shared_ptr<Job>& j) {
                return confirming && !j->confirming;
            });
            queue_.insert(at, std::move(job));
        }
        wake_.notify_all();
    }

    // Takes the job out of the queue; false when it is not waiting there (it runs, or its end is posted).
    bool Withdraw(const std::shared_ptr<Job>& job) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = std::find(queue_.begin(), queue_.end(), job);
        if (it == queue_.end()) return false;
        queue_.erase(it);
        return true;
    }

  private:
    void Run() {
        ::pthread_setname_np(::pthread_self(), "BWC macro check");
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            current_ = std::move(queue_.front());
            queue_.pop_front();
            const std::shared_ptr<Job> job = current_;
            lock.unlock();
            Check(job);
            lock.lock();
            current_.reset();
        }
    }

    static void Check(const std::shared_ptr<Job>& job) {
        auto found = std::make_shared<Found>();
        ProgressReport report(*job);
        report(false, 0);
        if (job->confirming) {
            // Closed here once read, whatever comes of it: the person has answered.
            MacroFileHold held = std::move(job->held);
            found->error = ReadHeldMacroFile(
                held, found->profile, [&report](double f) { return report(false, f); }, &found->skippedLines);
        } else {
            found->error = ReadAndScanMacroFile(
                job->path, job->importedName, found->profile, found->scan,
                [&report](bool scanning, double f) { return report(scanning, f); }, &found->hold,
                &found->skippedLines);
            // A file held for its findings waits with its file, not its events.
            if (found->error.empty() && !found->scan.matches.empty()) found->profile = MacroProfile{};
        }
        // A cancelled file's events are given back here: the posted function, and with it whatever it holds, ends
        // on the GTK thread, where freeing a large file's events would hold the window.
        if (job->cancelled.load()) *found = Found{};
        // NOTE: the posted function is copied by the dispatch; it holds the profile through a shared pointer so
        // that a copy costs nothing, whatever the file's size.
        RunOnMasterThread([job, found] {
            if (job->ended) return;  // cancelled while it ran, and ended then
            if (job->cancelled.load()) {
                FinishCancelled(job);
                return;
            }
            MacroCheckEnd end;
            end.error = std::move(found->error);
            end.file = MacroFileName(job->path);
            if (end.error.empty() && job->confirming) {
                end.outcome.profile = CommitMacroImport(std::move(found->profile));
                end.outcome.imported = true;
                end.outcome.file = end.file;
                end.outcome.profile.file = end.file;
            } else if (end.error.empty()) {
                end.error = StageScannedMacroImport(std::move(found->profile), std::move(found->scan),
                                                    std::move(found->hold), end.file, end.outcome);
            }
            end.outcome.profile.skippedLines = found->skippedLines;
            Finish(job, end);
        });
    }

    std::mutex mutex_;  // over queue_, current_ and stopping_; held for short edits only
    std::condition_variable wake_;
    std::deque<std::shared_ptr<Job>> queue_;
    std::shared_ptr<Job> current_;
    bool stopping_ = false;
    std::thread thread_;
};

// Made by the first start and gone at shutdown; only the GTK thread touches the pointer.
std::unique_ptr<Checker> g_Checker;

// Gives the job its id and queues it; the page lists it at once.
std::string Start(const std::shared_ptr<Job>& job) {
    job->id = GenerateRandomHexId(16);
    if (!g_Checker) g_Checker = std::make_unique<Checker>();
    g_Unfinished.push_back(job);
    // The page lists the file at once, as waiting its turn, so that it may be cancelled before it begins; the
    // checking thread's reports come after this one.
    g_MasterEvalFn("if (window.onMacroImportProgress) window.onMacroImportProgress({\"checkId\":\"" + job->id +
                   "\",\"name\":" + JsonEscapeForBind(MacroFileName(job->path)) +
                   ",\"phase\":\"waiting\",\"fraction\":0});");
    g_Checker->Add(job);
    return job->id;
}

}  // namespace

std::string StartMacroImportCheck(const std::string& path, bool importedName, MacroCheckDone done) {
    auto job = std::make_shared<Job>();
    job->path = path;
    job->importedName = importedName;
    job->done = std::move(done);
    return Start(job);
}

std::string BindConfirmMacroImport(const std::string& argument) {
    auto job = std::make_shared<Job>();
    if (!TakeHeldMacroImport(ParseJSString(argument), job->held, job->path)) return std::string();
    job->confirming = true;
    job->done = [](const MacroCheckEnd& end) {
        if (end.cancelled) return;
        g_MasterEvalFn(end.error.empty() ? ProfileImportedScript(end.outcome.profile)
                                         : "if (window.onMacroImportOutcome) window.onMacroImportOutcome(" +
                                               MacroImportErrorText(end.error, end.file) + ");");
    };
    Start(job);
    return std::string();
}

bool CancelMacroImportCheck(const std::string& id) {
    const auto it = std::find_if(g_Unfinished.begin(), g_Unfinished.end(),
                                 [&id](const std::shared_ptr<Job>& job) { return job->id == id; });
    if (id.empty() || it == g_Unfinished.end()) return false;
    const std::shared_ptr<Job> job = *it;
    job->cancelled = true;
    // It ends here for the page and the road, whether it waits, runs or has its end posted: a running check hears
    // the cancel at its next report, but giving back a large file's memory may keep its thread a while longer,
    // and the box goes at once. Its posted end then finds it ended.
    if (g_Checker) g_Checker->Withdraw(job);
    FinishCancelled(job);
    return true;
}

std::string BindCancelMacroImportCheck(const std::string& argument) {
    CancelMacroImportCheck(ParseJSString(argument));
    return std::string();
}

void StopMacroImportChecks() {
    g_Checker.reset();
    // Whatever was waiting never runs; what was posted finds itself cancelled.
    for (const std::shared_ptr<Job>& job : g_Unfinished) job->cancelled = true;
    g_Unfinished.clear();
}

std::string MacroCheckOutcomeText(const MacroCheckEnd& end) {
    if (end.cancelled) return "{\"outcome\":\"cancelled\"}";
    if (!end.error.empty()) return MacroImportErrorText(end.error, end.file);
    return MacroImportOutcomeText(end.outcome);
}
