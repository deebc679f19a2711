// The fields of one release's manifest: what the update rules (update/update_core.h) accept and the download and
// staging of os_update.h work from. A plain record, below both so that the platform layer never includes a
// feature's header.
#pragma once

#include <string>

struct UpdateManifestInfo {
    std::string tier;
    std::string version;
    std::string url;
    std::string sha256;
    std::string sig;
};
