// Sets or removes environment variables for one test and puts the old values back when it ends, for code
// that reads the environment at every call (fresh processes are for what a process keeps).
#pragma once

#include <stdlib.h>

#include <string>
#include <vector>

class ScopedEnv {
public:
    ScopedEnv() = default;
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    // `value` nullptr removes the variable.
    void Set(const char* name, const char* value) {
        const char* old = ::getenv(name);
        saved_.push_back({name, old ? old : "", old != nullptr});
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    ~ScopedEnv() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->had) ::setenv(it->name.c_str(), it->value.c_str(), 1);
            else ::unsetenv(it->name.c_str());
        }
    }

private:
    struct Saved {
        std::string name;
        std::string value;
        bool had;
    };
    std::vector<Saved> saved_;
};
