// Definitions and defaults of the shared automation state, and the wake-event primitives.
#include "engine/state.h"

#include <pthread.h>
#include <sys/random.h>
#include <unistd.h>

#include <chrono>

#include "engine/numtext.h"

bool operator==(const UnifiedEvent& a, const UnifiedEvent& b) {
    return a.type == b.type && a.time == b.time && a.x == b.x && a.y == b.y && a.flags == b.flags && a.vk == b.vk &&
           a.down == b.down && a.wheel == b.wheel;
}

// The swap drops the old buffer before the new one is made, so the two are never held together;
// resize rather than reserve writes every element, touching each page. Example: count 1000 gives
// room for 1000 + 250 + 1024 = 2274 events.
void PrepareEventsCopy(std::vector<UnifiedEvent>& out, size_t count) {
    if (out.capacity() < count) {
        std::vector<UnifiedEvent>().swap(out);
        out.resize(count + count / 4 + 1024);  // writes every page once
    }
    // clear keeps the capacity, so the later copy under the lock lands in pages that are already
    // written.
    out.clear();
}

// The key is not written, so two events equal by operator== give the same text. Example: a move-to
// at (10, 20) gives "0,T,10,20,0,0,0,0", with T as formatTime writes the time.
void AppendEventFields(std::string& out, const UnifiedEvent& e, std::string (*formatTime)(double)) {
    out += FormatInt(e.type);
    out += ',';
    out += formatTime(e.time);
    out += ',';
    out += FormatInt(e.x);
    out += ',';
    out += FormatInt(e.y);
    out += ',';
    out += FormatUInt(e.flags);
    out += ',';
    out += FormatInt(e.vk);
    out += ',';
    out += e.down ? '1' : '0';
    out += ',';
    out += FormatInt(e.wheel);
}

std::vector<MacroProfile> profiles;
std::mutex profileMutex;
int32_t currentProfileIdx = 0;

std::atomic<void (*)()> g_BusyChangedHook{nullptr};

// The hook is loaded once per call; while none is set, a change of a flag calls nothing.
void AnnouncedFlag::Announce() {
    if (void (*hook)() = g_BusyChangedHook.load()) hook();
}

AnnouncedFlag isRecording;
AnnouncedFlag isPlaying;
// A plain atomic, unlike its neighbours, so auto clicker changes never reach g_BusyChangedHook.
std::atomic<bool> isAutoClicking{false};
AnnouncedFlag isKeySpamming;
std::atomic<bool> isPickingLocation{false};
std::atomic<bool> g_PanelHoverActive{false};
std::atomic<bool> g_AutoClickHeldBack{false};
std::atomic<bool> g_KeySpamHeldBack{false};
std::atomic<bool> g_PlaybackHeldBack{false};
std::atomic<int32_t> g_PlaybackWaitKey{0};

// Set by any thread and cleared only by the exchange in ProcessSignals, so a request raised twice
// before a pass is acted on once.
std::atomic<bool> triggerRecord{false};
std::atomic<bool> triggerRecordStart{false};
std::atomic<bool> triggerRecordContinue{false};
std::atomic<bool> triggerUndoContinue{false};
std::atomic<bool> triggerRecordStop{false};
std::atomic<bool> triggerPlay{false};
std::atomic<bool> triggerPlayStart{false};
std::atomic<bool> triggerPlayStop{false};
std::atomic<bool> triggerAutoClicker{false};
std::atomic<bool> triggerAutoClickStart{false};
std::atomic<bool> triggerAutoClickStop{false};
std::atomic<bool> triggerKeySpam{false};
std::atomic<bool> triggerKeySpamStart{false};
std::atomic<bool> triggerKeySpamStop{false};

std::atomic<int32_t> currentReassign{0};
std::atomic<int32_t> capturedReassignKey{0};
std::atomic<bool> g_ReassignKeyWithoutCode{false};

std::atomic<int32_t> autoClickIntervalHours{0};
std::atomic<int32_t> autoClickIntervalMins{0};
std::atomic<int32_t> autoClickIntervalSecs{0};
// The default interval is 0 h 0 min 0 s 100 ms.
std::atomic<int32_t> autoClickIntervalMs{100};
std::atomic<int32_t> autoClickerButtonIdx{0};
std::atomic<int32_t> autoClickClickType{0};
std::atomic<int32_t> autoClickRepeatMode{1};
// Read only in repeat mode 0; the default mode 1 repeats without limit.
std::atomic<int32_t> autoClickRepeatTimes{10};
std::atomic<int32_t> autoClickLocationMode{0};
std::atomic<int32_t> autoClickFixedX{0};
std::atomic<int32_t> autoClickFixedY{0};

std::atomic<int32_t> keySpamIntervalHours{0};
std::atomic<int32_t> keySpamIntervalMins{0};
std::atomic<int32_t> keySpamIntervalSecs{0};
std::atomic<int32_t> keySpamIntervalMs{100};
std::atomic<int32_t> keySpamRepeatMode{1};
std::atomic<int32_t> keySpamRepeatTimes{10};
// Space is the one default target; the rest start at zero.
std::array<std::atomic<int32_t>, kMaxKeySpamTargets> keySpamTargets{{32}};
// Starts at 1, matching the one nonzero default target.
std::atomic<int32_t> keySpamTargetCount{1};
std::atomic<int32_t> vkKeySpamTarget{32};
std::atomic<bool> keySpamChordMode{false};
std::mutex g_KeySpamTargetsWriteMutex;

