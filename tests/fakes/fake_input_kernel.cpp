/*
 * Simulates in memory the parts of the Linux input stack the program reaches through the
 * LinuxInputSys* functions: evdev nodes, /dev/uinput, an inotify watch on /dev/input, and
 * eventfds. All of it sits under the one mutex g_mu. Descriptors from kFirstFd upward map to File
 * records, and a File refers to a Node, which holds capability bits, the current key, LED and
 * switch state, the grab and the readers. Events from a test's Emit or from writes to uinput or
 * evdev descriptors pass through PassEvent, which filters them as the input core does; on
 * SYN_REPORT it copies the frame into each reader's queue, and for uinput nodes into a list that
 * HandToDesktop passes to the desktop reader after g_mu is released. Every change calls Notify so
 * that a waiting LinuxInputSysPoll re-checks readiness. FailNext queues one-shot errors that
 * TakeFailure consumes.
 */
#include "fakes/fake_input_kernel.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <bitset>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/linux/input_sys.h"
#include "support/time_scale.h"

namespace fake_kernel {
namespace {

// Fake descriptors are numbered upward from here; Reset starts the count again.
constexpr int kFirstFd = 10000;

struct File;

struct Node {
    int number = 0;
    uint64_t serial = 0;  // tells apart the devices that had one number in turn
    bool alive = true;
    std::string name, phys;
    input_id id{};
    std::bitset<EV_CNT> types;
    std::bitset<KEY_CNT> keys;
    std::bitset<REL_CNT> rels;
    std::bitset<ABS_CNT> abss;
    std::bitset<MSC_CNT> mscs;
    std::bitset<LED_CNT> leds;
    std::bitset<SW_CNT> sws;
    std::bitset<INPUT_PROP_CNT> props;
    input_absinfo absinfo[ABS_CNT] = {};
    std::bitset<KEY_CNT> keyState;
    std::bitset<LED_CNT> ledState;
    std::bitset<SW_CNT> swState;
    // The per-reader queue length at which PushToClient drops the unread events.
    size_t queueSize = 64;
    // Checked only when a descriptor is opened; SetAccess changes them for later opens.
    bool readable = true, writable = true;
    // The File holding EVIOCGRAB; while set, only that File gets frames.
    File* grabber = nullptr;
    bool grabberReadKeys = false;  // the grabber asked for the key state after grabbing
    // Set by GrabAsOtherProgram; while true, no File of this process gets frames.
    bool grabbedByOther = false;
    // Every open evdev File on this node, the grabber included.
    std::vector<File*> clients;
    std::vector<input_event> frame;  // values of the current frame that passed the core's filter
    // uinput side
    File* uinput = nullptr;
    // Each write to the uinput descriptor is kept whole and unfiltered, with its time at the same
    // index in writeTimes.
    std::vector<std::vector<input_event>> writes;
    std::vector<std::chrono::steady_clock::time_point> writeTimes;
    // Key codes that were still down when the uinput device was destroyed, in ascending order.
    std::vector<int> heldAtDestroy;
    // Events written to the evdev node itself, before any filtering.
    std::vector<input_event> nodeWrites;
};

enum class Kind { Evdev, Uinput, Inotify, Eventfd };

// One per fake descriptor; the fields that matter depend on kind.
struct File {
    Kind kind;
    int flags = 0;
    Node* node = nullptr;  // evdev: the node read; uinput: the node created (nullptr before)
    std::deque<input_event> queue;  // evdev: delivered events; uinput: events the desktop wrote back
    // uinput setup before creation
    Node pendingSetup;
    bool setupDone = false;  // UI_DEV_SETUP was made: the kernel creates nothing before it
    bool created = false;
    // inotify
    uint32_t watchMask = 0;
    // Complete inotify records, each an inotify_event followed by its padded name, read only
    // whole.
    std::deque<std::vector<char>> records;
    // eventfd
    uint64_t counter = 0;
};

// A request of 0 makes an ioctl failure match any ioctl request.
struct Failure {
    Op op;
    int err;
    unsigned long request;
};

std::mutex g_mu;
std::condition_variable g_cv;
// Owns every File. Nodes keep raw pointers into these (clients, grabber, uinput), which
// LinuxInputSysClose clears before erasing the entry.
std::map<int, std::unique_ptr<File>> g_files;
// Every node ever made, alive or not, in creation order. A number belongs to one live node at a time and is
// reused after that node goes, as the kernel does.
std::vector<std::unique_ptr<Node>> g_nodes;
uint64_t g_nextSerial = 1;
int g_nextFd = kFirstFd;
bool g_uinputPresent = true, g_uinputWritable = true, g_dirReadable = true;
std::vector<Failure> g_failures;
std::vector<std::string> g_stderr;
std::map<std::string, std::string> g_links;
bool g_realLinks = false;  // links not set by the test are read from the system
// The number of LinuxInputSysPoll calls that have returned, whether with ready descriptors or on
// timeout.
uint64_t g_pollReturns = 0;
// The desktop reading the uinput devices, and the frames passed on since the last hand-over to it.
struct DesktopFrame {
    int node;
    std::string phys;
    std::vector<input_event> events;
};
DesktopReader g_desktop;
std::vector<DesktopFrame> g_desktopPending;
// Taken while g_mu is held and kept across the hand-over, so frames reach the desktop in the order the input
// core passed them, whichever threads wrote them. Never held while taking g_mu.
std::mutex g_desktopOrder;
// The thread that last called LinuxInputSysPoll, recorded even when that call is made to fail.
pthread_t g_lastPollThread{};

// Consumes the first queued failure with this op, and with this request when the failure names
// one; it sets errno so the caller returns -1. For example, FailNext(Op::Ioctl, EBUSY, EVIOCGRAB)
// fails only the next grab while other ioctls go through.
bool TakeFailure(Op op, unsigned long request = 0) {
    for (auto it = g_failures.begin(); it != g_failures.end(); ++it) {
        if (it->op == op && (it->request == 0 || it->request == request)) {
            errno = it->err;
            g_failures.erase(it);
            return true;
        }
    }
    return false;
}

int Fail(int err) {
    errno = err;
    return -1;
}

File* FileOf(int fd) {
    auto it = g_files.find(fd);
    return it == g_files.end() ? nullptr : it->second.get();
}

// A linear scan; MakeNode keeps at most one alive node per number, so the first match is the only
// one.
Node* LiveNode(int number) {
    for (auto& n : g_nodes) {
        if (n->alive && n->number == number) return n.get();
    }
    return nullptr;
}

// The live node of that number, else the last one that had it.
Node* AnyNode(int number) {
    if (Node* n = LiveNode(number)) return n;
    for (auto it = g_nodes.rbegin(); it != g_nodes.rend(); ++it) {
        if ((*it)->number == number) return it->get();
    }
    return nullptr;
}

void Notify() { g_cv.notify_all(); }

// Gives a copy to every inotify File whose mask includes the event. The name plus its NUL is
// padded to a multiple of 16: "event3" takes 7 bytes and gets len 16, while a 16-character name
// gets 32. wd is always 1, the value LinuxInputSysInotifyAddWatch returns.
void QueueInotify(uint32_t mask, const std::string& name) {
    for (auto& [fd, f] : g_files) {
        if (f->kind != Kind::Inotify || !(f->watchMask & mask)) continue;
        size_t len = (name.size() + 1 + 15) / 16 * 16;
        inotify_event ev{};
        ev.wd = 1;
        ev.mask = mask;
        ev.len = static_cast<uint32_t>(len);
        std::string rec(reinterpret_cast<const char*>(&ev), sizeof ev);
        rec += name;
        rec.resize(sizeof(inotify_event) + len, '\0');
        f->records.push_back(std::vector<char>(rec.begin(), rec.end()));
    }
}

// SYN events always pass. A type the node lacks is dropped, as is a code it lacks for the listed
// types: a keyboard without KEY_F13 drops F13. Other types, such as EV_REP, pass on the type bit
// alone.
bool Supported(const Node& n, const input_event& e) {
    if (e.type == EV_SYN) return true;
    if (e.type >= EV_CNT || !n.types.test(e.type)) return false;
    switch (e.type) {
        case EV_KEY: return e.code < KEY_CNT && n.keys.test(e.code);
        case EV_REL: return e.code < REL_CNT && n.rels.test(e.code);
        case EV_ABS: return e.code < ABS_CNT && n.abss.test(e.code);
        case EV_MSC: return e.code < MSC_CNT && n.mscs.test(e.code);
        case EV_LED: return e.code < LED_CNT && n.leds.test(e.code);
        case EV_SW: return e.code < SW_CNT && n.sws.test(e.code);
        default: return true;
    }
}

void PushToClient(Node& n, File& client, const input_event& e) {
    // For example, with queueSize 64, a 65th unread event leaves the queue as [SYN_DROPPED, that
    // event].
    if (client.queue.size() >= n.queueSize) {
        // The kernel's rule: the unread events are dropped and SYN_DROPPED tells the reader so.
        client.queue.clear();
        client.queue.push_back(Ev(EV_SYN, SYN_DROPPED, 0));
    }
    client.queue.push_back(e);
}

// Closes the frame with a SYN_REPORT, so every reader and the desktop get the same complete frame;
// the frame is then emptied for the next one.
void Deliver(Node& n) {
    n.frame.push_back(Ev(EV_SYN, SYN_REPORT, 0));
    // A display server reads a virtual device like any reader; nobody grabs one of them here.
    if (g_desktop && n.uinput && !n.grabber && !n.grabbedByOther)
        g_desktopPending.push_back({n.number, n.phys, n.frame});
    for (File* c : n.clients) {
        // Another program's grab starves every reader here; this process's grab limits delivery to
        // the grabbing File.
        if (n.grabbedByOther) continue;
        if (n.grabber && n.grabber != c) continue;
        for (const auto& e : n.frame) PushToClient(n, *c, e);
    }
    n.frame.clear();
}

// The input core: filters each event and hands complete frames to the readers.
void PassEvent(Node& n, const input_event& e) {
    if (!Supported(n, e)) return;
    if (e.type == EV_SYN) {
        if (e.code == SYN_REPORT) {
            // A report with nothing passed since the last one is swallowed, so a repeated press or
            // a duplicate report leaves no empty frame.
            if (!n.frame.empty()) Deliver(n);
        }
        return;
    }
    if (e.type == EV_KEY) {
        bool down = n.keyState.test(e.code);
        // Autorepeat (value 2) passes only while the key is down. Press and release pass only when
        // they change the state: a second press of a held key is dropped.
        if (e.value == 2) {
            if (!down) return;
        } else {
            bool want = e.value != 0;
            if (want == down) return;
            n.keyState.set(e.code, want);
        }
    } else if (e.type == EV_LED) {
        if (n.ledState.test(e.code) == (e.value != 0)) return;
        n.ledState.set(e.code, e.value != 0);
    } else if (e.type == EV_SW) {
        if (n.swState.test(e.code) == (e.value != 0)) return;
        n.swState.set(e.code, e.value != 0);
    } else if (e.type == EV_ABS) {
        // An axis passes only when its value changes. EV_REL and EV_MSC keep no state and always
        // reach the frame.
        if (n.absinfo[e.code].value == e.value) return;
        n.absinfo[e.code].value = e.value;
    }
    n.frame.push_back(e);
}

// Hands what the input core passed on to the desktop, after letting go of the kernel's lock (the reader may take
// its time: it talks to a display server).
void HandToDesktop(std::unique_lock<std::mutex>& lock) {
    if (g_desktopPending.empty()) return;
    std::vector<DesktopFrame> frames;
    frames.swap(g_desktopPending);
    DesktopReader reader = g_desktop;
    std::lock_guard<std::mutex> order(g_desktopOrder);
    lock.unlock();
    for (const DesktopFrame& f : frames) reader(f.node, f.phys, f.events);
}

// The node stays in g_nodes for later queries. Its readers keep their pointer to it and from now
// on see POLLERR|POLLHUP on poll and ENODEV on read.
void KillNode(Node& n) {
    n.alive = false;
    n.grabber = nullptr;
    n.grabbedByOther = false;
    QueueInotify(IN_DELETE, "event" + std::to_string(n.number));
}

// The alive check lets UI_DEV_DESTROY followed by close do the work only once.
void DestroyUinput(File& f) {
    if (!f.created || !f.node || !f.node->alive) return;
    Node& n = *f.node;
    // The kernel lets go of every key still down before the device disappears.
    for (int code = 0; code < KEY_CNT; ++code) {
        // For example, with KEY_A (30) still down, heldAtDestroy gets 30, and readers get a KEY_A
        // release and a report before the device goes.
        if (n.keyState.test(static_cast<size_t>(code))) {
            n.heldAtDestroy.push_back(code);
            PassEvent(n, Ev(EV_KEY, static_cast<uint16_t>(code), 0));
        }
    }
    PassEvent(n, Ev(EV_SYN, SYN_REPORT, 0));
    KillNode(n);
    n.uinput = nullptr;
}

// Numbers only grow until Reset, so a closed descriptor's number is not handed out again.
int NewFd(std::unique_ptr<File> f) {
    int fd = g_nextFd++;
    g_files[fd] = std::move(f);
    return fd;
}

// Takes the lowest number with no live node: with nodes 0 and 2 alive and 1 gone, the new node is
// 1. Its serial is new each time.
Node& MakeNode() {
    int number = 0;
    while (LiveNode(number)) ++number;
    auto n = std::make_unique<Node>();
    n->number = number;
    n->serial = g_nextSerial++;
    Node& ref = *n;
    g_nodes.push_back(std::move(n));
    return ref;
}

// The input core's flush of one event type from a reader's queue: those events go, and a SYN_REPORT left
// closing an empty frame goes with them.
void FlushQueue(File& f, uint16_t type) {
    std::deque<input_event> kept;
    bool frameEmpty = false;  // a leading SYN_REPORT stays
    for (const input_event& e : f.queue) {
        bool report = e.type == EV_SYN && e.code == SYN_REPORT;
        if (e.type == type) continue;
        if (report && frameEmpty) continue;
        kept.push_back(e);
        frameEmpty = report;
    }
    f.queue.swap(kept);
}

// Packs bits least significant first within each byte, as a kernel bitmap is laid out. The whole
// buffer is zeroed, then at most len bytes are copied, and the count copied is returned: EV_CNT
// (32) types fill 4 bytes, and a 2-byte buffer gets only types 0 to 15 and returns 2.
size_t CopyBits(const auto& bits, size_t count, void* arg, size_t len) {
    std::vector<uint8_t> bytes((count + 7) / 8, 0);
    for (size_t i = 0; i < count; ++i) {
        if (bits.test(i)) bytes[i / 8] |= static_cast<uint8_t>(1U << (i % 8));
    }
    size_t n = std::min(len, bytes.size());
    std::memset(arg, 0, len);
    std::memcpy(arg, bytes.data(), n);
    return n;
}

// An empty string is reported as ENOENT. Otherwise the string is copied with its NUL when it fits,
// truncated without a NUL when it does not, and the byte count is returned.
int CopyString(const std::string& s, void* arg, size_t len) {
    if (s.empty()) return Fail(ENOENT);
    size_t n = std::min(len, s.size() + 1);
    std::memcpy(arg, s.c_str(), n);
    return static_cast<int>(n);
}

// A descriptor whose node has gone fails every request with ENODEV, and only requests of ioctl
// type 'E' are understood.
int EvdevIoctl(File& f, unsigned long req, void* arg, unsigned long value) {
    Node* n = f.node;
    if (!n || !n->alive) return Fail(ENODEV);
    if (_IOC_TYPE(req) != 'E') return Fail(EINVAL);
    unsigned nr = _IOC_NR(req);
    size_t len = _IOC_SIZE(req);
    if (req == EVIOCGRAB) {
        if (value) {
            // Already grabbed: refused for every client, the grabber itself included.
            if (n->grabbedByOther || n->grabber) return Fail(EBUSY);
            n->grabber = &f;
            // A new grab counts as settled only once the grabber reads the key state again.
            n->grabberReadKeys = false;
        } else {
            if (n->grabber != &f) return Fail(EINVAL);
            n->grabber = nullptr;
        }
        return 0;
    }
    if (req == EVIOCGID) {
        std::memcpy(arg, &n->id, sizeof n->id);
        return 0;
    }
    // The EVIOCGBIT range: number 0x20 plus the event type, where type 0 asks which types the node
    // has. Bitmaps the fake does not keep, such as EV_FF, come back zeroed with a result of 0.
    if (nr >= 0x20 && nr < 0x20 + EV_CNT) {
        switch (nr - 0x20) {
            case 0: return static_cast<int>(CopyBits(n->types, EV_CNT, arg, len));
            case EV_KEY: return static_cast<int>(CopyBits(n->keys, KEY_CNT, arg, len));
            case EV_REL: return static_cast<int>(CopyBits(n->rels, REL_CNT, arg, len));
            case EV_ABS: return static_cast<int>(CopyBits(n->abss, ABS_CNT, arg, len));
            case EV_MSC: return static_cast<int>(CopyBits(n->mscs, MSC_CNT, arg, len));
            case EV_LED: return static_cast<int>(CopyBits(n->leds, LED_CNT, arg, len));
            case EV_SW: return static_cast<int>(CopyBits(n->sws, SW_CNT, arg, len));
            default: std::memset(arg, 0, len); return 0;
        }
    }
    // The EVIOCGABS range: number 0x40 plus the axis.
    if (nr >= 0x40 && nr < 0x40 + ABS_CNT) {
        std::memcpy(arg, &n->absinfo[nr - 0x40], sizeof(input_absinfo));
        return 0;
    }
    switch (nr) {
        case 0x18:  // EVIOCGKEY
            if (n->grabber == &f) n->grabberReadKeys = true;
            // As the kernel does: the asker's queued key events are discarded (the state covers them).
            FlushQueue(f, EV_KEY);
            return static_cast<int>(CopyBits(n->keyState, KEY_CNT, arg, len));
        case 0x1b:  // EVIOCGSW
            FlushQueue(f, EV_SW);
            return static_cast<int>(CopyBits(n->swState, SW_CNT, arg, len));
        case 0x19: return static_cast<int>(CopyBits(n->ledState, LED_CNT, arg, len));  // EVIOCGLED
        case 0x09: return static_cast<int>(CopyBits(n->props, INPUT_PROP_CNT, arg, len));  // EVIOCGPROP
        case 0x06: return CopyString(n->name, arg, len);  // EVIOCGNAME
        case 0x07: return CopyString(n->phys, arg, len);  // EVIOCGPHYS
        default: return Fail(EINVAL);
    }
}

int UinputIoctl(File& f, unsigned long req, void* arg, unsigned long value) {
    Node& s = f.pendingSetup;
    // Refuses bits once the device exists, as well as codes outside the bitmap: UI_SET_KEYBIT with
    // KEY_CNT fails with EINVAL.
    auto setBit = [&](auto& bits, size_t count) {
        if (f.created) return Fail(EINVAL);
        if (value >= count) return Fail(EINVAL);
        bits.set(value);
        return 0;
    };
    switch (req) {
        case UI_SET_EVBIT: return setBit(s.types, EV_CNT);
        case UI_SET_KEYBIT: return setBit(s.keys, KEY_CNT);
        case UI_SET_RELBIT: return setBit(s.rels, REL_CNT);
        case UI_SET_ABSBIT: return setBit(s.abss, ABS_CNT);
        case UI_SET_MSCBIT: return setBit(s.mscs, MSC_CNT);
        case UI_SET_LEDBIT: return setBit(s.leds, LED_CNT);
        case UI_SET_SWBIT: return setBit(s.sws, SW_CNT);
        case UI_SET_PROPBIT: return setBit(s.props, INPUT_PROP_CNT);
        case UI_SET_PHYS:
            if (f.created) return Fail(EINVAL);
            s.phys = static_cast<const char*>(arg);
            return 0;
        case UI_DEV_SETUP: {
            if (f.created) return Fail(EINVAL);
            uinput_setup setup;
            std::memcpy(&setup, arg, sizeof setup);
            // The kernel keeps at most UINPUT_MAX_NAME_SIZE bytes, terminated or not.
            s.id = setup.id;
            s.name.assign(setup.name, strnlen(setup.name, UINPUT_MAX_NAME_SIZE));
            f.setupDone = true;
            return 0;
        }
        case UI_ABS_SETUP: {
            if (f.created) return Fail(EINVAL);
            uinput_abs_setup setup;
            std::memcpy(&setup, arg, sizeof setup);
            if (setup.code >= ABS_CNT) return Fail(ERANGE);
            // uinput's checks of an axis range.
            const input_absinfo& a = setup.absinfo;
            // A range of 0 to 0 means unset and passes; a minimum of 10 with a maximum of 5 fails,
            // and so does a flat of 200 over a range of 100.
            if ((a.minimum != 0 || a.maximum != 0) && a.maximum < a.minimum) return Fail(EINVAL);
            int64_t range = static_cast<int64_t>(a.maximum) - a.minimum;
            if (range <= INT32_MAX && a.flat > range) return Fail(EINVAL);
            // A maximum of 99 allows slots 0 to 99.
            if (setup.code == ABS_MT_SLOT && a.maximum > 99) return Fail(EINVAL);
            s.absinfo[setup.code] = setup.absinfo;
            return 0;
        }
        case UI_DEV_CREATE: {
            if (f.created || !f.setupDone) return Fail(EINVAL);
            Node& n = MakeNode();
            int number = n.number;
            uint64_t serial = n.serial;
            // The setup is copied over the whole new node, so the number and serial MakeNode gave
            // it are saved first and then put back.
            n = s;
            n.number = number;
            n.serial = serial;
            n.alive = true;
            n.types.set(EV_SYN);
            n.uinput = &f;
            f.node = &n;
            f.created = true;
            // The new node is announced to inotify watchers like a plugged device.
            QueueInotify(IN_CREATE, "event" + std::to_string(number));
            return 0;
        }
        case UI_DEV_DESTROY:
            if (!f.created) return Fail(EINVAL);
            DestroyUinput(f);
            return 0;
        default: return Fail(EINVAL);
    }
}

// An injected failure is taken before the descriptor is looked up; inotify and eventfd descriptors
// answer ENOTTY. Notify runs after every ioctl, because a grab or an EVIOCGKEY flush changes what
// pollers see.
int DoIoctl(int fd, unsigned long req, void* arg, unsigned long value) {
    std::lock_guard<std::mutex> lock(g_mu);
    if (TakeFailure(Op::Ioctl, req)) return -1;
    File* f = FileOf(fd);
    if (!f) return Fail(EBADF);
    int r = -1;
    if (f->kind == Kind::Evdev) {
        r = EvdevIoctl(*f, req, arg, value);
    } else if (f->kind == Kind::Uinput) {
        r = UinputIoctl(*f, req, arg, value);
    } else {
        r = Fail(ENOTTY);
    }
    Notify();
    return r;
}

short Readiness(const File& f) {
    switch (f.kind) {
        case Kind::Evdev:
            // A gone node makes its evdev descriptors report hang-up, which the caller sees as the
            // device going away.
            if (!f.node || !f.node->alive) return POLLERR | POLLHUP;
            return f.queue.empty() ? 0 : POLLIN;
        // A uinput descriptor is readable only when something was queued back to it, such as
        // DesktopSetLed's LED frames.
        case Kind::Uinput: return f.queue.empty() ? 0 : POLLIN;
        case Kind::Inotify: return f.records.empty() ? 0 : POLLIN;
        case Kind::Eventfd: return f.counter ? POLLIN : 0;
    }
    return 0;
}

}  // namespace

// The event's time stays zero; nothing in this kernel sets it.
input_event Ev(uint16_t type, uint16_t code, int32_t value) {
    input_event e{};
    e.type = type;
    e.code = code;
    e.value = value;
    return e;
}

DeviceSpec Keyboard(const std::string& name) {
    DeviceSpec s;
    s.name = name;
    s.phys = "usb-0000:00:14.0-2/input0";
    s.id = input_id{BUS_USB, 0x04d9, 0x1702, 0x0110};
    s.types = {EV_KEY, EV_MSC, EV_LED, EV_REP};
    // KEY_ESC through KEY_KPDOT is one run of codes; the list below adds keys outside that run.
    for (int k = KEY_ESC; k <= KEY_KPDOT; ++k) s.keys.insert(k);
    for (int k : {KEY_102ND, KEY_F11, KEY_F12, KEY_KPENTER, KEY_RIGHTCTRL, KEY_KPSLASH, KEY_SYSRQ, KEY_RIGHTALT,
                  KEY_HOME, KEY_UP, KEY_PAGEUP, KEY_LEFT, KEY_RIGHT, KEY_END, KEY_DOWN, KEY_PAGEDOWN, KEY_INSERT,
                  KEY_DELETE, KEY_MUTE, KEY_VOLUMEDOWN, KEY_VOLUMEUP, KEY_PAUSE, KEY_LEFTMETA, KEY_RIGHTMETA,
                  KEY_COMPOSE, KEY_PLAYPAUSE, KEY_NEXTSONG, KEY_CALC}) {
        s.keys.insert(k);
    }
    s.mscs = {MSC_SCAN};
    s.leds = {LED_NUML, LED_CAPSL, LED_SCROLLL};
    return s;
}

DeviceSpec Mouse(bool hiResWheel, const std::string& name) {
    DeviceSpec s;
    s.name = name;
    s.phys = "usb-0000:00:14.0-3/input0";
    s.id = input_id{BUS_USB, 0x046d, 0xc077, 0x0111};
    s.types = {EV_KEY, EV_REL, EV_MSC};
    s.keys = {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE, BTN_SIDE, BTN_EXTRA, BTN_FORWARD, BTN_BACK};
    s.rels = {REL_X, REL_Y, REL_WHEEL};
    // Only the hi-res flag adds REL_WHEEL_HI_RES to the wheel axes.
    if (hiResWheel) s.rels.insert(REL_WHEEL_HI_RES);
    s.mscs = {MSC_SCAN};
    return s;
}

DeviceSpec Touchpad(const std::string& name) {
    DeviceSpec s;
    s.name = name;
    s.phys = "i2c-fake-touchpad";
    s.id = input_id{BUS_I2C, 0x06cb, 0xcd7d, 0x0100};
    s.types = {EV_KEY, EV_ABS};
    s.keys = {BTN_LEFT, BTN_TOOL_FINGER, BTN_TOUCH};
    s.abss = {ABS_X, ABS_Y, ABS_MT_POSITION_X, ABS_MT_POSITION_Y};
    s.props = {INPUT_PROP_POINTER, INPUT_PROP_BUTTONPAD};
    return s;
}

// Drops every node and open descriptor at once. Descriptors vanish without the key release a
// uinput close would make. The desktop reader, the serial counter, the readlink-from-system switch
// and the last poll thread are kept.
void Reset() {
    std::lock_guard<std::mutex> lock(g_mu);
    g_desktopPending.clear();
    g_files.clear();
    g_nodes.clear();
    g_nextFd = kFirstFd;
    g_uinputPresent = g_uinputWritable = g_dirReadable = true;
    g_failures.clear();
    g_stderr.clear();
    g_links.clear();
    g_pollReturns = 0;
    Notify();
}

int Plug(const DeviceSpec& spec) {
    std::lock_guard<std::mutex> lock(g_mu);
    Node& n = MakeNode();
    n.name = spec.name;
    n.phys = spec.phys;
    n.id = spec.id;
    n.types.set(EV_SYN);
    for (int t : spec.types) n.types.set(static_cast<size_t>(t));
    for (int k : spec.keys) n.keys.set(static_cast<size_t>(k));
    for (int k : spec.rels) n.rels.set(static_cast<size_t>(k));
    for (int k : spec.abss) {
        n.abss.set(static_cast<size_t>(k));
        // Each plugged axis is given a maximum of 4095 and a resolution of 12.
        n.absinfo[k].maximum = 4095;
        n.absinfo[k].resolution = 12;
    }
    for (int k : spec.mscs) n.mscs.set(static_cast<size_t>(k));
    for (int k : spec.leds) n.leds.set(static_cast<size_t>(k));
    for (int k : spec.sws) n.sws.set(static_cast<size_t>(k));
    for (int k : spec.props) n.props.set(static_cast<size_t>(k));
    n.queueSize = spec.queueSize;
    n.readable = spec.readable;
    n.writable = spec.writable;
    QueueInotify(IN_CREATE, "event" + std::to_string(n.number));
    Notify();
    return n.number;
}

void Unplug(int node) {
    std::lock_guard<std::mutex> lock(g_mu);
    // Unlike a uinput destroy, unplugging releases no held keys; the key state is left as it was.
    if (Node* n = LiveNode(node)) KillNode(*n);
    Notify();
}

std::string NodePath(int node) { return "/dev/input/event" + std::to_string(node); }

void Emit(int node, const std::vector<input_event>& events) {
    std::lock_guard<std::mutex> lock(g_mu);
    if (Node* n = LiveNode(node)) {
        // Events go through the input core's filter; nothing reaches readers until a SYN_REPORT
        // among the events closes the frame.
        for (const auto& e : events) PassEvent(*n, e);
    }
    Notify();
}

void SetKeyState(int node, int code, bool down) {
    std::lock_guard<std::mutex> lock(g_mu);
    // Changes the state without an event, so a later press of the same key is filtered out as no
    // change.
    if (Node* n = LiveNode(node)) n->keyState.set(static_cast<size_t>(code), down);
}

void SetAccess(int node, bool readable, bool writable) {
    std::lock_guard<std::mutex> lock(g_mu);
    if (Node* n = LiveNode(node)) {
        n->readable = readable;
        n->writable = writable;
        // Access applies to later opens only; descriptors already open keep working.
        QueueInotify(IN_ATTRIB, "event" + std::to_string(node));
    }
    Notify();
}

void SetUinput(bool present, bool writable) {
    std::lock_guard<std::mutex> lock(g_mu);
    g_uinputPresent = present;
    g_uinputWritable = writable;
}

void SetInputDirReadable(bool readable) {
    std::lock_guard<std::mutex> lock(g_mu);
    g_dirReadable = readable;
}

void GrabAsOtherProgram(int node) {
    std::lock_guard<std::mutex> lock(g_mu);
    if (Node* n = LiveNode(node)) n->grabbedByOther = true;
}

bool IsGrabbed(int node) {
    std::lock_guard<std::mutex> lock(g_mu);
    Node* n = LiveNode(node);
    return n && n->grabber != nullptr;
}

// True only for a grab by this process followed by an EVIOCGKEY from the grabber.
bool GrabSettled(int node) {
    std::lock_guard<std::mutex> lock(g_mu);
    Node* n = LiveNode(node);
    return n && n->grabber != nullptr && n->grabberReadKeys;
}

bool NodeAlive(int node) {
    std::lock_guard<std::mutex> lock(g_mu);
    return LiveNode(node) != nullptr;
}

uint64_t NodeSerial(int node) {
    std::lock_guard<std::mutex> lock(g_mu);
    Node* n = LiveNode(node);
    // Serials start at 1, so 0 means no live node.
    return n ? n->serial : 0;
}

bool KeyDown(int node, int code) {
    std::lock_guard<std::mutex> lock(g_mu);
    // Reads the live node, else the last one with the number, so a gone node reports its final
    // state.
    Node* n = AnyNode(node);
    return n && n->keyState.test(static_cast<size_t>(code));
}

bool SwitchOn(int node, int sw) {
    std::lock_guard<std::mutex> lock(g_mu);
    Node* n = AnyNode(node);
    return n && n->swState.test(static_cast<size_t>(sw));
}

int LedState(int node, int led) {
    std::lock_guard<std::mutex> lock(g_mu);
    Node* n = AnyNode(node);
    return n && n->ledState.test(static_cast<size_t>(led)) ? 1 : 0;
}

// Live uinput nodes in creation order; an empty name matches any name.
std::vector<int> UinputNodes(const std::string& phys, const std::string& name) {
    std::lock_guard<std::mutex> lock(g_mu);
    std::vector<int> out;
    for (auto& n : g_nodes) {
        if (n->alive && n->uinput && n->phys == phys && (name.empty() || n->name == name)) out.push_back(n->number);
    }
    return out;
}

int UinputNode(const std::string& phys, const std::string& name) {
    auto nodes = UinputNodes(phys, name);
    // The last match, which is the newest such device.
    return nodes.empty() ? -1 : nodes.back();
}

std::string NodeName(int node) {
    std::lock_guard<std::mutex> lock(g_mu);
    Node* n = AnyNode(node);
    return n ? n->name : std::string();
}

std::string NodePhys(int node) {
    std::lock_guard<std::mutex> lock(g_mu);
    Node* n = AnyNode(node);
    return n ? n->phys : std::string();
}

input_id NodeId(int node) {
    std::lock_guard<std::mutex> lock(g_mu);
    Node* n = AnyNode(node);
    return n ? n->id : input_id{};
}

bool NodeHasCode(int node, int type, int code) {
    std::lock_guard<std::mutex> lock(g_mu);
    Node* n = AnyNode(node);
    if (!n) return false;
    // A negative code asks only whether the node has the event type.
    if (code < 0) return n->types.test(static_cast<size_t>(type));
    return Supported(*n, Ev(static_cast<uint16_t>(type), static_cast<uint16_t>(code), 0));
}

input_absinfo NodeAbs(int node, int axis) {
    std::lock_guard<std::mutex> lock(g_mu);
    Node* n = AnyNode(node);
    return n ? n->absinfo[axis] : input_absinfo{};
}

std::vector<std::vector<input_event>> Writes(int node) {
    std::lock_guard<std::mutex> lock(g_mu);
    Node* n = AnyNode(node);
    return n ? n->writes : std::vector<std::vector<input_event>>{};
}

size_t WriteCount(int node) {
    std::lock_guard<std::mutex> lock(g_mu);
    Node* n = AnyNode(node);
    return n ? n->writes.size() : 0;
}

std::vector<std::chrono::steady_clock::time_point> WriteTimes(int node) {
    std::lock_guard<std::mutex> lock(g_mu);
    Node* n = AnyNode(node);
    return n ? n->writeTimes : std::vector<std::chrono::steady_clock::time_point>{};
}

void ClearWrites(int node) {
    std::lock_guard<std::mutex> lock(g_mu);
    if (Node* n = AnyNode(node)) {
        n->writes.clear();
        n->writeTimes.clear();
    }
}

std::vector<int> HeldAtDestroy(int node) {
    std::lock_guard<std::mutex> lock(g_mu);
    Node* n = AnyNode(node);
    return n ? n->heldAtDestroy : std::vector<int>{};
}

std::vector<input_event> NodeWrites(int node) {
    std::lock_guard<std::mutex> lock(g_mu);
    Node* n = AnyNode(node);
    return n ? n->nodeWrites : std::vector<input_event>{};
}

// Sets the LED state directly and queues an LED frame on the uinput descriptor for the program to
// read. PassEvent is not called, so evdev readers of the node see nothing.
void DesktopSetLed(int node, int led, int value) {
    std::lock_guard<std::mutex> lock(g_mu);
    Node* n = LiveNode(node);
    if (!n || !n->uinput) return;
    n->ledState.set(static_cast<size_t>(led), value != 0);
    n->uinput->queue.push_back(Ev(EV_LED, static_cast<uint16_t>(led), value));
    n->uinput->queue.push_back(Ev(EV_SYN, SYN_REPORT, 0));
    Notify();
}

void SetDesktopReader(DesktopReader reader) {
    std::lock_guard<std::mutex> lock(g_mu);
    g_desktop = std::move(reader);
    // Frames gathered for a previous reader are dropped, not handed to the new one.
    g_desktopPending.clear();
}

// Opens a reader for a test without access checks or failure injection; the node must be alive.
int OpenReader(int node) {
    std::lock_guard<std::mutex> lock(g_mu);
    Node* n = LiveNode(node);
    if (!n) return -1;
    auto f = std::make_unique<File>();
    f->kind = Kind::Evdev;
    f->node = n;
    n->clients.push_back(f.get());
    return NewFd(std::move(f));
}

std::vector<input_event> DrainReader(int fd) {
    std::lock_guard<std::mutex> lock(g_mu);
    File* f = FileOf(fd);
    if (!f) return {};
    std::vector<input_event> out(f->queue.begin(), f->queue.end());
    f->queue.clear();
    return out;
}

std::vector<std::string> StderrLines() {
    std::lock_guard<std::mutex> lock(g_mu);
    return g_stderr;
}

void FailNext(Op op, int err, unsigned long request) {
    // Failures queue up, and each one is used once by the first matching call.
    std::lock_guard<std::mutex> lock(g_mu);
    g_failures.push_back(Failure{op, err, request});
}

void SetReadlinkFromSystem(bool on) {
    std::lock_guard<std::mutex> lock(g_mu);
    g_realLinks = on;
}

void SetReadlink(const std::string& path, const std::string& target) {
    std::lock_guard<std::mutex> lock(g_mu);
    g_links[path] = target;
}

size_t OpenFdCount() {
    std::lock_guard<std::mutex> lock(g_mu);
    return g_files.size();
}

uint64_t PollReturns() {
    std::lock_guard<std::mutex> lock(g_mu);
    return g_pollReturns;
}

pthread_t LastPollThread() {
    std::lock_guard<std::mutex> lock(g_mu);
    return g_lastPollThread;
}

bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    return PollUntil(pred, timeout, std::chrono::milliseconds(1));
}

}  // namespace fake_kernel

