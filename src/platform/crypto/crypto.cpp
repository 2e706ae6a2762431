// OpenSSL 3 behind the crypto wrappers. Every EVP return is checked; handles are owned by unique_ptrs.
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "platform/crypto/aes_gcm.h"
#include "platform/crypto/ed25519.h"
#include "platform/crypto/hkdf.h"
#include "platform/crypto/random.h"
#include "platform/crypto/sha256.h"
#include "platform/crypto/wipe.h"
#include "platform/crypto/x25519.h"

namespace lumi::platform {

// OPENSSL_cleanse is used because a plain memset on memory that is not read again may be optimized
// away.
void wipe(std::span<std::uint8_t> secret) {
    if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
}

namespace {
// These deleters are stateless, so each owning handle stays the size of a raw pointer, and early
// returns on error paths release whatever was already made.
struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
// A fetched cipher is reference counted; this gives up the reference that the fetch returned.
struct CipherFree {
    void operator()(EVP_CIPHER* p) const { EVP_CIPHER_free(p); }
};
struct KdfFree {
    void operator()(EVP_KDF* p) const { EVP_KDF_free(p); }
};
struct KdfCtxFree {
    void operator()(EVP_KDF_CTX* p) const { EVP_KDF_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// Call this straight after the failing step, while the queue still describes it. It empties the
// queue, so a second call for the same failure would report only "unknown OpenSSL error".
tl::unexpected<CryptoError> fail(const char* step) {
    return tl::unexpected(CryptoError{std::string(step) + ": " + drainOpenSslErrors()});
}

// Works for both X25519 and Ed25519, whose raw keys are 32 bytes. There is no error result: a
// failed export comes back as an array of zeros.
std::array<std::uint8_t, 32> rawKey(EVP_PKEY* key, bool privatePart) {
    std::array<std::uint8_t, 32> out{};
    // The length is the buffer's capacity going in and the number of bytes written coming out,
    // hence the check afterwards.
    std::size_t len = out.size();
    int ok = privatePart ? EVP_PKEY_get_raw_private_key(key, out.data(), &len)
                         : EVP_PKEY_get_raw_public_key(key, out.data(), &len);
    if (ok != 1 || len != out.size()) {
        drainOpenSslErrors();
        out.fill(0);
    }
    return out;
}
}  // namespace

std::string drainOpenSslErrors() {
    std::string text;
    // ERR_get_error removes the oldest entry and returns 0 once the queue is empty, so the text
    // lists errors in the order they were raised, joined by "; ".
    while (unsigned long code = ERR_get_error()) {
        char buf[256];
        // Cuts long text to the buffer and still terminates it.
        ERR_error_string_n(code, buf, sizeof buf);
        if (!text.empty()) text += "; ";
        text += buf;
    }
    return text.empty() ? "unknown OpenSSL error" : text;
}

// ---- SHA-256
Sha256::Digest Sha256::hash(ByteView data) {
    Digest out{};
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr) != 1 || len != 32) {
        drainOpenSslErrors();
        std::abort();  // SHA-256 cannot fail on a working OpenSSL
    }
    return out;
}

// ---- HKDF
tl::expected<Bytes, CryptoError> Hkdf::deriveSha256(ByteView ikm, ByteView salt, ByteView info,
                                                    std::size_t n) {
    // Initialization of a static local is thread-safe and happens once. A failed fetch is
    // therefore remembered too: later calls return the error without trying again.
    static EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);  // kept for the process
    if (!kdf) return fail("EVP_KDF_fetch(HKDF)");
    std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(kdf));
    if (!ctx) return fail("EVP_KDF_CTX_new");
    // Stands in for the data pointer of an empty view, which may be null. Its value is not read,
    // since the length passed with it is 0.
    static const std::uint8_t empty = 0;
    auto octets = [](const char* key, ByteView v) {
        // OSSL_PARAM has no const data pointer, hence the cast; the derivation only reads these
        // inputs.
        return OSSL_PARAM_construct_octet_string(
            key, const_cast<std::uint8_t*>(v.empty() ? &empty : v.data()), v.size());
    };
    // The parameter constructor takes a non-const char pointer, so this is a local array and not a
    // literal. The length 0 passed with it makes OpenSSL measure the string itself.
    char digest[] = "SHA256";
    // The parameters borrow the inputs and do not copy them, so the views must stay valid until
    // the derive call returns. The end marker is required, as the array is passed without a count.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        octets(OSSL_KDF_PARAM_KEY, ikm),
        octets(OSSL_KDF_PARAM_SALT, salt),
        octets(OSSL_KDF_PARAM_INFO, info),
        OSSL_PARAM_construct_end(),
    };
    Bytes out(n);
    // The output length is taken from the buffer. HKDF with SHA-256 can give at most 255 * 32 =
    // 8160 bytes; a larger n fails here.
    if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) return fail("EVP_KDF_derive");
    return out;
}

