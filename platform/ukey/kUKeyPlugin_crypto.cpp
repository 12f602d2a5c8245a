// The USB key peer over an SKF library: signing, session keys and digests.
#include "kUKeyPlugin.h"

#include <cstring>

#include "kSkfLibrary.h"
#include "kUKeyPlugin_p.h"

using namespace kUKeyDetail;

namespace {

constexpr int kSm2Alg = 0x401;
constexpr int kRsaAlg = 0x4001;
constexpr std::size_t kCoordLen = 32;
constexpr std::size_t kRawHeader = 3 * kCoordLen; // X || Y || hash ahead of the cipher
constexpr std::size_t kMaxCipher = 1024;
constexpr std::size_t kParamLen = 44;

ULONG le32(const unsigned char* p)
{
    return ULONG(p[0]) | ULONG(p[1]) << 8 | ULONG(p[2]) << 16 | ULONG(p[3]) << 24;
}

} // namespace

char* kUKeyPlugin::signSm2(int key, ContainerHandle container, const char* data, int mode, bool blob)
{
    kSkfLibrary* lib = nullptr;
    Key* entry = nullptr;
    HCONTAINER hc = nullptr;
    if (!lookUp(key, container, lib, entry, hc))
        return emptyText();
    if (!lib->ECCSignData || (mode == 1 && (!lib->ExportPublicKey || !lib->DigestInit || !lib->Digest
                                            || !lib->CloseHandle)))
        return report(SAR_NOTSUPPORTYETERR), emptyText();
    if (mode != 0 && mode != 1)
        return report(SAR_INVALIDPARAMERR), emptyText();
    std::string bytes;
    if (!decode(data, bytes))
        return emptyText();
    unsigned char digest[32];
    if (mode == 0) {
        if (bytes.size() != sizeof digest)
            return report(SAR_INDATALENERR), emptyText();
        std::memcpy(digest, bytes.data(), sizeof digest);
    } else {
        // SM3(Z || data), Z from the signing public key and the system's ID (GM/T 0003.2).
        ECCPUBLICKEYBLOB pub{};
        ULONG pubLen = sizeof pub;
        if (!report(lib->ExportPublicKey(hc, TRUE, reinterpret_cast<BYTE*>(&pub), &pubLen)))
            return emptyText();
        if (pubLen != sizeof pub)
            return report(SAR_KEYINFOTYPEERR), emptyText();
        // The system's ID (setting SM2UserId), never the SKF default.
        std::string id = options().sm2UserId;
        HANDLE hash = nullptr;
        if (!report(lib->DigestInit(entry->dev, SGD_SM3, &pub, reinterpret_cast<unsigned char*>(&id[0]),
                                    static_cast<ULONG>(id.size()), &hash)))
            return emptyText();
        ULONG digestLen = sizeof digest;
        const ULONG rv = lib->Digest(hash, reinterpret_cast<BYTE*>(&bytes[0]), static_cast<ULONG>(bytes.size()),
                                     digest, &digestLen);
        lib->CloseHandle(hash);
        if (!report(rv))
            return emptyText();
        if (digestLen != sizeof digest)
            return report(SAR_HASHERR), emptyText();
    }
    ECCSIGNATUREBLOB sig{};
    if (!report(lib->ECCSignData(hc, digest, sizeof digest, &sig)))
        return emptyText();
    if (blob)
        return holdBase64(std::string(reinterpret_cast<const char*>(&sig), sizeof sig));
    // r and s are right-aligned in their 64-byte fields.
    std::string rs(reinterpret_cast<const char*>(sig.r) + kCoordLen, kCoordLen);
    rs.append(reinterpret_cast<const char*>(sig.s) + kCoordLen, kCoordLen);
    return holdBase64(rs);
}

char* kUKeyPlugin::Sm2Sign(int key, ContainerHandle container, const char* data)
{
    return guarded<char*>(m_host, kNoText, [&] { return signSm2(key, container, data, 0, true); });
}

char* kUKeyPlugin::Sm2SignEx(int key, ContainerHandle container, const char* data, int mode)
{
    return guarded<char*>(m_host, kNoText, [&] { return signSm2(key, container, data, mode, false); });
}