using namespace fake_kernel;

// The injected failure is taken before the path is checked. /dev/uinput may be missing (ENOENT) or
// not writable (EACCES).
int LinuxInputSysOpen(const char* path, int flags) {
    std::lock_guard<std::mutex> lock(g_mu);
    if (TakeFailure(Op::Open)) return -1;
    std::string p = path;
    int mode = flags & O_ACCMODE;
    bool wantRead = mode == O_RDONLY || mode == O_RDWR;
    bool wantWrite = mode == O_WRONLY || mode == O_RDWR;
    auto f = std::make_unique<File>();
    f->flags = flags;
    if (p == "/dev/uinput") {
        if (!g_uinputPresent) return Fail(ENOENT);
        if (!g_uinputWritable) return Fail(EACCES);
        f->kind = Kind::Uinput;
        return NewFd(std::move(f));
    }
    const std::string prefix = "/dev/input/event";
    if (p.compare(0, prefix.size(), prefix) != 0) return Fail(ENOENT);
    int number = -1;
    try {
        size_t used = 0;
        // stoi alone would accept "3x", so the whole rest of the path must be digits of the
        // number: "/dev/input/event3x" gives ENOENT. A negative number finds no live node.
        number = std::stoi(p.substr(prefix.size()), &used);
        if (used != p.size() - prefix.size()) return Fail(ENOENT);
    } catch (...) {
        return Fail(ENOENT);
    }
    Node* n = LiveNode(number);
    if (!n) return Fail(ENOENT);
    // Each access the open mode asks for is checked against the node: O_RDWR needs both read and
    // write access.
    if ((wantRead && !n->readable) || (wantWrite && !n->writable)) return Fail(EACCES);
    f->kind = Kind::Evdev;
    f->node = n;
    n->clients.push_back(f.get());
    return NewFd(std::move(f));
}

