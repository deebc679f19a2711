// Self-update helpers of the Linux platform: P-256 signatures and SHA-256 digests through OpenSSL 3's EVP
// interface, HTTPS fetches through libcurl, and the installation kind of the running copy. Every function may
// run on any thread; the cached values (release key, CA bundle, package type) are set up once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

typedef struct evp_pkey_st EVP_PKEY;  // NOLINT: OpenSSL's own spelling of the type
typedef void CURL;

struct LinuxPkeyFree {
    void operator()(EVP_PKEY* key) const;
};
using LinuxPkey = std::unique_ptr<EVP_PKEY, LinuxPkeyFree>;

// A key from a 72-byte "ECS1" blob (length field, big-endian X and Y); empty when the blob or point is bad.
LinuxPkey LinuxP256KeyFromBlob(const unsigned char* blob, std::size_t length);
// The release key of the linked identity, made once per process; null when it cannot be made.
EVP_PKEY* LinuxReleaseKey();
// Bytes of an even-length hexadecimal text (either case); empty on any fault.
std::string HexDecode(const std::string& text);
// ECDSA P-256 with SHA-256 over `message`; `signatureHex` is r||s as 128 hexadecimal digits.
bool LinuxVerifyP256(EVP_PKEY* key, const std::string& message, const std::string& signatureHex);
// SHA-256 as 64 lower-case hexadecimal digits; empty on any fault.
std::string LinuxSha256File(const std::string& path);
std::string LinuxSha256Hex(const std::string& text);

// Restricts a handle to HTTPS (no redirects elsewhere) and points it at the CA bundle chosen once per process.
void LinuxCurlHttpsOnly(CURL* handle);
// Progress: (received, total or 0) -> go on.
using LinuxProgress = std::function<bool(std::uint64_t, std::uint64_t)>;
// A complete HTTP 200 transfer of at most `limit` bytes into `file` (or into `body` when file is null).
bool LinuxHttpsGet(const std::string& url, std::uint64_t limit, std::FILE* file, const LinuxProgress* progress,
                   std::string& body);

// At most `cap` bytes of a regular file (anything else, such as a FIFO or a device, gives empty text).
std::string LinuxReadRegularFile(const std::string& path, std::size_t cap);
// "appimage", "deb", "rpm" or empty (this copy cannot update itself); computed once.
std::string LinuxUpdatePackageType();
// The canonical path of the AppImage this process runs from, or empty.
std::string LinuxOwnAppImage();
// "Brindlewoxcast-update-<edition>-".
std::string LinuxUpdateFolderPrefix();
// Absolute temporary folder (TMPDIR only when absolute, else /tmp).
std::string LinuxUpdateTempDir();
std::string LinuxBaseName(const std::string& path);
std::string LinuxParentDir(const std::string& path);
// Removes a folder and what it holds, never following a link.
void LinuxRemoveTree(const std::string& path);
