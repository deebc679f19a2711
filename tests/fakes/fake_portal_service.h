// Starts the fake screen-cast portal (tests/harness/fake_portal.py) on the session bus of the test's harness
// and drives it through its control object. One instance per test executable is enough: Reset() between tests.
#pragma once

#include <gio/gio.h>
#include <sys/types.h>

#include <string>
#include <vector>

class FakePortalService {
public:
    // Starts the fake and waits until it owns its name; Ok() tells whether it did.
    FakePortalService();
    ~FakePortalService();  // stops it
    FakePortalService(const FakePortalService&) = delete;
    FakePortalService& operator=(const FakePortalService&) = delete;
    bool Ok() const { return pid_ > 0; }

    // io.brindlewoxcast.Test.<method>; `params` may be null and is consumed. The reply (null on failure) is
    // the caller's.
    static GVariant* Control(const char* method, GVariant* params = nullptr);

    struct Call {
        std::string method, session, parent;  // parent is "-" for a method without one
        std::vector<std::string> optionKeys;  // in the order the caller built them
        GVariant* options = nullptr;          // a{sv}, owned by the Call
        ~Call();
        Call() = default;
        Call(Call&& o) noexcept;
        Call(const Call&) = delete;
        // The option's value printed as GVariant text ("'bwc1'", "uint32 4", "true"), or "" when absent.
        std::string Option(const char* key) const;
    };
    static std::vector<Call> Calls();

private:
    pid_t pid_ = -1;
};