// No failure can be injected into close. An evdev descriptor leaves the readers and gives up its
// grab. A uinput descriptor destroys its device, whose release frames then go to the desktop after
// Notify.
int LinuxInputSysClose(int fd) {
    std::unique_lock<std::mutex> lock(g_mu);
    auto it = g_files.find(fd);
    if (it == g_files.end()) return Fail(EBADF);
    File& f = *it->second;
    if (f.kind == Kind::Evdev && f.node) {
        std::erase(f.node->clients, &f);
        if (f.node->grabber == &f) f.node->grabber = nullptr;
    }
    if (f.kind == Kind::Uinput) DestroyUinput(f);
    g_files.erase(it);
    Notify();
    HandToDesktop(lock);
    return 0;
}

ssize_t LinuxInputSysRead(int fd, void* buf, size_t len) {
    std::lock_guard<std::mutex> lock(g_mu);
    if (TakeFailure(Op::Read)) return -1;
    File* f = FileOf(fd);
    if (!f) return Fail(EBADF);
    switch (f->kind) {
        case Kind::Evdev:
        case Kind::Uinput: {
            if (f->kind == Kind::Evdev && (!f->node || !f->node->alive)) return Fail(ENODEV);
            if (len < sizeof(input_event)) return Fail(EINVAL);
            // Reads never block: an empty queue gives EAGAIN whatever the open flags. Otherwise as
            // many whole events as fit in len are returned, so a 50-byte buffer takes two 24-byte
            // events.
            if (f->queue.empty()) return Fail(EAGAIN);
            size_t n = 0;
            auto* out = static_cast<input_event*>(buf);
            while (n < len / sizeof(input_event) && !f->queue.empty()) {
                out[n++] = f->queue.front();
                f->queue.pop_front();
            }
            return static_cast<ssize_t>(n * sizeof(input_event));
        }
        case Kind::Inotify: {
            if (f->records.empty()) return Fail(EAGAIN);
            // Only whole records are returned: a buffer too small for the first one gives EINVAL,
            // and any record that would not fit stays for the next read.
            if (f->records.front().size() > len) return Fail(EINVAL);
            size_t used = 0;
            while (!f->records.empty() && used + f->records.front().size() <= len) {
                std::memcpy(static_cast<char*>(buf) + used, f->records.front().data(), f->records.front().size());
                used += f->records.front().size();
                f->records.pop_front();
            }
            return static_cast<ssize_t>(used);
        }
        case Kind::Eventfd: {
            if (len < 8) return Fail(EINVAL);
            // The whole counter is returned and reset to zero, so three writes of 1 are read as a
            // single 3.
            if (f->counter == 0) return Fail(EAGAIN);
            std::memcpy(buf, &f->counter, 8);
            f->counter = 0;
            return 8;
        }
    }
    return Fail(EINVAL);
}