std::atomic<bool> bRecordMouseMovement{true};
std::atomic<bool> bRecordMouseClicks{true};
std::atomic<bool> bRecordMouseScroll{true};
std::atomic<bool> bRecordKeyboard{true};
std::atomic<bool> bUseRelativeMouse{false};
std::atomic<float> fPlaybackSpeed{1.0f};
std::atomic<bool> bLoopSequence{false};
std::atomic<int32_t> iLoopIntervalMs{500};

std::atomic<int32_t> vkRecord{119};
std::atomic<int32_t> vkPlay{118};
std::atomic<int32_t> vkAutoClicker{117};
std::atomic<int32_t> vkKeySpamHotkey{120};
std::atomic<int32_t> vkUnlock{121};
std::atomic<bool> g_HoldModeAuto{false};
std::atomic<bool> g_HoldModeKeySpam{false};
std::atomic<bool> g_HotkeyLockEnabled{true};
std::atomic<bool> g_HotkeysUnlocked{true};

std::atomic<bool> g_HotkeysEnabled{true};
std::atomic<bool> g_StopToolsWithMacro{true};

std::atomic<int32_t> currentClickCount{0};
std::atomic<int32_t> currentKeySpamCount{0};

std::atomic<bool> g_AppRunning{true};
std::atomic<int64_t> g_RecordStart{0};
// Holds the default until the platform's first refresh.
std::atomic<double> g_DoubleClickSeconds{kDefaultDoubleClickSeconds};

WakeEvent g_SignalWake;
WakeEvent g_AutoClickWake;
WakeEvent g_KeySpamWake;
WakeEvent g_PlaybackWake;

std::vector<std::thread> g_Threads;

std::atomic<void (*)()> g_StatusChangedHook{nullptr};

void AnnounceStatusChange() {
    if (void (*hook)() = g_StatusChangedHook.load()) hook();
}

std::atomic<void (*)()> g_EventsChangedHook{nullptr};

void AnnounceEventsChange() {
    if (void (*hook)() = g_EventsChangedHook.load()) hook();
}

namespace {

uint64_t RandomStart() {
    uint64_t start = 0;
    // With GRND_NONBLOCK the call returns early, without blocking, when the kernel's pool is not
    // ready, so a short count or -1 takes the fallback.
    if (::getrandom(&start, sizeof start, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof start)) {
        // Without the kernel's randomness (very early in boot): the clock and the pid differ between processes.
        const auto now = std::chrono::system_clock::now().time_since_epoch().count();
        // Multiplying by the odd constant spreads the clock count over all 64 bits; the pid,
        // shifted up by 40, changes the high bits.
        start = static_cast<uint64_t>(now) * 0x9e3779b97f4a7c15ULL ^ (static_cast<uint64_t>(::getpid()) << 40);
    }
    return start;
}

}  // namespace

// The static is set up once, on the first call from any thread; each ++last is one atomic step, so
// concurrent callers never share an id.
uint64_t NextUniqueId() {
    // Two processes meet on one number only when their counts overlap: with random starts, a chance of one in
    // 2^64 for each number handed out.
    static std::atomic<uint64_t> last{RandomStart()};
    uint64_t id = ++last;
    while (id == 0) id = ++last;
    return id;
}

uint32_t EventList::KeyAt(size_t i) {
    // A separate 32-bit counter from NextUniqueId; the plain write to the event's key relies on
    // the caller's lock.
    static std::atomic<uint32_t> last{0};
    uint32_t& key = events_[i].key;
    while (key == 0) key = ++last;  // past 2^32 events named in one process the count wraps, skipping 0
    return key;
}

void WakeUp(WakeEvent& event) {
    event.flag.store(true);
    // Taking the mutex once orders the flag store against an owner that has tested the flag but not yet slept.
    { std::lock_guard<std::mutex> lock(event.mutex); }
    event.cv.notify_one();
}

// The flag is tested under the mutex that WakeUp takes, so a wake-up stored before the test is
// consumed here and not slept through; the loop also absorbs spurious wake-ups.
void IdleWait(WakeEvent& event) {
    std::unique_lock<std::mutex> lock(event.mutex);
    while (true) {
        // On shutdown it returns without clearing the flag.
        if (event.flag.exchange(false) || !g_AppRunning.load()) return;
        event.cv.wait(lock);
    }
}

void WakeSignalProcessor() { WakeUp(g_SignalWake); }
void WakeAutoClickThread() { WakeUp(g_AutoClickWake); }
void WakeKeySpamThread() { WakeUp(g_KeySpamWake); }
void WakePlaybackThread() { WakeUp(g_PlaybackWake); }
// Only the playback thread is woken.
void OwnWindowFocusChanged() { WakePlaybackThread(); }

namespace {
int64_t SteadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

// The exchange serves as a store; the old start is discarded.
void MarkRecordStartTime() { g_RecordStart.exchange(SteadyNowNs()); }

// Example: 1,500,000,000 ns since the mark gives 1.5 s. Before any mark the start is 0, so the
// result is the steady clock's whole count.
double RecordElapsedSeconds() { return static_cast<double>(SteadyNowNs() - g_RecordStart.load()) / 1e9; }

void SetCurrentThreadName(const char* name) {
    // Zero-filled, and at most 15 characters are copied, so the name always ends in a terminator;
    // pthread_setname_np refuses a longer name rather than cutting it.
    char buf[16] = {};
    for (int i = 0; i < 15 && name[i] != '\0'; ++i) buf[i] = name[i];
    pthread_setname_np(pthread_self(), buf);
}

size_t CurrentProfileEventCount() {
    std::lock_guard<std::mutex> lock(profileMutex);
    // Checked under the lock, so the index cannot change between the test and the read.
    const bool valid = currentProfileIdx >= 0 && static_cast<size_t>(currentProfileIdx) < profiles.size();
    return valid ? profiles[static_cast<size_t>(currentProfileIdx)].events.size() : 0;
}
