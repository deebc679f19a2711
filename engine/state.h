// Shared state of the automation core: the macro event record, the profiles and their lock, the tool-state
// and request flags, the live tool settings with their defaults, the hotkey codes and the wake events.
// Everything is a process-wide global with a static initial value, so any thread may use it from the first
// instant. Only the signal processor turns requests into state changes; see signal_processor.h.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// One macro event. Plain value record: every event made by the core starts all-zero and then gets the
// fields its type uses.
struct UnifiedEvent {
    int32_t type;     // 0 move to, 1 move by, 2 button at a point, 3 key, 4 scroll, 5 tool on/off
    double time;      // seconds on the macro's time line
    int64_t x;        // desktop pixels, or horizontal delta for type 1
    int64_t y;        // desktop pixels, or vertical delta for type 1
    uint64_t flags;   // mouse-event bits for type 2
    int32_t vk;       // virtual-key code for type 3; tool number for type 5
    bool down;        // pressed / started
    int32_t wheel;    // 1/120 notch units for type 4
    // Which event this is, for a window that names it in an edit (EventList::KeyAt): 0 until a window was shown
    // the event, then kept by every copy and move of it. Not part of the event's content: never compared, saved
    // or sent to a file. (It fills what was padding, so an event takes no more memory.)
    uint32_t key = 0;
};

bool operator==(const UnifiedEvent& a, const UnifiedEvent& b);  // the content; the key is not compared
// Makes `out` empty with room for `count` events (and some headroom for a list that grows meanwhile) in memory
// already written once. Call it before taking profileMutex, so the copy made under the lock is a plain memory
// copy: on virtual machines a page fault can cost tens of microseconds, and a million events copied into fresh
// memory held the lock for over half a second, stalling recording and the status poll.
void PrepareEventsCopy(std::vector<UnifiedEvent>& out, size_t count);
// Appends the event's text form: its eight fields joined by commas, the time written by formatTime.
void AppendEventFields(std::string& out, const UnifiedEvent& e, std::string (*formatTime)(double));

enum EventType : int32_t {
    kEventMoveTo = 0,
    kEventMoveBy = 1,
    kEventButton = 2,
    kEventKey = 3,
    kEventScroll = 4,
    kEventTool = 5,
};

// Windows mouse-event bits.
inline constexpr uint64_t kMouseLeftDown = 0x02;
inline constexpr uint64_t kMouseLeftUp = 0x04;
inline constexpr uint64_t kMouseRightDown = 0x08;
inline constexpr uint64_t kMouseRightUp = 0x10;
inline constexpr uint64_t kMouseMiddleDown = 0x20;
inline constexpr uint64_t kMouseMiddleUp = 0x40;
inline constexpr uint64_t kMouseSideDown = 0x80;

// Called after every change of a profile's event list and after the current profile changed, on the changing
// thread (which may hold profileMutex): whoever shows the list (the pop-out panels) is told at the change. It
// must only wake, never wait. A listener may pass over the changes made while a recording runs: the recording's
// end is announced too. Set once by the main window's side; empty elsewhere.
extern std::atomic<void (*)()> g_EventsChangedHook;
void AnnounceEventsChange();

// A number no process of the program hands out twice: each process counts up from a random 64-bit start, so a
// window that outlived one main process and names what it showed there (a list's revision, a profile) never names
// something of the next one by chance. Never 0. Any thread.
uint64_t NextUniqueId();

// A profile's events with the revision that names them. Every change goes through a member here, which gives the
// list a new revision, unique among the program's processes (NextUniqueId), and announces the change, so nothing that
// edits the events can forget either: a window that shows a list at a revision and asks to edit it can be refused once
// the list moved on, and the autosave knows a change without looking at the events. Reading is as from a const vector.
// A copy (constructed or assigned from another list) is a snapshot with the same revision; assigning a vector
// or an initializer list is a change.
class EventList {
  public:
    using Vector = std::vector<UnifiedEvent>;
    using const_iterator = Vector::const_iterator;

