// Signature and digest helpers against keys made at run time and published digests.
#include <gtest/gtest.h>
#include <openssl/params.h>

#include <fstream>
#include <string>

#include "harness/temp_root.h"
#include "support/case_name.h"
#include "update_signer.h"

namespace {

// Each case edits the key blob a TestSigner exports and says whether LinuxP256KeyFromBlob must
// still accept it.
struct BlobCase {
    const char* name;
    std::function<std::string(std::string)> edit;
    bool loads;
};

const BlobCase kBlobCases[] = {
    {"correct", [](std::string b) { return b; }, true},
    {"wrong_magic",
     [](std::string b) {
         // Byte 3 is part of the leading magic, so changing it to '2' must make the load fail.
         b[3] = '2';
         return b;
     },
     false},
    {"length_field_ignored",
     [](std::string b) {
         // Byte 4 is a length field the loader does not check, so any value there still gives a
         // usable key.
         b[4] = 0x7f;
         return b;
     },
     true},
    {"71_bytes",
     [](std::string b) {
         // The blob must be exactly 72 bytes: one fewer here, or one more in the next case, is
         // refused.
         b.pop_back();
         return b;
     },
     false},
    {"73_bytes", [](std::string b) { return b.append("x"); }, false},
    {"point_off_the_curve", [](std::string b) { return b.substr(0, 71) + static_cast<char>(b.at(71) ^ 1); }, false},
    {"all_zero_point", [](std::string b) { return b.substr(0, 8) + std::string(64, '\0'); }, false},
};

class KeyBlob : public ::testing::TestWithParam<BlobCase> {};

TEST_P(KeyBlob, LoadsOnlyAWellFormedPoint) {
    const TestSigner signer;
    // The blob comes from the same signer that signs below, so a key that loads must also verify
    // that signer's signature.
    const std::string blob = GetParam().edit(signer.Blob());
    const LinuxPkey key = LinuxP256KeyFromBlob(reinterpret_cast<const unsigned char*>(blob.data()), blob.size());
    EXPECT_EQ(key != nullptr, GetParam().loads);
    if (key) {
        // Only loaded keys reach this check, which shows that an accepted blob gives the signer's
        // own public key and not just any key.
        EXPECT_TRUE(LinuxVerifyP256(key.get(), "message", signer.Sign("message")));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, KeyBlob, ::testing::ValuesIn(kBlobCases), CaseName());

TEST(KeyBlob, NoPointerNoKey) {
    // A null pointer must be refused even with the plausible length 72, so the length alone never
    // makes a key.
    EXPECT_EQ(LinuxP256KeyFromBlob(nullptr, 72), nullptr);
}

struct SignatureCase {
    const char* name;
    std::function<std::string(std::string)> edit;  // applied to the right signature text
    const char* message;
    bool valid;
};

std::string Upper(std::string s) {
    // Casting to unsigned char before std::toupper avoids undefined behaviour for negative char
    // values.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Each text is 128 hex digits, r then s with 64 each. Upper-case digits still pass, while 126, 127
// or 130 digits, a swapped pair, all zeros or nothing must fail.
const SignatureCase kSignatureCases[] = {
    {"right", [](std::string s) { return s; }, "BWC-UPDATE-1|payload", true},
    {"upper_case_digits", Upper, "BWC-UPDATE-1|payload", true},
    {"other_message", [](std::string s) { return s; }, "BWC-UPDATE-1|payload2", false},
    {"126_digits", [](std::string s) { return s.substr(0, 126); }, "BWC-UPDATE-1|payload", false},
    {"130_digits", [](std::string s) { return s + "00"; }, "BWC-UPDATE-1|payload", false},
    {"odd_digits", [](std::string s) { return s.substr(0, 127); }, "BWC-UPDATE-1|payload", false},
    {"non_hex_digit",
     [](std::string s) {
         // Index 10 lies inside r, so a single non-hex digit in an otherwise correct text must
         // fail.
         s[10] = 'g';
         return s;
     },
     "BWC-UPDATE-1|payload", false},
    {"r_and_s_swapped", [](std::string s) { return s.substr(64) + s.substr(0, 64); }, "BWC-UPDATE-1|payload", false},
    {"zero_signature", [](std::string) { return std::string(128, '0'); }, "BWC-UPDATE-1|payload", false},
    {"empty", [](std::string) { return std::string(); }, "BWC-UPDATE-1|payload", false},
};

class Signature : public ::testing::TestWithParam<SignatureCase> {};

TEST_P(Signature, VerifiesOnlyTheSignedMessage) {
    const TestSigner signer;
    const LinuxPkey key = signer.PublicKey();
    // Stop here if the signer gives no key, since verifying with null would prove nothing about
    // the table.
    ASSERT_TRUE(key);
    const std::string sig = GetParam().edit(signer.Sign("BWC-UPDATE-1|payload"));
    EXPECT_EQ(LinuxVerifyP256(key.get(), GetParam().message, sig), GetParam().valid);
}

INSTANTIATE_TEST_SUITE_P(Table, Signature, ::testing::ValuesIn(kSignatureCases), CaseName());

TEST(Signature, NoKeyNoVerification) {
    const TestSigner signer;
    // A null key must give false, and must not crash, even for a correct signature.
    EXPECT_FALSE(LinuxVerifyP256(nullptr, "m", signer.Sign("m")));
}

// A P-256 key of parameters only, without a public point: OpenSSL accepts it for verifying, and the
// verification then ends in an error (-1), not in a "no" (0).
LinuxPkey KeyWithoutPoint() {
    // The unique_ptr with EVP_PKEY_CTX_free frees the context on every return, the early null
    // return included.
    std::unique_ptr<EVP_PKEY_CTX, void (*)(EVP_PKEY_CTX*)> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr),
                                                               EVP_PKEY_CTX_free);
    // This is a writable array because OSSL_PARAM_construct_utf8_string takes char*, and the size
    // 0 lets OpenSSL take the length from the terminating zero.
    char group[] = "prime256v1";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
                           OSSL_PARAM_construct_end()};
    EVP_PKEY* key = nullptr;
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
        EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_KEY_PARAMETERS, params) <= 0) {
        return nullptr;
    }
    // LinuxPkey takes ownership of the new key.
    return LinuxPkey(key);
}