// ---- X25519
struct X25519PrivateKey::Impl {
    Pkey key;
};
// Private, and reached only from generate and fromRaw after the key handle was checked, so the
// other methods use it without a null test.
X25519PrivateKey::X25519PrivateKey(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The moves and the destructor are defaulted here and not in the header because unique_ptr needs
// the complete Impl to delete it. A moved-from key has a null impl_ and may only be destroyed or
// assigned to.
X25519PrivateKey::X25519PrivateKey(X25519PrivateKey&&) noexcept = default;
X25519PrivateKey& X25519PrivateKey::operator=(X25519PrivateKey&&) noexcept = default;
X25519PrivateKey::~X25519PrivateKey() = default;

tl::expected<X25519PrivateKey, CryptoError> X25519PrivateKey::generate() {
    // The two nulls select the default library context and no property query.
    Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
    if (!key) return fail("X25519 keygen");
    return X25519PrivateKey(std::make_unique<Impl>(Impl{std::move(key)}));
}

// OpenSSL copies the bytes, so the caller may wipe its own buffer once this returns.
tl::expected<X25519PrivateKey, CryptoError> X25519PrivateKey::fromRaw(ByteView raw) {
    if (raw.size() != 32) return tl::unexpected(CryptoError{"X25519 private key must be 32 bytes"});
    Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, raw.data(), raw.size()));
    if (!key) return fail("X25519 import");
    return X25519PrivateKey(std::make_unique<Impl>(Impl{std::move(key)}));
}

X25519PrivateKey::Raw X25519PrivateKey::publicKey() const {
    return rawKey(impl_->key.get(), false);
}

// Both sides reach the same 32 bytes, each from its own private key and the other's public key.
// The peer's key is input from outside: a wrong length is refused first, and OpenSSL fails the
// derivation for low-order points that would give an all-zero secret.
tl::expected<X25519PrivateKey::Raw, CryptoError> X25519PrivateKey::sharedSecret(ByteView peer) const {
    if (peer.size() != 32) return tl::unexpected(CryptoError{"X25519 public key must be 32 bytes"});
    Pkey peerKey(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer.data(), peer.size()));
    if (!peerKey) return fail("X25519 peer import");
    PkeyCtx ctx(EVP_PKEY_CTX_new(impl_->key.get(), nullptr));
    if (!ctx) return fail("EVP_PKEY_CTX_new");
    // The order is fixed: initialize the context, set the peer, then derive.
    if (EVP_PKEY_derive_init(ctx.get()) != 1) return fail("EVP_PKEY_derive_init");
    if (EVP_PKEY_derive_set_peer(ctx.get(), peerKey.get()) != 1) return fail("EVP_PKEY_derive_set_peer");
    Raw out{};
    std::size_t len = out.size();
    if (EVP_PKEY_derive(ctx.get(), out.data(), &len) != 1 || len != out.size())
        return fail("EVP_PKEY_derive");
    return out;
}