ssize_t LinuxInputSysWrite(int fd, const void* buf, size_t len) {
    std::unique_lock<std::mutex> lock(g_mu);
    if (TakeFailure(Op::Write)) return -1;
    File* f = FileOf(fd);
    if (!f) return Fail(EBADF);
    ssize_t result = static_cast<ssize_t>(len);
    if (f->kind == Kind::Eventfd) {
        if (len != 8) return Fail(EINVAL);
        uint64_t add = 0;
        std::memcpy(&add, buf, 8);
        f->counter += add;
    } else if (f->kind == Kind::Uinput) {
        // Each uinput write is recorded whole and time-stamped before the filter, so Writes shows
        // exactly what the program sent, even events the input core dropped.
        if (!f->created || !f->node || len % sizeof(input_event) != 0) return Fail(EINVAL);
        std::vector<input_event> batch(len / sizeof(input_event));
        std::memcpy(batch.data(), buf, len);
        f->node->writes.push_back(batch);
        f->node->writeTimes.push_back(std::chrono::steady_clock::now());
        for (const auto& e : batch) PassEvent(*f->node, e);
    } else if (f->kind == Kind::Evdev) {
        if (!f->node || !f->node->alive) return Fail(ENODEV);
        // A descriptor opened read-only cannot write, as with the kernel.
        if ((f->flags & O_ACCMODE) == O_RDONLY) return Fail(EBADF);
        if (len % sizeof(input_event) != 0) return Fail(EINVAL);
        std::vector<input_event> batch(len / sizeof(input_event));
        std::memcpy(batch.data(), buf, len);
        // What a program writes to a node goes through the input core like the device's own events: a changed
        // lock light reaches the readers (only the grabber while grabbed), the writer included.
        for (const auto& e : batch) {
            f->node->nodeWrites.push_back(e);
            PassEvent(*f->node, e);
        }
    } else {
        return Fail(EINVAL);
    }
    Notify();
    HandToDesktop(lock);
    return result;
}