    EventList() : revision_(NextUniqueId()) {}
    EventList(Vector events) : events_(std::move(events)), revision_(NextUniqueId()) {}  // NOLINT: reads as one
    EventList(std::initializer_list<UnifiedEvent> events) : events_(events), revision_(NextUniqueId()) {}
    EventList(const EventList&) = default;
    EventList(EventList&&) = default;
    EventList& operator=(const EventList&) = default;
    EventList& operator=(EventList&&) = default;
    EventList& operator=(const Vector& events) {
        Edit() = events;
        return *this;
    }
    EventList& operator=(Vector&& events) {
        Edit() = std::move(events);
        return *this;
    }
    EventList& operator=(std::initializer_list<UnifiedEvent> events) {
        Edit() = events;
        return *this;
    }

    // The key that names event i to a window (UnifiedEvent::key), given to the event now when it has none yet:
    // unique among the events this process named, and kept by the event through every edit of the list, so a
    // window can tell the event it showed from the one at its index now. Not a change of the list. i < size();
    // the caller holds whatever lock guards the list.
    uint32_t KeyAt(size_t i);

    // The list to change in place: the change is counted now, so the caller changes it before it lets go of
    // whatever lock guards it.
    Vector& Edit() {
        revision_ = NextUniqueId();
        AnnounceEventsChange();
        return events_;
    }
    void push_back(const UnifiedEvent& e) { Edit().push_back(e); }
    void clear() { Edit().clear(); }
    void pop_back() { Edit().pop_back(); }
    void resize(size_t n) { Edit().resize(n); }
    void reserve(size_t n) { events_.reserve(n); }  // room only: the events stay as they are
    const_iterator erase(const_iterator at) { return Edit().erase(at); }
    const_iterator erase(const_iterator first, const_iterator last) { return Edit().erase(first, last); }
    template <class It>
    void assign(It first, It last) {
        Edit().assign(first, last);
    }
    void swap(Vector& other) { Edit().swap(other); }

    uint64_t revision() const { return revision_; }
    const Vector& vector() const { return events_; }
    operator const Vector&() const { return events_; }  // NOLINT(google-explicit-constructor): read as a vector
    size_t size() const { return events_.size(); }
    bool empty() const { return events_.empty(); }
    const_iterator begin() const { return events_.begin(); }
    const_iterator end() const { return events_.end(); }
    const UnifiedEvent& operator[](size_t i) const { return events_[i]; }
    const UnifiedEvent& front() const { return events_.front(); }
    const UnifiedEvent& back() const { return events_.back(); }
    const UnifiedEvent* data() const { return events_.data(); }
    size_t capacity() const { return events_.capacity(); }

    friend bool operator==(const EventList& a, const EventList& b) { return a.events_ == b.events_; }
    friend bool operator==(const EventList& a, const Vector& b) { return a.events_ == b; }
    friend bool operator==(const Vector& a, const EventList& b) { return a == b.events_; }
    friend bool operator!=(const EventList& a, const EventList& b) { return !(a == b); }
    friend bool operator!=(const EventList& a, const Vector& b) { return !(a == b); }
    friend bool operator!=(const Vector& a, const EventList& b) { return !(a == b); }

  private:
    Vector events_;
    uint64_t revision_;
};

struct MacroProfile {
    std::string name;
    std::string settings;  // 20-field profile-settings line, empty when none was stored
    EventList events;
    // Names the profile to the windows that show it, so that an action carries the profile it was shown: given
    // when the profile is made in memory (loaded, added, imported), kept while it lives, whatever its name or
    // place in the list; a copy keeps it. Not saved: the next process gives new ones (NextUniqueId), so nothing a
    // window kept from an earlier main process names a profile of this one.
    uint64_t id = NextUniqueId();
    // The profile that always exists (kDefaultProfileName): it can be cleared but not deleted. Known by this
    // mark, never by its name, which another profile may have too. EnsureDefaultProfileExists sets it.
    bool isDefault = false;
};

inline constexpr const char* kDefaultProfileName = "Default Tracking Profile";

// Guarded by profileMutex: the list, every profile's fields and currentProfileIdx. While the lock is free the
// list is never empty, holds exactly one profile marked isDefault (named kDefaultProfileName), and
// currentProfileIdx indexes a profile.
extern std::vector<MacroProfile> profiles;
extern std::mutex profileMutex;
extern int32_t currentProfileIdx;

