/*
 * Every command that Handle receives is appended to one mutex-guarded list, and each append wakes
 * any waiting WaitFor. Commands and WaitFor return copies of that list, and Reset empties it.
 */
#include "fakes/recording_command_table.h"

#include <condition_variable>
#include <mutex>

#include "support/time_scale.h"

namespace recording_table {
namespace {

std::mutex g_Mutex;
std::condition_variable g_Arrived;
std::vector<Command> g_Commands;

}  // namespace

void Handle(const std::string& command, const std::string& payload) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_Commands.emplace_back(command, payload);
    g_Arrived.notify_all();
}

void Reset() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_Commands.clear();
}

std::vector<Command> Commands() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    return g_Commands;
}

std::vector<Command> WaitFor(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(g_Mutex);
    // The predicate is checked under the lock, so commands that arrived before the wait still
    // count; on time-out the copy may hold fewer than count.
    g_Arrived.wait_for(lock, ScaledLimit(timeout), [&] { return g_Commands.size() >= count; });
    return g_Commands;
}

}  // namespace recording_table