char* kUKeyPlugin::RsaSignDigestInfo(int key, ContainerHandle container, const char* digestInfoB64)
{
    return guarded<char*>(m_host, kNoText, [&] {
        kSkfLibrary* lib = nullptr;
        Key* entry = nullptr;
        HCONTAINER hc = nullptr;
        if (!lookUp(key, container, lib, entry, hc))
            return emptyText();
        if (!lib->RSASignData)
            return report(SAR_NOTSUPPORTYETERR), emptyText();
        std::string bytes;
        if (!decode(digestInfoB64, bytes))
            return emptyText();
        if (bytes.empty())
            return report(SAR_INDATALENERR), emptyText();
        std::string sig(MAX_RSA_MODULUS_LEN, '\0');
        ULONG sigLen = MAX_RSA_MODULUS_LEN;
        if (!report(lib->RSASignData(hc, reinterpret_cast<BYTE*>(&bytes[0]), static_cast<ULONG>(bytes.size()),
                                     reinterpret_cast<BYTE*>(&sig[0]), &sigLen)))
            return emptyText();
        sig.resize(sigLen < sig.size() ? sigLen : sig.size());
        return holdBase64(sig);
    });
}

long kUKeyPlugin::ImportSessionKey(int key, ContainerHandle container, int algId, const unsigned char* wrapped,
                                   int wrappedLen, int flags)
{
    (void)flags;
    return guarded<long>(m_host, 0, [&]() -> long {
        kSkfLibrary* lib = nullptr;
        Key* entry = nullptr;
        HCONTAINER hc = nullptr;
        if (!lookUp(key, container, lib, entry, hc))
            return 0;
        if (!lib->ImportSessionKey)
            return report(SAR_NOTSUPPORTYETERR), 0;
        if (!wrapped || wrappedLen <= 0)
            return report(SAR_INVALIDPARAMERR), 0;
        const std::size_t n = static_cast<std::size_t>(wrappedLen);
        std::string blob;
        ULONG skfAlg = 0;
        if (algId == kSm2Alg) {
            // Raw X || Y || hash || cipher into the ECCCIPHERBLOB of GM/T 0016: coordinates
            // right-aligned in 64-byte fields, then the cipher length.
            if (n <= kRawHeader || n - kRawHeader > kMaxCipher)
                return report(SAR_INDATALENERR), 0;
            const ULONG cipherLen = static_cast<ULONG>(n - kRawHeader);
            blob.assign(offsetof(ECCCIPHERBLOB, Cipher) + cipherLen, '\0');
            auto* c = reinterpret_cast<ECCCIPHERBLOB*>(&blob[0]);
            std::memcpy(c->XCoordinate + kCoordLen, wrapped, kCoordLen);
            std::memcpy(c->YCoordinate + kCoordLen, wrapped + kCoordLen, kCoordLen);
            std::memcpy(c->HASH, wrapped + 2 * kCoordLen, kCoordLen);
            std::memcpy(&blob[offsetof(ECCCIPHERBLOB, CipherLen)], &cipherLen, sizeof cipherLen);
            std::memcpy(&blob[offsetof(ECCCIPHERBLOB, Cipher)], wrapped + kRawHeader, cipherLen);
            skfAlg = SGD_SM4_ECB;
        } else if (algId == kRsaAlg) {
            blob.assign(reinterpret_cast<const char*>(wrapped), n);
            skfAlg = SGD_KST_AES128_ECB;
        } else {
            return report(SAR_NOTSUPPORTYETERR), 0;
        }
        HANDLE session = nullptr;
        if (!report(lib->ImportSessionKey(hc, skfAlg, reinterpret_cast<BYTE*>(&blob[0]),
                                          static_cast<ULONG>(blob.size()), &session)))
            return 0;
        const long handle = m_nextHandle++;
        entry->sessionKeys[handle] = session;
        return handle;
    });
}