// A tool state that says when it changes: whoever must follow automation starting and stopping (an open timeline
// editor) is woken by each change through g_BusyChangedHook, instead of looking every few milliseconds. Used as
// an atomic bool; the hook runs on the changing thread after the new value is in place, so what it wakes reads it.
class AnnouncedFlag {
  public:
    bool load() const { return value_.load(); }
    void store(bool on) { (void)exchange(on); }
    bool exchange(bool on) {
        const bool was = value_.exchange(on);
        if (was != on) Announce();
        return was;
    }
    AnnouncedFlag& operator=(bool on) {
        store(on);
        return *this;
    }
    operator bool() const { return load(); }  // NOLINT(google-explicit-constructor): reads like the atomic it was

  private:
    static void Announce();
    std::atomic<bool> value_{false};
};
// Called after each change of isRecording, isPlaying or isKeySpamming, on the thread that made it; set once by
// the timeline state watcher. It must only wake, never wait: the changing thread may hold profileMutex.
extern std::atomic<void (*)()> g_BusyChangedHook;

// Tool states. The three that make automation busy announce their changes.
extern AnnouncedFlag isRecording;
extern AnnouncedFlag isPlaying;
extern std::atomic<bool> isAutoClicking;
extern AnnouncedFlag isKeySpamming;
extern std::atomic<bool> isPickingLocation;
extern std::atomic<bool> g_PanelHoverActive;
// Whether a running tool's latest click or key press was held back because it would have landed on one of the
// program's own windows (the pages say so); false again once one goes out, and while the tool is idle.
extern std::atomic<bool> g_AutoClickHeldBack;
extern std::atomic<bool> g_KeySpamHeldBack;
extern std::atomic<bool> g_PlaybackHeldBack;
// The key a macro run waits to press until none of the program's windows has the keyboard focus; 0 when it is not
// waiting.
extern std::atomic<int32_t> g_PlaybackWaitKey;

// Requests, consumed by the signal processor in this order.
extern std::atomic<bool> triggerRecord;
extern std::atomic<bool> triggerRecordStart;
extern std::atomic<bool> triggerRecordContinue;
extern std::atomic<bool> triggerUndoContinue;
extern std::atomic<bool> triggerRecordStop;
extern std::atomic<bool> triggerPlay;
extern std::atomic<bool> triggerPlayStart;
extern std::atomic<bool> triggerPlayStop;
extern std::atomic<bool> triggerAutoClicker;
extern std::atomic<bool> triggerAutoClickStart;
extern std::atomic<bool> triggerAutoClickStop;
extern std::atomic<bool> triggerKeySpam;
extern std::atomic<bool> triggerKeySpamStart;
extern std::atomic<bool> triggerKeySpamStop;

// Hotkey reassignment: 0 none, 1 record, 2 play, 3 auto clicker, 4 key spammer, 5 add key-spam target, 6 unlock.
extern std::atomic<int32_t> currentReassign;
extern std::atomic<int32_t> capturedReassignKey;  // 27 (Escape) cancels
// A key pressed for the waiting reassignment that has no key code on this machine, so it cannot be taken: the
// pages say so while the chooser still waits. Cleared as a reassignment starts.
extern std::atomic<bool> g_ReassignKeyWithoutCode;

// Auto clicker settings. Written by the pages and loaded settings lines, read by the engine at each use.
extern std::atomic<int32_t> autoClickIntervalHours;
extern std::atomic<int32_t> autoClickIntervalMins;
extern std::atomic<int32_t> autoClickIntervalSecs;
extern std::atomic<int32_t> autoClickIntervalMs;
extern std::atomic<int32_t> autoClickerButtonIdx;   // 0 left, 1 right, 2 middle; other values click nothing
extern std::atomic<int32_t> autoClickClickType;     // 1 double click, else single
extern std::atomic<int32_t> autoClickRepeatMode;    // 0 stop after autoClickRepeatTimes, else unlimited
extern std::atomic<int32_t> autoClickRepeatTimes;
extern std::atomic<int32_t> autoClickLocationMode;  // 1 move to the fixed point first
extern std::atomic<int32_t> autoClickFixedX;
extern std::atomic<int32_t> autoClickFixedY;

