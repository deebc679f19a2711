// Window processes for the panel tests: copies of the test binary that each own a real window and run the window
// coordination (told through control files to block their GTK thread, move, start a header drag or stop), the
// program's own panel role for panel processes that the code under test starts, and a recording peer that
// answers "frame" as scripted and logs every request. Their bodies live in window_processes.cpp, which every test
// binary that starts them links.
#pragma once

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "harness/fresh_process.h"
#include "harness/temp_root.h"
#include "support/time_scale.h"

namespace winproc {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Posts to the GTK thread from any thread, as the window layer's dispatch does.
void IdleDispatch(std::function<void()> fn);
bool HasClass(GtkWidget* w, const char* name);
// A window at (x, y): a panel window (no decorations) or a decorated one, with a web view unless `view` is false.
GtkWidget* NewPanelWindow(int x, int y, int w, int h, bool panel, bool view = true);
// One line on standard output, whole, from any thread.
void Say(const std::string& line);

// One child process with its control folder.
struct Child {
    TempRoot ctl;
    std::unique_ptr<FreshProcess> process;

    Child(const std::string& body, EnvList env) {
        env.push_back({"BWC_CTL", ctl.path});
        process = std::make_unique<FreshProcess>("CoordChild." + body, env);
    }
    int32_t Pid() const { return process->Pid(); }
    bool Ready() { return process->WaitForLine("READY"); }
    void Block() { Touch(ctl.path + "/block"); }
    void Unblock() { fs::remove(ctl.path + "/block"); }
    void MoveTo(int x, int y) { Control("move", std::to_string(x) + " " + std::to_string(y)); }
    // Writes a control file whole, so the child never reads half of it.
    void Control(const std::string& name, const std::string& text = "") {
        std::ofstream(ctl.path + "/" + name + ".tmp") << text;
        fs::rename(ctl.path + "/" + name + ".tmp", ctl.path + "/" + name);
    }
    // A window child's notice and check counts ("made sent checks"), asked for and read back.
    struct Counts {
        long made = -1, sent = -1, checks = -1;
        bool operator==(const Counts&) const = default;
    };
    Counts ReadCounts() {
        const size_t before = LinesStartingWith(process->Output(), "COUNTS:").size();
        Touch(ctl.path + "/counts");
        Counts c;
        const auto end = Clock::now() + ScaledLimit(20s);
        while (Clock::now() < end) {
            const std::vector<std::string> lines = LinesStartingWith(process->Output(), "COUNTS:");
            if (lines.size() > before) {
                std::sscanf(lines.back().c_str(), "%ld %ld %ld", &c.made, &c.sent, &c.checks);
                break;
            }
            process->WaitForLine("\x01", 20ms);  // reads what arrived; no line is ever \x01
        }
        return c;
    }
    // Stops the process and returns everything it printed.
    std::string Finish() {
        Touch(ctl.path + "/stop");
        EXPECT_EQ(process->Wait(20s), 0) << process->Output();
        return process->Output();
    }
    // The line was printed, before now or within the time-out. The default is a limit, stretched by the time
    // scale; a caller that polls between other work passes a short slice of its own, which is not.
    bool Line(const std::string& line, std::chrono::milliseconds timeout = ScaledLimit(std::chrono::seconds(10))) {
        const auto end = Clock::now() + timeout;
        for (;;) {
            for (const std::string& l : LinesStartingWith(process->Output(), "")) {
                if (l == line) return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0 || !process->ReadSome(static_cast<int>(std::min<int64_t>(left, 100)))) return false;
        }
    }
};

// The requests a recording peer logged, in order.
inline std::vector<std::string> Requests(const std::string& output) { return LinesStartingWith(output, "REQ:"); }

}  // namespace winproc
