// HTTPS fetches of the self-update (manifest into memory, installer into a file) and staging of a verified
// installer. TLS stays strict: peer and host checks are libcurl's defaults and are set again explicitly, only
// HTTPS is allowed and redirects are never followed; the byte count of the write callback enforces the cap,
// because libcurl's own size limit ignores a body sent without a length.
#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/linux/linux_paths.h"
#include "platform/linux/os_platform.h"
#include "platform/linux/os_update.h"
#include "platform/linux/release_identity.h"

#ifndef BWC_EDITION
#error "BWC_EDITION must name the build's edition word"
#endif

namespace {

constexpr std::uint64_t kInstallerLimit = 314572800;  // 300 MiB

struct Transfer {
    std::uint64_t limit = 0;
    std::uint64_t received = 0;
    std::FILE* file = nullptr;
    std::string body;
    bool failed = false;
    const LinuxProgress* progress = nullptr;
    std::int64_t lastReportUs = 0;
};

std::size_t WriteChunk(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    t->received += n;
    if (t->received > t->limit) {
        t->failed = true;
        return 0;
    }
    if (t->file) {
        if (std::fwrite(data, 1, n, t->file) != n) {
            t->failed = true;
            return 0;
        }
    } else {
        t->body.append(data, n);
    }
    return n;
}

int ReportProgress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    if (!t->progress || !*t->progress) return 0;
    const std::int64_t us =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    const bool finished = total > 0 && now >= total;
    if (!finished && us - t->lastReportUs <= 99999) return 0;
    t->lastReportUs = us;
    const bool goOn = (*t->progress)(static_cast<std::uint64_t>(now < 0 ? 0 : now),
                                     static_cast<std::uint64_t>(total < 0 ? 0 : total));
    return goOn ? 0 : 1;
}

bool Readable(const char* path) {
    return path && *path && access(path, R_OK) == 0;
}

std::string SystemCaBundle() {
    static const std::string bundle = [] {
        for (const char* var : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"}) {
            const char* v = std::getenv(var);
            if (Readable(v)) return std::string(v);
        }
        for (const char* p :
             {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt",
              "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", "/etc/ssl/ca-bundle.pem", "/etc/ssl/cert.pem"}) {
            if (Readable(p)) return std::string(p);
        }
        return std::string();
    }();
    return bundle;
}

std::string CanonicalPath(const std::string& path) {
    char resolved[PATH_MAX];
    if (path.empty() || !realpath(path.c_str(), resolved)) return {};
    return resolved;
}

std::string WebHost() {
    return ReleaseIdentity().webHost;
}

const char kIncomplete[] = "Update failed: the download did not complete. Check your connection and try again.";
const char kMismatch[] = "Update failed: the download did not match the signed update. Nothing was changed.";
const char kCannotSave[] = "Update failed: could not save the download.";

struct FileClose {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};

// Downloads into an open descriptor; the stream is closed either way. True when complete and closed cleanly.
bool DownloadInto(int fd, const UpdateManifestInfo& manifest, const LinuxProgress& progress) {
    std::FILE* f = fdopen(fd, "wb");
    if (!f) {
        close(fd);
        return false;
    }
    std::string unused;
    const bool ok = LinuxHttpsGet(manifest.url, kInstallerLimit, f, &progress, unused);
    const bool closed = std::fclose(f) == 0;
    return ok && closed;
}

}  // namespace

void LinuxCurlHttpsOnly(CURL* handle) {
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    const std::string bundle = SystemCaBundle();
    if (!bundle.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, bundle.c_str());
}

bool LinuxHttpsGet(const std::string& url, std::uint64_t limit, std::FILE* file, const LinuxProgress* progress,
                   std::string& body) {
    body.clear();
    if (url.size() < 8 || url.compare(0, 8, "https://") != 0) return false;
    static std::once_flag globalInit;
    std::call_once(globalInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, void (*)(CURL*)> handle(curl_easy_init(), curl_easy_cleanup);
    if (!handle) return false;
    CURL* h = handle.get();
    Transfer t;
    t.limit = limit;
    t.file = file;
    t.progress = progress;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    LinuxCurlHttpsOnly(h);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "Brindlewoxcast/1.0");
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 10L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, file ? 1800L : 40L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limit));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, WriteChunk);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    if (progress) {
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, ReportProgress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    }
    const CURLcode rc = curl_easy_perform(h);
    long code = 0;
    curl_off_t announced = -1;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (rc != CURLE_OK || t.failed || code != 200) return false;
    if (announced > 0 && static_cast<std::uint64_t>(announced) != t.received) return false;
    if (!file) body = std::move(t.body);
    return true;
}

