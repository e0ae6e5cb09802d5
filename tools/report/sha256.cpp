/*
 * Computes SHA-256 digests with Nettle, as raw bytes or as 64 hex digits. Each call runs init,
 * update and digest on a local context, so calls share no state, and a file is hashed in 64 KiB
 * blocks rather than held whole.
 */
#include "sha256.h"

#include <nettle/sha2.h>

#include <cstdio>
#include <memory>

namespace halvo_report {

namespace {

// High nibble first and two digits a byte, so 0x0a gives "0a".
std::string hex(const uint8_t *digest, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[digest[i] >> 4];
        out += digits[digest[i] & 15];
    }
    return out;
}

}  // namespace

std::string sha256_bytes(const std::string &bytes) {
    sha256_ctx ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, bytes.size(), reinterpret_cast<const uint8_t *>(bytes.data()));
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&ctx, sizeof digest, digest);
    // The explicit length keeps zero bytes within the digest.
    return std::string(reinterpret_cast<const char *>(digest), sizeof digest);
}

std::string sha256_hex(const std::string &bytes) {
    const std::string digest = sha256_bytes(bytes);
    return hex(reinterpret_cast<const uint8_t *>(digest.data()), digest.size());
}

std::string sha256_file_hex(const std::string &path) {
    std::unique_ptr<FILE, int (*)(FILE *)> f(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!f) return "";
    sha256_ctx ctx;
    sha256_init(&ctx);
    uint8_t buf[65536];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f.get())) > 0) sha256_update(&ctx, got, buf);
    // fread returns 0 at the end and on an error alike; without this check a partly read file
    // would get a digest.
    if (std::ferror(f.get())) return "";
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&ctx, sizeof digest, digest);
    return hex(digest, sizeof digest);
}

}  // namespace halvo_report