// ---- Ed25519
struct Ed25519PrivateKey::Impl {
    Pkey key;
};
// Follows the same ownership pattern as the X25519 key, including the null impl_ after a move.
Ed25519PrivateKey::Ed25519PrivateKey(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Ed25519PrivateKey::Ed25519PrivateKey(Ed25519PrivateKey&&) noexcept = default;
Ed25519PrivateKey& Ed25519PrivateKey::operator=(Ed25519PrivateKey&&) noexcept = default;
Ed25519PrivateKey::~Ed25519PrivateKey() = default;

tl::expected<Ed25519PrivateKey, CryptoError> Ed25519PrivateKey::generate() {
    Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!key) return fail("Ed25519 keygen");
    return Ed25519PrivateKey(std::make_unique<Impl>(Impl{std::move(key)}));
}

tl::expected<Ed25519PrivateKey, CryptoError> Ed25519PrivateKey::fromRaw(ByteView raw) {
    if (raw.size() != 32) return tl::unexpected(CryptoError{"Ed25519 private key must be 32 bytes"});
    Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, raw.data(), raw.size()));
    if (!key) return fail("Ed25519 import");
    return Ed25519PrivateKey(std::make_unique<Impl>(Impl{std::move(key)}));
}

Ed25519PrivateKey::Raw Ed25519PrivateKey::publicKey() const {
    return rawKey(impl_->key.get(), false);
}
// Returns the seed that fromRaw accepts, so a key can be stored and loaded again. A failed export
// shows only as zeros.
Ed25519PrivateKey::Raw Ed25519PrivateKey::rawRepresentation() const {
    return rawKey(impl_->key.get(), true);
}

// Each call makes its own digest context and only reads the key, which is why signing can be
// const.
tl::expected<Ed25519PrivateKey::Signature, CryptoError> Ed25519PrivateKey::sign(ByteView message) const {
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx) return fail("EVP_MD_CTX_new");
    // The digest argument is null because Ed25519 does its own hashing. It also has to be used
    // through the one-shot EVP_DigestSign, so the whole message must be in memory.
    if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, impl_->key.get()) != 1)
        return fail("EVP_DigestSignInit");
    Signature sig{};
    std::size_t len = sig.size();
    if (EVP_DigestSign(ctx.get(), sig.data(), &len, message.data(), message.size()) != 1 || len != sig.size())
        return fail("EVP_DigestSign");
    return sig;
}

// Wrong sizes, an unusable key, an OpenSSL failure and a bad signature all give false; the caller
// cannot tell them apart.
bool Ed25519::verify(ByteView publicKey, ByteView message, ByteView signature) {
    if (publicKey.size() != 32 || signature.size() != 64) return false;
    Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()));
    if (!key) {
        drainOpenSslErrors();
        return false;
    }
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        drainOpenSslErrors();
        return false;
    }
    bool ok =
        EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
    // A rejected signature may leave entries in the error queue, which would otherwise show up in
    // the text of a later, unrelated failure.
    if (!ok) drainOpenSslErrors();
    return ok;
}