int LinuxInputSysIoctl(int fd, unsigned long request, void* arg) { return DoIoctl(fd, request, arg, 0); }

int LinuxInputSysIoctlValue(int fd, unsigned long request, unsigned long value) {
    return DoIoctl(fd, request, nullptr, value);
}

// A negative timeout waits on g_cv until readiness changes; 0 checks once. A positive timeout
// re-scans after each Notify until its deadline. Negative descriptors are skipped, unknown ones
// get POLLNVAL, and results are masked to the requested events plus the error bits.
int LinuxInputSysPoll(pollfd* fds, nfds_t count, int timeoutMs) {
    std::unique_lock<std::mutex> lock(g_mu);
    g_lastPollThread = pthread_self();
    if (TakeFailure(Op::Poll)) return -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        int ready = 0;
        for (nfds_t i = 0; i < count; ++i) {
            fds[i].revents = 0;
            if (fds[i].fd < 0) continue;
            File* f = FileOf(fds[i].fd);
            short r = f ? Readiness(*f) : POLLNVAL;
            fds[i].revents = static_cast<short>(r & (fds[i].events | POLLERR | POLLHUP | POLLNVAL));
            if (fds[i].revents) ++ready;
        }
        if (ready > 0 || timeoutMs == 0) {
            ++g_pollReturns;
            return ready;
        }
        if (timeoutMs < 0) {
            g_cv.wait(lock);
        } else if (g_cv.wait_until(lock, deadline) == std::cv_status::timeout) {
            ++g_pollReturns;
            // On timeout every revents is cleared, so nothing from the last scan is left in the
            // caller's array.
            for (nfds_t i = 0; i < count; ++i) fds[i].revents = 0;
            return 0;
        }
    }
}

