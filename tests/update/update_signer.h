// Test signer: a P-256 key made at run time (or read from the build tree's test identity), its 72-byte public
// blob, and r||s signatures in the manifest's hexadecimal form.
#pragma once

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/linux/linux_update.h"
#include "update/update_core.h"

// Two lower-case digits per byte, high half first: the bytes 0x0A 0xF3 give "0af3". Empty input
// gives an empty string.
inline std::string HexOf(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : bytes) {
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    return hex;
}

class TestSigner {
  public:
    // A fresh key.
    TestSigner() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")) {}
    // The private key of a PEM file.
    explicit TestSigner(const std::string& pemPath) {
        // If the file cannot be opened or holds no readable private key, key_ stays null and
        // Valid() returns false.
        if (std::FILE* f = std::fopen(pemPath.c_str(), "r")) {
            key_.reset(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
            std::fclose(f);
        }
    }
    bool Valid() const { return key_ != nullptr; }

    // The public point is requested as an octet string and must be the 65-byte uncompressed form.
    // Any other size, or a failed call, gives an empty blob.
    std::string Blob() const {
        unsigned char point[65];
        std::size_t size = 0;
        if (EVP_PKEY_get_octet_string_param(key_.get(), OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &size) != 1 ||
            size != 65) {
            return {};
        }
        // The length 8 is passed because the prefix contains NUL bytes; built from the literal
        // alone, the string would end at the first NUL.
        std::string blob("ECS1\x20\0\0\0", 8);
        // point[0], the uncompressed-form marker, is dropped, leaving X then Y: 8 + 64 = 72 bytes.
        blob.append(reinterpret_cast<const char*>(point + 1), 64);
        return blob;
    }
    LinuxPkey PublicKey() const {
        const std::string b = Blob();
        return LinuxP256KeyFromBlob(reinterpret_cast<const unsigned char*>(b.data()), b.size());
    }

    // r||s as 128 lower-case hexadecimal digits.
    std::string Sign(const std::string& message) const {
        std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        std::size_t size = 0;
        if (EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, key_.get()) != 1) return {};
        const auto* msg = reinterpret_cast<const unsigned char*>(message.data());
        // The first call, with no buffer, gives only an upper bound for the DER signature. The
        // second call writes it and sets size to its real length, which the decoding below relies
        // on.
        if (EVP_DigestSign(md.get(), nullptr, &size, msg, message.size()) != 1) return {};
        std::string der(size, '\0');
        if (EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(der.data()), &size, msg, message.size()) != 1) {
            return {};
        }
        const auto* p = reinterpret_cast<const unsigned char*>(der.data());
        std::unique_ptr<ECDSA_SIG, void (*)(ECDSA_SIG*)> sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(size)),
                                                             ECDSA_SIG_free);
        if (!sig) return {};
        unsigned char rs[64];
        // Each half is left-padded to 32 bytes, so an r of 31 bytes gets one leading zero and s
        // always starts at byte 32. The 64 bytes become 128 hex digits.
        BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), rs, 32);
        BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), rs + 32, 32);
        return HexOf(std::string(reinterpret_cast<const char*>(rs), sizeof rs));
    }

    std::string SignManifest(const UpdateManifestInfo& m) const {
        // Only tier, version, sha256 and url go into the signed payload, in the order
        // BuildManifestPayload takes them; sig itself is not signed.
        return Sign(UpdateCore::BuildManifestPayload(m.tier, m.version, m.sha256, m.url));
    }

  private:
    struct Free {
        void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
    };
    std::unique_ptr<EVP_PKEY, Free> key_;
};

// A one-line manifest of the five members (values written as given, so tests can place escapes).
inline std::string ManifestText(const UpdateManifestInfo& m) {
    return "{\"tier\":\"" + m.tier + "\",\"version\":\"" + m.version + "\",\"url\":\"" + m.url + "\",\"sha256\":\"" +
           m.sha256 + "\",\"sig\":\"" + m.sig + "\"}";
}
