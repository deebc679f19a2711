// Preloaded into a test process: plays a machine that runs out of processes. BWC_FAKE_SPAWNS is how many
// processes this process may still start through posix_spawn or posix_spawnp; every later start fails with
// EAGAIN, as fork does at the user's process limit. Every other call goes to the C library unchanged.
#include <dlfcn.h>
#include <spawn.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace {

bool MayStart() {
    static std::atomic<long> left{[] {
        const char* value = std::getenv("BWC_FAKE_SPAWNS");
        return value ? std::strtol(value, nullptr, 10) : -1;
    }()};
    if (left.load() < 0) return true;
    return left.fetch_sub(1) > 0;
}

using Spawn = int (*)(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*, char* const[],
                      char* const[]);

int Start(const char* symbol, pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
          const posix_spawnattr_t* attr, char* const argv[], char* const envp[]) {
    if (!MayStart()) return EAGAIN;
    const Spawn real = reinterpret_cast<Spawn>(dlsym(RTLD_NEXT, symbol));
    return real(pid, path, actions, attr, argv, envp);
}

}  // namespace

extern "C" int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                           const posix_spawnattr_t* attr, char* const argv[], char* const envp[]) {
    return Start("posix_spawn", pid, path, actions, attr, argv, envp);
}

extern "C" int posix_spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions,
                            const posix_spawnattr_t* attr, char* const argv[], char* const envp[]) {
    return Start("posix_spawnp", pid, file, actions, attr, argv, envp);
}
