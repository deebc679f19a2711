// Signature helpers of the self-update, on OpenSSL 3's EVP and parameter interfaces only (no deprecated EC_KEY
// calls), so the build holds with OPENSSL_NO_DEPRECATED. Its digests are update_digest.cpp's.
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstring>
#include <mutex>

#include "platform/linux/linux_update.h"
#include "platform/linux/release_identity.h"

// The deleter behind LinuxPkey, so a key handed out by LinuxP256KeyFromBlob is freed when its
// owner goes.
void LinuxPkeyFree::operator()(EVP_PKEY* key) const {
    EVP_PKEY_free(key);
}

namespace {

// One deleter with an overload per OpenSSL type, so each unique_ptr below frees its object with
// the matching free call.
struct CtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
    void operator()(ECDSA_SIG* s) const { ECDSA_SIG_free(s); }
    void operator()(BIGNUM* b) const { BN_free(b); }
};

// The value of one hex digit in either case, or -1 for any other character, which makes HexDecode
// refuse the whole text.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// The blob must be 72 bytes: the "ECS1" tag, four bytes not read, then X and Y, 32 bytes each.
// Putting 0x04 in front gives the 65-byte uncompressed point. Any failure returns null.
LinuxPkey LinuxP256KeyFromBlob(const unsigned char* blob, std::size_t length) {
    if (!blob || length != 72 || std::memcmp(blob, "ECS1", 4) != 0) return nullptr;
    unsigned char point[65];
    point[0] = 0x04;
    std::memcpy(point + 1, blob + 8, 64);
    std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0) return nullptr;
    char group[] = "prime256v1";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point),
        OSSL_PARAM_construct_end(),
    };
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params) <= 0) return nullptr;
    // Owned from here, so the return after a failed check frees the key.
    LinuxPkey owned(key);
    // fromdata accepts any octet string; the public check refuses a point that is not on the curve.
    std::unique_ptr<EVP_PKEY_CTX, CtxFree> check(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    if (!check || EVP_PKEY_public_check(check.get()) != 1) return nullptr;
    return owned;
}

// Built once, on the first call, and kept for the process. A blob that fails leaves null for every
// later call, because call_once does not run again.
EVP_PKEY* LinuxReleaseKey() {
    static std::once_flag once;
    static LinuxPkey key;
    std::call_once(once, [] {
        const UpdateIdentity& id = ReleaseIdentity();
        key = LinuxP256KeyFromBlob(id.keyBlob, id.keyBlobSize);
    });
    return key.get();
}

// Empty text, odd length or any non-hex character gives an empty string; "0aFF" gives the bytes
// 0x0a and 0xff.
std::string HexDecode(const std::string& text) {
    if (text.empty() || text.size() % 2 != 0) return {};
    std::string out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = HexValue(text[i]);
        const int lo = HexValue(text[i + 1]);
        if (hi < 0 || lo < 0) return {};
        out += static_cast<char>(hi * 16 + lo);
    }
    return out;
}

// The signature is 64 raw bytes, r then s, each big-endian. EVP_DigestVerify wants DER, so they
// are put into an ECDSA_SIG and encoded first. True only when the SHA-256 signature of `message`
// verifies under `key`.
bool LinuxVerifyP256(EVP_PKEY* key, const std::string& message, const std::string& signatureHex) {
    const std::string raw = HexDecode(signatureHex);
    if (raw.size() != 64 || !key) return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(raw.data());
    std::unique_ptr<BIGNUM, CtxFree> r(BN_bin2bn(bytes, 32, nullptr));
    std::unique_ptr<BIGNUM, CtxFree> s(BN_bin2bn(bytes + 32, 32, nullptr));
    std::unique_ptr<ECDSA_SIG, CtxFree> sig(ECDSA_SIG_new());
    // set0 takes r and s only when it succeeds; on failure they still free themselves.
    if (!r || !s || !sig || ECDSA_SIG_set0(sig.get(), r.get(), s.get()) != 1) return false;
    (void)r.release();  // owned by sig now
    (void)s.release();
    unsigned char* der = nullptr;
    const int derLength = i2d_ECDSA_SIG(sig.get(), &der);
    if (derLength <= 0) return false;
    std::unique_ptr<unsigned char, void (*)(unsigned char*)> derOwner(der, [](unsigned char* p) { OPENSSL_free(p); });
    std::unique_ptr<EVP_MD_CTX, CtxFree> md(EVP_MD_CTX_new());
    if (!md || EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, key) != 1) return false;
    return EVP_DigestVerify(md.get(), der, static_cast<std::size_t>(derLength),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}