std::string LinuxReadRegularFile(const std::string& path, std::size_t cap) {
    // Non-blocking open: a FIFO must not hang the caller before the type check refuses it.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat st {};
    std::string out;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        out.resize(cap);
        std::size_t got = 0;
        while (got < cap) {
            const ssize_t n = read(fd, out.data() + got, cap - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        out.resize(got);
    }
    close(fd);
    return out;
}

std::string LinuxOwnAppImage() {
    // APPIMAGE alone proves nothing: AppImage runtimes hand it to every program they start, so a packaged copy
    // started from another AppImage would otherwise rename its download over that file. It counts only when
    // this executable lies inside the mounted APPDIR.
    const char* image = std::getenv("APPIMAGE");
    const char* appdir = std::getenv("APPDIR");
    if (!image || !*image || !appdir || !*appdir) return {};
    const std::string own = CanonicalPath(image);
    struct stat st {};
    if (own.empty() || stat(own.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    const std::string dir = CanonicalPath(appdir);
    const std::string exe = CanonicalPath(LinuxSelfExe());
    if (dir.empty() || exe.empty() || exe.compare(0, dir.size() + 1, dir + "/") != 0) return {};
    return own;
}

std::string LinuxUpdatePackageType() {
    static const std::string type = [] {
        if (!LinuxOwnAppImage().empty()) return std::string("appimage");
        std::string text = LinuxReadRegularFile(OsResourceDir() + "/package-type", 256);
        const std::size_t eol = text.find('\n');
        if (eol != std::string::npos) text.resize(eol);
        while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.pop_back();
        return text == "deb" || text == "rpm" ? text : std::string();
    }();
    return type;
}

std::string LinuxUpdateFolderPrefix() {
    return std::string("Brindlewoxcast-update-") + BWC_EDITION + "-";
}

std::string LinuxUpdateTempDir() {
    // pkexec changes the working folder, so every path handed to root must be absolute.
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = tmp && tmp[0] == '/' ? tmp : "/tmp";
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

std::string LinuxBaseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string LinuxParentDir(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return {};
    return path.substr(0, slash);
}

void LinuxRemoveTree(const std::string& path) {
    if (DIR* dir = opendir(path.c_str())) {
        while (dirent* e = readdir(dir)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            const std::string child = path + "/" + name;
            struct stat st {};
            if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                LinuxRemoveTree(child);
            } else {
                unlink(child.c_str());
            }
        }
        closedir(dir);
    }
    rmdir(path.c_str());
}

std::string OsDownloadAndStageUpdate(const UpdateManifestInfo& manifest, const LinuxProgress& progress,
                                     std::string& staged) {
    staged.clear();
    const std::string type = LinuxUpdatePackageType();
    if (type.empty()) return "Update failed: this copy of Brindlewoxcast wasn't installed from a package.";
    if (manifest.url.size() < 8 || manifest.url.compare(0, 8, "https://") != 0) {
        return "Update failed: the download link was not valid.";
    }
    if (type != "appimage") {
        std::string templ = LinuxUpdateTempDir() + "/" + LinuxUpdateFolderPrefix() + "XXXXXX";
        if (!mkdtemp(templ.data())) return "Update failed: could not create a temporary folder.";
        const std::string folder = templ;
        const std::string file = folder + "/update." + type;
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            LinuxRemoveTree(folder);
            return kCannotSave;
        }
        if (!DownloadInto(fd, manifest, progress)) {
            LinuxRemoveTree(folder);
            return kIncomplete;
        }
        if (LinuxSha256File(file) != manifest.sha256) {
            LinuxRemoveTree(folder);
            return kMismatch;
        }
        staged = file + "|" + manifest.sha256;
        return {};
    }
    const std::string own = LinuxOwnAppImage();
    const std::string folder = LinuxParentDir(own);
    if (own.empty() || folder.empty() || access(folder.c_str(), W_OK) != 0 || access(own.c_str(), W_OK) != 0) {
        return "Update failed: Brindlewoxcast can't replace its own file in " +
               (folder.empty() ? std::string("its folder") : folder) + ". Download the new version from " + WebHost() +
               " instead.";
    }
    std::string templ = folder + "/." + LinuxBaseName(own) + ".update-XXXXXX";
    const int fd = mkostemp(templ.data(), O_CLOEXEC);
    if (fd < 0) return kCannotSave;
    const std::string file = templ;
    if (!DownloadInto(fd, manifest, progress)) {
        unlink(file.c_str());
        return kIncomplete;
    }
    if (LinuxSha256File(file) != manifest.sha256) {
        unlink(file.c_str());
        return kMismatch;
    }
    chmod(file.c_str(), 0755);
    staged = file;
    return {};
}

void OsCleanupUpdateTempFiles() {
    const auto sweep = [](const std::string& dir, const std::string& prefix) {
        DIR* d = opendir(dir.c_str());
        if (!d) return;
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.compare(0, prefix.size(), prefix) != 0) continue;
            const std::string path = dir + "/" + name;
            struct stat st {};
            if (lstat(path.c_str(), &st) != 0 || st.st_uid != getuid()) continue;
            if (S_ISDIR(st.st_mode)) {
                LinuxRemoveTree(path);
            } else {
                unlink(path.c_str());
            }
        }
        closedir(d);
    };
    sweep(LinuxUpdateTempDir(), LinuxUpdateFolderPrefix());
    const std::string own = LinuxOwnAppImage();
    if (!own.empty()) sweep(LinuxParentDir(own), "." + LinuxBaseName(own) + ".update-");
}
