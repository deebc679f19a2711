// The release identity: the public release key, the maker's hosts and the authorisation tool. Exactly one
// definition is linked into a program: update/release_identity.cpp for the shipped program, a test identity made
// in the build tree for the tests and the test program. Choosing at link time keeps test keys and hosts out of a
// release binary entirely instead of behind a run-time switch.
#pragma once

#include <cstddef>

struct UpdateIdentity {
    const unsigned char* keyBlob;  // 72-byte P-256 public key blob ("ECS1", length, X, Y)
    std::size_t keyBlobSize;
    const char* webHost;  // bare domain of the web site, named in messages
    const char* apiHost;  // the three allowed installer hosts are web, API and download host
    const char* downloadHost;
    const char* updateHost;  // serves "/update/<channel>.json"
    const char* testerSite;  // the tester edition's download site, never an allowed installer host
    const char* pkexecPath;  // absolute: root's tool is never looked up on PATH
};

const UpdateIdentity& ReleaseIdentity();
