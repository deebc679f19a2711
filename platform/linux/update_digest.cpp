// The SHA-256 digests of the platform layer, on OpenSSL 3's EVP interface: of files for the self-update, and of
// bytes as a reader reads them. A file of their own, so that a program taking a digest links nothing of the
// update's signature checks or the release identity they read.
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/linux/linux_update.h"

namespace {

std::string Hex(const unsigned char* bytes, std::size_t count) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}

}  // namespace

std::string LinuxSha256File(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string digest = LinuxSha256Fd(fd);
    close(fd);
    return digest;
}

LinuxSha256::LinuxSha256() : md_(EVP_MD_CTX_new()) {
    failed_ = !md_ || EVP_DigestInit_ex(md_, EVP_sha256(), nullptr) != 1;
}

LinuxSha256::~LinuxSha256() {
    EVP_MD_CTX_free(md_);
}

void LinuxSha256::Add(const void* bytes, std::size_t count) {
    failed_ = failed_ || EVP_DigestUpdate(md_, bytes, count) != 1;
}

std::string LinuxSha256::Hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (failed_ || EVP_DigestFinal_ex(md_, digest, &size) != 1 || size != 32) {
        failed_ = true;
        return {};
    }
    failed_ = true;  // finished: a second Hex has nothing to tell
    return ::Hex(digest, size);
}

std::string LinuxSha256Fd(int fd) {
    if (fd < 0) return {};
    LinuxSha256 sha;
    std::unique_ptr<unsigned char[]> chunk(new unsigned char[65536]);
    // Positioned reads: the caller's offset (a download just written through the same descriptor) stays put.
    off_t at = 0;
    for (;;) {
        const ssize_t n = pread(fd, chunk.get(), 65536, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return {};
        if (n == 0) break;
        sha.Add(chunk.get(), static_cast<std::size_t>(n));
        at += n;
    }
    return sha.Hex();
}

std::string LinuxSha256Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr) != 1 || size != 32) return {};
    return Hex(digest, size);
}