// ---- AES-256-GCM
struct AesGcm::Impl {
    // The constructor has no way to return an error, so a failed fetch stays null here and begin
    // reports it on first use.
    std::unique_ptr<EVP_CIPHER, CipherFree> cipher{EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr)};
    // Each direction has its own context, so alternating between sealing and opening under
    // different keys does not force a new key setup every time.
    CipherCtx sealCtx;
    CipherCtx openCtx;
    // The key each context was last set up with: a message under the same key only changes the nonce,
    // which spares the key schedule (most of the cost of a small message).
    std::array<std::uint8_t, keySize> sealKey{};
    std::array<std::uint8_t, keySize> openKey{};
    // These tell whether a context has ever been given a key. Without them the initial contents of
    // the arrays could pass for a key already set.
    bool sealKeyed = false;
    bool openKeyed = false;

    // Clears the cached copies; the contexts are released afterwards, when the members are
    // destroyed.
    ~Impl() {
        wipe(sealKey);
        wipe(openKey);
    }

    // Sets the context's key (when it changed) and nonce.
    static bool start(EVP_CIPHER_CTX* ctx, bool encrypt, ByteView key, ByteView nonce,
                      std::array<std::uint8_t, keySize>& current, bool& keyed) {
        // Reads keySize bytes from the key, so begin must have checked its length. The comparison
        // takes the same time wherever the keys differ.
        const bool same = keyed && CRYPTO_memcmp(current.data(), key.data(), keySize) == 0;
        // A null key tells OpenSSL to keep the current key schedule, while the nonce still starts
        // a new message.
        const unsigned char* k = same ? nullptr : key.data();
        const int ok = encrypt ? EVP_EncryptInit_ex(ctx, nullptr, nullptr, k, nonce.data())
                               : EVP_DecryptInit_ex(ctx, nullptr, nullptr, k, nonce.data());
        if (ok != 1) {
            // After a failed init the context's key is uncertain, so the next call has to set it
            // in full.
            keyed = false;
            return false;
        }
        // The cache is updated only after the init succeeded, so it always names the key the
        // context really holds.
        if (!same) {
            std::copy(key.begin(), key.end(), current.begin());
            keyed = true;
        }
        return true;
    }

    // Makes the direction's context on first use, sets key and nonce, and feeds the additional data.
    static tl::expected<EVP_CIPHER_CTX*, CryptoError> begin(EVP_CIPHER* cipher, CipherCtx& slot, bool encrypt,
                                                            ByteView key, ByteView nonce, ByteView aad,
                                                            std::array<std::uint8_t, keySize>& currentKey,
                                                            bool& keyed) {
        // The init calls below take bare pointers without lengths, so the sizes must be checked
        // before anything reads the key or nonce.
        if (key.size() != keySize || nonce.size() != nonceSize)
            return tl::unexpected(CryptoError{"AES-GCM needs a 32-byte key and a 12-byte nonce"});
        if (!cipher) return fail("EVP_CIPHER_fetch(AES-256-GCM)");
        if (!slot) {
            slot.reset(EVP_CIPHER_CTX_new());
            if (!slot) return fail("EVP_CIPHER_CTX_new");
            // Sets only the cipher; key and nonce follow in start. GCM's default nonce length is
            // 12 bytes, so no separate length setting is needed.
            const int ok = encrypt ? EVP_EncryptInit_ex(slot.get(), cipher, nullptr, nullptr, nullptr)
                                   : EVP_DecryptInit_ex(slot.get(), cipher, nullptr, nullptr, nullptr);
            if (ok != 1) {
                // Emptying the slot makes the next call build a new context instead of using a
                // half-initialized one.
                slot.reset();
                return fail("EVP_CipherInit_ex");
            }
        }
        EVP_CIPHER_CTX* ctx = slot.get();
        if (!start(ctx, encrypt, key, nonce, currentKey, keyed)) return fail("EVP_CipherInit_ex");
        int len = 0;
        // A null output pointer marks the input as additional data: authenticated but not
        // encrypted. It has to be fed before any message bytes.
        if (!aad.empty()) {
            const int ok =
                encrypt ? EVP_EncryptUpdate(ctx, nullptr, &len, aad.data(), static_cast<int>(aad.size()))
                        : EVP_DecryptUpdate(ctx, nullptr, &len, aad.data(), static_cast<int>(aad.size()));
            if (ok != 1) return fail("EVP_CipherUpdate(aad)");
        }
        // The pointer is borrowed: the slot keeps ownership, and the next begin for this direction
        // restarts the same context.
        return ctx;
    }
};

AesGcm::AesGcm() : impl_(std::make_unique<Impl>()) {}
AesGcm::~AesGcm() = default;
// A move takes the contexts together with their cached keys, so the two stay matched. The source
// is left with a null impl_ and cannot seal or open.
AesGcm::AesGcm(AesGcm&&) noexcept = default;
AesGcm& AesGcm::operator=(AesGcm&&) noexcept = default;

tl::expected<void, CryptoError> AesGcm::seal(ByteView key, ByteView nonce, ByteView plaintext, ByteView aad,
                                             Bytes& out) {
    const ByteView parts[] = {plaintext};
    return sealParts(key, nonce, parts, aad, out);
}