// Only /dev/input can be listed. It always holds "by-id" and "mice", then one eventN per live node
// in creation order.
bool LinuxInputSysListDir(const char* path, std::vector<std::string>& names) {
    std::lock_guard<std::mutex> lock(g_mu);
    if (TakeFailure(Op::ListDir)) return false;
    if (std::string(path) != "/dev/input" || !g_dirReadable) return false;
    names.push_back("by-id");
    names.push_back("mice");
    for (auto& n : g_nodes) {
        if (n->alive) names.push_back("event" + std::to_string(n->number));
    }
    return true;
}

int LinuxInputSysInotifyInit(int /*flags*/) {
    std::lock_guard<std::mutex> lock(g_mu);
    if (TakeFailure(Op::InotifyInit)) return -1;
    auto f = std::make_unique<File>();
    f->kind = Kind::Inotify;
    return NewFd(std::move(f));
}

int LinuxInputSysInotifyAddWatch(int fd, const char* path, uint32_t mask) {
    std::lock_guard<std::mutex> lock(g_mu);
    File* f = FileOf(fd);
    if (!f || f->kind != Kind::Inotify) return Fail(EBADF);
    if (std::string(path) != "/dev/input") return Fail(ENOENT);
    // A second watch replaces the mask, and the watch descriptor is always 1.
    f->watchMask = mask;
    return 1;
}

int LinuxInputSysEventfd(unsigned int initval, int /*flags*/) {
    std::lock_guard<std::mutex> lock(g_mu);
    if (TakeFailure(Op::Eventfd)) return -1;
    auto f = std::make_unique<File>();
    f->kind = Kind::Eventfd;
    // The counter starts at initval, so a nonzero initval is readable at once.
    f->counter = initval;
    return NewFd(std::move(f));
}

std::string LinuxInputSysReadlink(const char* path) {
    {
        std::lock_guard<std::mutex> lock(g_mu);
        auto it = g_links.find(path);
        // A link set by the test wins, cut to 4095 characters to match the system path below. The
        // real readlink runs outside g_mu.
        if (it != g_links.end()) return it->second.substr(0, 4095);
        if (!g_realLinks) return std::string();
    }
    char target[4096];
    const ssize_t n = ::readlink(path, target, sizeof target - 1);
    // Only a positive length counts; an error or an empty target gives empty text.
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

void LinuxInputSysStderr(const std::string& line) {
    std::lock_guard<std::mutex> lock(g_mu);
    // Kept for StderrLines and the control server's "stderr" command; nothing is printed.
    g_stderr.push_back(line);
}
