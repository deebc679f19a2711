// An in-memory input kernel behind the input layer's seam (platform/linux/input_sys.h): evdev nodes with
// capability bits, name, phys, id, key, LED and switch state; per-open queues with the kernel's overflow rule
// (the queue is dropped and SYN_DROPPED queued) and its flush on a state read (EVIOCGKEY discards the asker's
// queued key events); the input core's delivery rules (unsupported codes and unchanged key, LED and switch
// states are dropped, empty frames are not delivered, a grab keeps events from every other reader and a second
// grab is refused to everyone, LED writes to a node come back to its readers); node numbers reused after an
// unplug; uinput's checks of names and axis ranges;
// uinput devices that appear as nodes when created, log every write for assertions and release their held
// keys when destroyed; inotify records for plug, unplug and permission changes; eventfd; poll with real
// time-outs. Every call is thread-safe. Tests drive it: plug and unplug devices, emit frames, change access,
// make the next call fail.
#pragma once

#include <linux/input.h>
#include <pthread.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace fake_kernel {

struct DeviceSpec {
    std::string name = "Fake device";
    std::string phys = "usb-0000:00:14.0-1/input0";
    input_id id{BUS_USB, 0x046d, 0xc31c, 0x0111};
    std::set<int> types;  // EV_SYN is always there
    std::set<int> keys, rels, abss, mscs, leds, sws, props;
    size_t queueSize = 64;  // events each reader's queue holds before it overflows
    bool readable = true;
    bool writable = true;
};

DeviceSpec Keyboard(const std::string& name = "Fake Keyboard");
DeviceSpec Mouse(bool hiResWheel, const std::string& name = "Fake Mouse");
DeviceSpec Touchpad(const std::string& name = "Fake Touchpad");

input_event Ev(uint16_t type, uint16_t code, int32_t value);
inline input_event Key(uint16_t code, int32_t value) { return Ev(EV_KEY, code, value); }
inline input_event Rel(uint16_t code, int32_t value) { return Ev(EV_REL, code, value); }
inline input_event Syn() { return Ev(EV_SYN, SYN_REPORT, 0); }

// Forgets every node, descriptor and log. Threads that use the seam must be stopped first.
void Reset();

// The node number N of /dev/input/eventN: the lowest number no live node has, so an unplugged device's number
// goes to the next device, as on the kernel.
int Plug(const DeviceSpec& spec);
void Unplug(int node);
std::string NodePath(int node);
// Passes the events through the input core at once, as the kernel does for one interrupt.
void Emit(int node, const std::vector<input_event>& events);
// Changes a key's state without any event, as a press or release lost in an overrun.
void SetKeyState(int node, int code, bool down);
void SetAccess(int node, bool readable, bool writable);  // queues an attribute-change record
void SetUinput(bool present, bool writable);
void SetInputDirReadable(bool readable);
void GrabAsOtherProgram(int node);
bool IsGrabbed(int node);
// Grabbed, and the grabber has looked at the key state since: a grab made while a key was going down is let
// go again after that look, so a test presses keys only once the grab has settled.
bool GrabSettled(int node);
bool NodeAlive(int node);
// Which device holds the number now (0 when none): a test that keeps a number while devices come and go checks
// it is still the same device.
uint64_t NodeSerial(int node);
bool KeyDown(int node, int code);
int LedState(int node, int led);
bool SwitchOn(int node, int sw);

// Live nodes made through uinput with this phys (and name, when given), in creation order.
std::vector<int> UinputNodes(const std::string& phys, const std::string& name = "");
int UinputNode(const std::string& phys, const std::string& name = "");  // the last one; -1 when none
std::string NodeName(int node);
std::string NodePhys(int node);
input_id NodeId(int node);
bool NodeHasCode(int node, int type, int code);
input_absinfo NodeAbs(int node, int axis);
// Every write(2) made to the uinput device behind the node, one batch per write, live or destroyed.
std::vector<std::vector<input_event>> Writes(int node);
size_t WriteCount(int node);
// When each of those writes was made.
std::vector<std::chrono::steady_clock::time_point> WriteTimes(int node);
void ClearWrites(int node);
// Keys the kernel released when the uinput device was destroyed (empty when nothing was held).
std::vector<int> HeldAtDestroy(int node);
// Writes a program made to a physical node (the lock lights).
std::vector<input_event> NodeWrites(int node);
// The desktop sets a lock light on a uinput node: the uinput descriptor reads it.
void DesktopSetLed(int node, int led, int value);

// A reader of the node as the desktop would be; its events as delivered.
int OpenReader(int node);
// The display server reading every device made through uinput (the program's own and its twins): called with each
// frame such a node delivers (ending in SYN_REPORT), in the order the input core passed them on, on the writing
// thread once the kernel's lock is let go; the write returns after it. It must not call into this kernel. An empty
// function stops it.
using DesktopReader = std::function<void(int node, const std::string& phys, const std::vector<input_event>& frame)>;
void SetDesktopReader(DesktopReader reader);
std::vector<input_event> DrainReader(int fd);

std::vector<std::string> StderrLines();

enum class Op { Open, Read, Write, Ioctl, Poll, ListDir, InotifyInit, Eventfd };
// The next call of that kind (and, for ioctl, with that request when it is not 0) fails with err.
void FailNext(Op op, int err, unsigned long request = 0);
void SetReadlink(const std::string& path, const std::string& target);
// Links no SetReadlink names are read from the system (the whole program's processes in /proc); off, they read
// as missing.
void SetReadlinkFromSystem(bool on);

size_t OpenFdCount();
uint64_t PollReturns();  // how often poll returned: wake-ups of the waiting thread
pthread_t LastPollThread();
// Keeps calling pred (without the kernel's lock held) every millisecond until it holds or the time passes.
bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace fake_kernel