tl::expected<void, CryptoError> AesGcm::sealParts(ByteView key, ByteView nonce,
                                                  std::span<const ByteView> parts, Bytes& out) {
    // The extra empty argument selects the private overload that takes additional data.
    return sealParts(key, nonce, parts, {}, out);
}

// Grows the output once and seals in place. With 10 bytes already there and parts of 100 and 20,
// it becomes 10 + 120 + 16 = 146 bytes and writing starts at 10. The parts must not point into the
// output, since the resize may move its storage.
tl::expected<void, CryptoError> AesGcm::sealParts(ByteView key, ByteView nonce,
                                                  std::span<const ByteView> parts, ByteView aad, Bytes& out) {
    std::size_t total = 0;
    for (auto p : parts) total += p.size();
    const std::size_t start = out.size();
    out.resize(start + total + tagSize);
    auto sealed = sealPartsInto(key, nonce, parts, aad, std::span<std::uint8_t>(out).subspan(start));
    // On failure the output returns to its earlier length, so no partial ciphertext is left
    // behind.
    if (!sealed) out.resize(start);
    return sealed;
}

tl::expected<void, CryptoError> AesGcm::sealPartsInto(ByteView key, ByteView nonce,
                                                      std::span<const ByteView> parts,
                                                      std::span<std::uint8_t> out) {
    return sealPartsInto(key, nonce, parts, {}, out);
}

// All sealing ends up here. The caller must supply a fresh nonce for each message under a key,
// because repeating one breaks both the secrecy and the authentication of GCM.
tl::expected<void, CryptoError> AesGcm::sealPartsInto(ByteView key, ByteView nonce,
                                                      std::span<const ByteView> parts, ByteView aad,
                                                      std::span<std::uint8_t> out) {
    std::size_t total = 0;
    for (auto p : parts) total += p.size();
    // Parts of 5 and 11 bytes need exactly 32 bytes of output. This is checked before begin, so a
    // wrong size leaves the context untouched.
    if (out.size() != total + tagSize)
        return tl::unexpected(CryptoError{"the output is not the sealed size"});
    auto begun = Impl::begin(impl_->cipher.get(), impl_->sealCtx, true, key, nonce, aad, impl_->sealKey,
                             impl_->sealKeyed);
    if (!begun) return tl::unexpected(begun.error());
    EVP_CIPHER_CTX* ctx = *begun;
    std::size_t at = 0;
    // Where the parts are split does not affect the result: 5 and 11 bytes give the same
    // ciphertext and tag as the joined 16.
    for (auto p : parts) {
        if (p.empty()) continue;
        int written = 0;
        if (EVP_EncryptUpdate(ctx, out.data() + at, &written, p.data(), static_cast<int>(p.size())) != 1)
            return fail("EVP_EncryptUpdate");
        at += static_cast<std::size_t>(written);
    }
    int finalLen = 0;
    // GCM has no bytes left to write at this point, but the call completes the tag, so it must
    // come before the tag is read.
    if (EVP_EncryptFinal_ex(ctx, out.data() + at, &finalLen) != 1) return fail("EVP_EncryptFinal_ex");
    at += static_cast<std::size_t>(finalLen);
    // Requiring the full length first ensures that the tag lands in the last 16 bytes.
    if (at != total ||
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(tagSize), out.data() + at) != 1)
        return fail("EVP_CTRL_AEAD_GET_TAG");
    return {};
}

// Opens into newly added space: 48 sealed bytes add 32 bytes of plaintext. Exactly 16 bytes is a
// valid input, an empty message with its tag. The sealed view must not point into the output,
// which may move when resized.
tl::expected<void, CryptoError> AesGcm::open(ByteView key, ByteView nonce, ByteView sealed, ByteView aad,
                                             Bytes& out) {
    if (sealed.size() < tagSize) return tl::unexpected(CryptoError{"sealed message shorter than its tag"});
    const std::size_t start = out.size();
    out.resize(start + sealed.size() - tagSize);
    const std::span<std::uint8_t> outputs[] = {std::span<std::uint8_t>(out).subspan(start)};
    auto opened = openInto(key, nonce, sealed, aad, outputs);
    // Removes the added space again, so the caller's earlier contents are all that remains.
    if (!opened) out.resize(start);
    return opened;
}