bool kUKeyPlugin::DecryptInit(int key, long sessionKey, const unsigned char* params)
{
    return guarded(m_host, false, [&] {
        kSkfLibrary* lib = nullptr;
        Key* entry = nullptr;
        if (!lookUp(key, lib, entry))
            return false;
        if (!lib->DecryptInit)
            return report(SAR_NOTSUPPORTYETERR);
        const auto it = entry->sessionKeys.find(sessionKey);
        if (it == entry->sessionKeys.end())
            return report(SAR_INVALIDHANDLEERR);
        if (!params)
            return report(SAR_INVALIDPARAMERR);
        // Read field by field: the words are little-endian whatever this machine is.
        BLOCKCIPHERPARAM param{};
        std::memcpy(param.IV, params, MAX_IV_LEN);
        param.IVLen = le32(params + 32);
        param.PaddingType = le32(params + 36);
        param.FeedBitLen = le32(params + 40);
        static_assert(sizeof(BLOCKCIPHERPARAM) == kParamLen, "44-byte block");
        return report(lib->DecryptInit(it->second, param));
    });
}

int kUKeyPlugin::KeyDecrypt(int key, long sessionKey, const unsigned char* data, int len, unsigned char* out,
                            int* outLen)
{
    return guarded(m_host, static_cast<int>(SAR_MEMORYERR), [&]() -> int {
        kSkfLibrary* lib = nullptr;
        Key* entry = nullptr;
        auto fail = [&](ULONG code) {
            report(code);
            return static_cast<int>(code);
        };
        if (!lookUp(key, lib, entry))
            return m_lib ? static_cast<int>(SAR_INVALIDHANDLEERR) : static_cast<int>(SAR_NOTINITIALIZEERR);
        if (!lib->Decrypt)
            return fail(SAR_NOTSUPPORTYETERR);
        const auto it = entry->sessionKeys.find(sessionKey);
        if (it == entry->sessionKeys.end())
            return fail(SAR_INVALIDHANDLEERR);
        if (!outLen || *outLen < 0 || len < 0 || (!data && len > 0))
            return fail(SAR_INVALIDPARAMERR);
        ULONG capacity = static_cast<ULONG>(*outLen);
        const ULONG rv = lib->Decrypt(it->second, const_cast<BYTE*>(data), static_cast<ULONG>(len), out, &capacity);
        *outLen = static_cast<int>(capacity);
        report(rv);
        return static_cast<int>(rv);
    });
}

long kUKeyPlugin::DigestInit(int key, int algId, int flags, const char* userId)
{
    (void)flags;
    (void)userId;
    return guarded<long>(m_host, 0, [&]() -> long {
        kSkfLibrary* lib = nullptr;
        Key* entry = nullptr;
        if (!lookUp(key, lib, entry))
            return 0;
        if (!lib->DigestInit)
            return report(SAR_NOTSUPPORTYETERR), 0;
        if (algId != SGD_SM3 && algId != SGD_SHA1 && algId != SGD_SHA256)
            return report(SAR_NOTSUPPORTYETERR), 0;
        HANDLE hash = nullptr;
        if (!report(lib->DigestInit(entry->dev, static_cast<ULONG>(algId), nullptr, nullptr, 0, &hash)))
            return 0;
        const long handle = m_nextHandle++;
        entry->digests[handle] = hash;
        return handle;
    });
}

char* kUKeyPlugin::Digest(int key, long digestContext, const char* data)
{
    return guarded<char*>(m_host, kNoText, [&] {
        kSkfLibrary* lib = nullptr;
        Key* entry = nullptr;
        if (!lookUp(key, lib, entry))
            return emptyText();
        if (!lib->Digest || !lib->CloseHandle)
            return report(SAR_NOTSUPPORTYETERR), emptyText();
        const auto it = entry->digests.find(digestContext);
        if (it == entry->digests.end())
            return report(SAR_INVALIDHANDLEERR), emptyText();
        // One Digest per context, as the SKF one-shot call finishes the hash.
        const HANDLE hash = it->second;
        entry->digests.erase(it);
        std::string bytes;
        const bool decoded = decode(data, bytes);
        unsigned char out[64];
        ULONG outLen = sizeof out;
        const ULONG rv = decoded ? lib->Digest(hash, reinterpret_cast<BYTE*>(&bytes[0]),
                                               static_cast<ULONG>(bytes.size()), out, &outLen)
                                 : SAR_INDATAERR;
        lib->CloseHandle(hash);
        if (!report(rv))
            return emptyText();
        return holdBase64(std::string(reinterpret_cast<const char*>(out), outLen < sizeof out ? outLen : sizeof out));
    });
}