TEST(Signature, AnErrorInTheVerificationIsNoSignature) {
    const LinuxPkey key = KeyWithoutPoint();
    ASSERT_TRUE(key);
    // The premise: OpenSSL reports an error here, which a test of "not 0" would take for success.
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    ASSERT_EQ(EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, key.get()), 1);
    const unsigned char der[] = {0x30, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x01};
    // The raw OpenSSL call returns below zero, which shows the error path exists, so the checks
    // that follow test how LinuxVerifyP256 treats an error.
    ASSERT_LT(EVP_DigestVerify(md.get(), der, sizeof der, reinterpret_cast<const unsigned char*>("m"), 1), 0);
    const TestSigner signer;
    EXPECT_FALSE(LinuxVerifyP256(key.get(), "m", signer.Sign("m")));
    // A hand-made 128-digit text, all zeros but a final 1, must also be rejected with this key.
    EXPECT_FALSE(LinuxVerifyP256(key.get(), "m", std::string(126, '0') + "01"));
}

TEST(Signature, ReleaseKeyOfTheLinkedIdentityLoads) {
    // The key LinuxReleaseKey returns must load and not come back null.
    EXPECT_NE(LinuxReleaseKey(), nullptr);
}

TEST(HexDecode, WholeOrNothing) {
    // Mixed-case digits decode. The length 4 given to std::string keeps the leading zero byte,
    // where a plain C string would end.
    EXPECT_EQ(HexDecode("00ff7Fa0"), std::string("\x00\xff\x7f\xa0", 4));
    EXPECT_EQ(HexDecode(""), "");
    // An odd count of 3 digits, or any non-hex pair, gives "" rather than a partial result.
    EXPECT_EQ(HexDecode("abc"), "");
    EXPECT_EQ(HexDecode("00zz"), "");
}

TEST(Digest, PublishedVectorsAndFiles) {
    EXPECT_EQ(LinuxSha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(LinuxSha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    TempRoot root;
    // The temporary ofstream creates the file and closes it at the end of the statement, so an
    // empty file exists before it is hashed.
    std::ofstream(root.path + "/empty");
    EXPECT_EQ(LinuxSha256File(root.path + "/empty"), LinuxSha256Hex(""));
    // More than one 64 KiB chunk, with a partial last chunk.
    const std::string big(65536 * 2 + 17, 'x');
    // Binary mode writes the bytes unchanged, and the temporary stream closes before the file is
    // read.
    std::ofstream(root.path + "/big", std::ios::binary) << big;
    EXPECT_EQ(LinuxSha256File(root.path + "/big"), LinuxSha256Hex(big));
    // A missing file gives "" and not the digest of nothing.
    EXPECT_EQ(LinuxSha256File(root.path + "/missing"), "");
    EXPECT_EQ(LinuxSha256File(root.path), "");  // a folder reads as an error
}

}  // namespace