tl::expected<void, CryptoError> AesGcm::openInto(ByteView key, ByteView nonce, ByteView sealed,
                                                 std::span<const std::span<std::uint8_t>> outputs) {
    return openInto(key, nonce, sealed, {}, outputs);
}

// Decrypts first and checks the tag last, so the outputs hold unverified plaintext while this runs
// and must not be used until it reports success. For 116 sealed bytes, outputs of 40 and 60 fit
// the 100 bytes of ciphertext. Errors found before decryption starts leave the outputs as they
// were.
tl::expected<void, CryptoError> AesGcm::openInto(ByteView key, ByteView nonce, ByteView sealed, ByteView aad,
                                                 std::span<const std::span<std::uint8_t>> outputs) {
    if (sealed.size() < tagSize) return tl::unexpected(CryptoError{"sealed message shorter than its tag"});
    const std::size_t cipherLen = sealed.size() - tagSize;
    std::size_t room = 0;
    for (auto o : outputs) room += o.size();
    if (room != cipherLen) return tl::unexpected(CryptoError{"output sizes do not match the ciphertext"});
    auto begun = Impl::begin(impl_->cipher.get(), impl_->openCtx, false, key, nonce, aad, impl_->openKey,
                             impl_->openKeyed);
    if (!begun) return tl::unexpected(begun.error());
    EVP_CIPHER_CTX* ctx = *begun;
    // Clears every output, not just the one being written, because earlier ones may already hold
    // unverified plaintext.
    auto wipeOutputs = [&] {
        for (auto o : outputs) platform::wipe(o);
    };
    std::size_t in = 0;
    for (auto o : outputs) {
        if (o.empty()) continue;
        // GCM is a stream mode: each update writes exactly as many bytes as it reads.
        int written = 0;
        if (EVP_DecryptUpdate(ctx, o.data(), &written, sealed.data() + in, static_cast<int>(o.size())) != 1 ||
            static_cast<std::size_t>(written) != o.size()) {
            wipeOutputs();
            return fail("EVP_DecryptUpdate");
        }
        in += o.size();
    }
    // The expected tag has to be in the context before the final call compares it. The control
    // call takes a non-const pointer but only reads the tag.
    if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(tagSize),
                            const_cast<std::uint8_t*>(sealed.data() + cipherLen)) != 1) {
        wipeOutputs();
        return fail("EVP_CTRL_AEAD_SET_TAG");
    }
    // Gives the final call a place to write. GCM produces nothing there, so a nonzero length
    // counts as a failure.
    std::uint8_t tail[16];
    int finalLen = 0;
    // This is where the tag is compared, covering the key, nonce, additional data and ciphertext
    // together. A change in any of them gives the same mismatch error.
    if (EVP_DecryptFinal_ex(ctx, tail, &finalLen) <= 0 || finalLen != 0) {
        wipeOutputs();
        drainOpenSslErrors();
        return tl::unexpected(CryptoError{"authentication tag mismatch"});
    }
    return {};
}

// ---- random, constant time
tl::expected<void, CryptoError> randomBytes(std::span<std::uint8_t> out) {
    if (out.empty()) return {};
    if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) return fail("RAND_bytes");
    return {};
}

// Passing a span selects the overload that can fail, and its failure ends the process here, so
// callers of this form have no error to handle.
Bytes randomBytes(std::size_t count) {
    Bytes out(count);
    if (!randomBytes(std::span<std::uint8_t>(out))) std::abort();  // no randomness: nothing safe to do
    return out;
}

// The time does not depend on where the contents differ, but unequal lengths return at once, so
// lengths are not hidden.
bool constantTimeEqual(ByteView a, ByteView b) {
    if (a.size() != b.size()) return false;
    // Two empty views are equal; returning here avoids passing pointers that may be null.
    if (a.empty()) return true;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace lumi::platform
