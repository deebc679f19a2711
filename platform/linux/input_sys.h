// The one seam through which the input layer reaches the kernel: device nodes, uinput, poll, the listing of
// /dev/input, inotify, eventfd, /proc links and the layer's two standard-error lines. input_sys.cpp makes each
// call the plain system call; tests link an in-memory input kernel instead (tests/fakes/fake_input_kernel.*).
// Every function keeps the system call's contract: -1 with errno on failure.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

int LinuxInputSysOpen(const char* path, int flags);
int LinuxInputSysClose(int fd);
ssize_t LinuxInputSysRead(int fd, void* buf, size_t len);
ssize_t LinuxInputSysWrite(int fd, const void* buf, size_t len);
// Requests whose argument is a pointer (EVIOCG*, UI_DEV_SETUP, UI_ABS_SETUP, UI_SET_PHYS).
int LinuxInputSysIoctl(int fd, unsigned long request, void* arg);
// Requests whose argument is a plain number (UI_SET_*BIT, EVIOCGRAB, UI_DEV_CREATE, UI_DEV_DESTROY).
int LinuxInputSysIoctlValue(int fd, unsigned long request, unsigned long value);
int LinuxInputSysPoll(pollfd* fds, nfds_t count, int timeoutMs);
// Names of the directory's entries (without "." and ".."); false when it cannot be read.
bool LinuxInputSysListDir(const char* path, std::vector<std::string>& names);
int LinuxInputSysInotifyInit(int flags);
int LinuxInputSysInotifyAddWatch(int fd, const char* path, uint32_t mask);
int LinuxInputSysEventfd(unsigned int initval, int flags);
// The link's target (at most 4095 bytes); empty when it cannot be read.
std::string LinuxInputSysReadlink(const char* path);
// One diagnostic line, written whole to standard error.
void LinuxInputSysStderr(const std::string& line);