// Key spammer settings.
inline constexpr int kMaxKeySpamTargets = 256;
extern std::atomic<int32_t> keySpamIntervalHours;
extern std::atomic<int32_t> keySpamIntervalMins;
extern std::atomic<int32_t> keySpamIntervalSecs;
extern std::atomic<int32_t> keySpamIntervalMs;
extern std::atomic<int32_t> keySpamRepeatMode;
extern std::atomic<int32_t> keySpamRepeatTimes;
// Read without a lock: count first, then that many elements. Writers change elements before the count and are
// serialised among themselves by g_KeySpamTargetsWriteMutex.
extern std::array<std::atomic<int32_t>, kMaxKeySpamTargets> keySpamTargets;
extern std::atomic<int32_t> keySpamTargetCount;
extern std::atomic<int32_t> vkKeySpamTarget;
extern std::atomic<bool> keySpamChordMode;
extern std::mutex g_KeySpamTargetsWriteMutex;

// Recorder and player settings.
extern std::atomic<bool> bRecordMouseMovement;
extern std::atomic<bool> bRecordMouseClicks;
extern std::atomic<bool> bRecordMouseScroll;
extern std::atomic<bool> bRecordKeyboard;
extern std::atomic<bool> bUseRelativeMouse;
extern std::atomic<float> fPlaybackSpeed;
extern std::atomic<bool> bLoopSequence;
extern std::atomic<int32_t> iLoopIntervalMs;

// Hotkeys (virtual-key codes; mouse buttons 1, 2, 4, 5, 6).
extern std::atomic<int32_t> vkRecord;
extern std::atomic<int32_t> vkPlay;
extern std::atomic<int32_t> vkAutoClicker;
extern std::atomic<int32_t> vkKeySpamHotkey;
extern std::atomic<int32_t> vkUnlock;
extern std::atomic<bool> g_HoldModeAuto;
extern std::atomic<bool> g_HoldModeKeySpam;
extern std::atomic<bool> g_HotkeyLockEnabled;
extern std::atomic<bool> g_HotkeysUnlocked;

// Application settings the engines read (loaded with the other application settings).
extern std::atomic<bool> g_HotkeysEnabled;
extern std::atomic<bool> g_StopToolsWithMacro;

// Engine counters, written only by their engine.
extern std::atomic<int32_t> currentClickCount;
extern std::atomic<int32_t> currentKeySpamCount;

// True until shutdown begins.
extern std::atomic<bool> g_AppRunning;

// Steady-clock nanoseconds at which the current recording started.
extern std::atomic<int64_t> g_RecordStart;

// The double-click time of a desktop that sets none, in seconds: GTK's default gtk-double-click-time, and Qt's
// and the common desktops' alike. The safety scan reads a macro's clicks by it, since a file is checked apart
// from the desktop it will play on.
inline constexpr double kDefaultDoubleClickSeconds = 0.4;

// The desktop's double-click time in seconds. The platform refreshes it on the GTK thread, so the recorder
// never reads GTK settings from the capture or signal thread.
extern std::atomic<double> g_DoubleClickSeconds;

struct WakeEvent {
    std::atomic<bool> flag{false};
    std::mutex mutex;
    std::condition_variable cv;
};

extern WakeEvent g_SignalWake;
extern WakeEvent g_AutoClickWake;
extern WakeEvent g_KeySpamWake;
extern WakeEvent g_PlaybackWake;

// Long-running worker threads, filled at start-up and joined at shutdown.
extern std::vector<std::thread> g_Threads;

void WakeSignalProcessor();
void WakeAutoClickThread();
void WakeKeySpamThread();
void WakePlaybackThread();
// Called by the platform layer when the keyboard focus enters or leaves one of the program's windows: wakes the
// tools that wait for it. Any thread; it never blocks.
void OwnWindowFocusChanged();

// Sets the event's flag and notifies its one waiter. A wake-up before the owner sleeps is never lost.
void WakeUp(WakeEvent& event);
// Sleeps until the event is woken or g_AppRunning is false; consumes the wake-up.
void IdleWait(WakeEvent& event);

void MarkRecordStartTime();
double RecordElapsedSeconds();

// Called after anything outside the main page may have changed what its status shows (a pass of the signal
// processor, a command from another window), so the page need not poll fast to notice. Any thread; it only posts
// and never blocks. Empty until the main window sets it.
extern std::atomic<void (*)()> g_StatusChangedHook;
void AnnounceStatusChange();

// Names the calling thread (at most 15 characters are kept by the kernel).
void SetCurrentThreadName(const char* name);

// The number of events of the current profile, 0 when the index names none (takes profileMutex).
size_t CurrentProfileEventCount();
