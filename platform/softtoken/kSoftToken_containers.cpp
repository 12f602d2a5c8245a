// The software token: containers, their key pairs and certificates.
#include "kSoftToken.h"

#include <algorithm>
#include <cstring>

#include <openssl/x509.h>

#include "kGcmBox.h"
#include "kOsslHandles.h"
#include "kSoftToken_p.h"
#include "kTokenCrypto.h"
#include "kTokenKey.h"

using namespace kSoftTokenDetail;

namespace {

// Either import envelope must yield a symmetric key of exactly this many bytes once the signing
// key decrypts it; any other length fails as SAR_INDATAERR.
constexpr std::size_t kSessionKeyLen = 16;

// Exact, case-sensitive match; end() when absent. createContainer refuses a duplicate name, so the
// first match is the only one.
std::vector<kTokenNamedId>::iterator findContainer(kTokenIndex& index, const std::string& name)
{
    return std::find_if(index.containers.begin(), index.containers.end(),
                        [&](const kTokenNamedId& c) { return c.name == name; });
}

// A null pointer is a parameter error, while a name that text() rejects or that comes out empty is
// SAR_NAMELENERR.
ULONG containerName(const char* p, std::string& out)
{
    if (!p)
        return SAR_INVALIDPARAMERR;
    return text(p, kTokenRecord::kContainerNameMax, out) && !out.empty() ? SAR_OK : SAR_NAMELENERR;
}

// d2i_X509 moves p past the bytes it parsed, so the comparison also rejects trailing data: 900
// bytes of certificate passed with len 904 leave p at der + 900 and fail.
bool wholeCertificate(const BYTE* der, ULONG len)
{
    const unsigned char* p = der;
    const kOssl<X509> cert(d2i_X509(nullptr, &p, static_cast<long>(len)));
    return cert && p == der + len;
}

} // namespace

// The name is checked before the application is entered, so a bad name costs no lock. The
// container record is written before the index names it, so the index never points at a missing
// file.
ULONG kSoftToken::createContainer(HAPPLICATION happ, const char* name, HCONTAINER* container)
{
    AppScope scope;
    std::string n;
    if (!container)
        return SAR_INVALIDPARAMERR;
    *container = nullptr;
    if (const ULONG rv = containerName(name, n))
        return rv;
    if (const ULONG rv = enterApp(happ, kLocked | kIndex, scope))
        return rv;
    // Only the user login counts here; an admin login alone is refused.
    if (!scope.app->user)
        return SAR_USER_NOT_LOGGED_IN;
    if (findContainer(scope.index, n) != scope.index.containers.end())
        return SAR_FILE_ALREADY_EXIST;
    if (scope.index.containers.size() >= kTokenRecord::kMaxContainers)
        return SAR_REACH_MAX_CONTAINER_COUNT;
    const std::string id = kTokenCrypto::randomId();
    if (id.empty())
        return SAR_GENRANDERR;
    // The file is named by the random id, not by the user-visible name, which may be any text.
    const std::string record = scope.dir + "/c-" + id;
    if (const ULONG rv = saveRecord(*scope.device, record, kTokenContainer()))
        return rv;
    scope.index.containers.push_back({n, id});
    // Undoing the record write keeps a failed index save from leaving an orphan file behind.
    if (const ULONG rv = saveIndex(scope)) {
        kTokenStore::removeFile(record);
        return rv;
    }
    auto opened = std::make_unique<Container>(reinterpret_cast<Id>(happ));
    opened->name = n;
    opened->id = id;
    *container = reinterpret_cast<HCONTAINER>(add(std::move(opened)));
    return SAR_OK;
}

// The index is saved before the record file goes. If the save fails, the file stays and the call
// returns early; a failed removal leaves only a file no index entry refers to.
ULONG kSoftToken::deleteContainer(HAPPLICATION happ, const char* name)
{
    AppScope scope;
    std::string n;
    if (const ULONG rv = containerName(name, n))
        return rv;
    if (const ULONG rv = enterApp(happ, kLocked | kIndex, scope))
        return rv;
    if (!scope.app->user)
        return SAR_USER_NOT_LOGGED_IN;
    const auto it = findContainer(scope.index, n);
    if (it == scope.index.containers.end())
        return SAR_KEYNOTFOUNTERR;
    // The path is built before erase, which invalidates it.
    const std::string record = scope.dir + "/c-" + it->id;
    scope.index.containers.erase(it);
    if (const ULONG rv = saveIndex(scope))
        return rv;
    kTokenStore::removeFile(record);
    return SAR_OK;
}

// Opening only reads the index, so it needs neither a login nor the lock.
ULONG kSoftToken::openContainer(HAPPLICATION happ, const char* name, HCONTAINER* container)
{
    AppScope scope;
    std::string n;
    if (!container)
        return SAR_INVALIDPARAMERR;
    *container = nullptr;
    if (const ULONG rv = containerName(name, n))
        return rv;
    if (const ULONG rv = enterApp(happ, kIndex, scope))
        return rv;
    const auto it = findContainer(scope.index, n);
    if (it == scope.index.containers.end())
        return SAR_KEYNOTFOUNTERR;
    auto opened = std::make_unique<Container>(reinterpret_cast<Id>(happ));
    opened->name = it->name;
    opened->id = it->id;
    *container = reinterpret_cast<HCONTAINER>(add(std::move(opened)));
    return SAR_OK;
}

ULONG kSoftToken::closeContainer(HCONTAINER container)
{
    return close(container, Kind::Container, Kind::Container);
}

// Names come out in index order, which is creation order since createContainer appends.
ULONG kSoftToken::enumContainer(HAPPLICATION happ, LPSTR list, ULONG* size)
{
    AppScope scope;
    if (const ULONG rv = enterApp(happ, kIndex, scope))
        return rv;
    std::vector<std::string> names;
    for (const kTokenNamedId& c : scope.index.containers)
        names.push_back(c.name);
    return putNames(names, list, size);
}

// Reads the stored record without login; the type changes only when storeKeyPair stores a key.
ULONG kSoftToken::getContainerType(HCONTAINER hc, ULONG* type)
{
    ContainerScope scope;
    if (!type)
        return SAR_INVALIDPARAMERR;
    if (const ULONG rv = enterContainer(hc, kPlain, scope))
        return rv;
    *type = scope.record.type;
    return SAR_OK;
}

// The certificate is checked first, so bad data costs no lock. The new DER replaces whatever
// certificate of that usage the record held.
ULONG kSoftToken::importCertificate(HCONTAINER hc, BOOL sign, const BYTE* cert, ULONG len)
{
    ContainerScope scope;
    if (!cert || len == 0 || len > kTokenRecord::kMaxCert || !wholeCertificate(cert, len))
        return SAR_INDATAERR;
    if (const ULONG rv = enterContainer(hc, kLocked, scope))
        return rv;
    if (!scope.app->user)
        return SAR_USER_NOT_LOGGED_IN;
    (sign ? scope.record.signCert : scope.record.encCert).assign(reinterpret_cast<const char*>(cert), len);
    return saveRecord(*scope.device, scope.path, scope.record);
}

// No login is needed. An empty slot means no certificate was ever imported for that usage.
ULONG kSoftToken::exportCertificate(HCONTAINER hc, BOOL sign, BYTE* cert, ULONG* len)
{
    ContainerScope scope;
    if (!len)
        return SAR_INVALIDPARAMERR;
    if (const ULONG rv = enterContainer(hc, kPlain, scope))
        return rv;
    const std::string& der = sign ? scope.record.signCert : scope.record.encCert;
    if (der.empty())
        return SAR_CERTNOTFOUNTERR;
    return putBytes(der, cert, len);
}

// The stored DER is turned into the standard's fixed-size blob by publicBlob, which may answer
// from its cache.
ULONG kSoftToken::exportPublicKey(HCONTAINER hc, BOOL sign, BYTE* blob, ULONG* len)
{
    ContainerScope scope;
    if (!len)
        return SAR_INVALIDPARAMERR;
    if (const ULONG rv = enterContainer(hc, kPlain, scope))
        return rv;
    const kTokenKeyPair& pair = sign ? scope.record.sign : scope.record.enc;
    if (pair.publicKey.empty())
        return SAR_KEYNOTFOUNTERR;
    std::string bytes;
    if (const ULONG rv = publicBlob(pair.publicKey, scope.record.type, bytes))
        return rv;
    return putBytes(bytes, blob, len);
}

// The cache lives on the token, not on a handle, and is matched on both DER and type. When it is
// full the oldest entry is dropped: with 16 kept, a 17th distinct key evicts the first.
ULONG kSoftToken::publicBlob(const std::string& der, ULONG type, std::string& blob)
{
    // A few keys are in use at a time; more only cost a decoding again.
    constexpr std::size_t kMaxKept = 16;
    for (const PublicBlob& kept : m_publicBlobs)
        if (kept.type == type && kept.der == der) {
            blob = kept.blob;
            return SAR_OK;
        }
    const std::unique_ptr<kTokenKey> key = kTokenKey::fromPublicDer(der);
    // A DER that decodes to a type other than the record's is reported as a read error, like
    // damaged data.
    if (!key || key->type() != type)
        return SAR_READFILEERR;
    // Any type other than ECC is treated as RSA, which is safe only because the type was just
    // checked against the record.
    if (key->type() == CONTAINER_ECC) {
        ECCPUBLICKEYBLOB ecc;
        if (!key->eccBlob(ecc))
            return SAR_READFILEERR;
        blob.assign(reinterpret_cast<const char*>(&ecc), sizeof ecc);
    } else {
        RSAPUBLICKEYBLOB rsa;
        if (!key->rsaBlob(rsa))
            return SAR_READFILEERR;
        blob.assign(reinterpret_cast<const char*>(&rsa), sizeof rsa);
    }
    if (m_publicBlobs.size() >= kMaxKept)
        m_publicBlobs.erase(m_publicBlobs.begin());
    m_publicBlobs.push_back({der, blob, type});
    return SAR_OK;
}

// Needs the user login and the data key that verifyPin stores on the application. Opened keys are
// cached per application, keyed by container id, usage and the exact sealed bytes, so a key
// replaced on disk misses the cache.
ULONG kSoftToken::privateKey(Application& app, const Container& container, const kTokenContainer& record, bool sign,
                             std::shared_ptr<const kTokenKey>& key)
{
    if (!app.user || app.dataKey.empty())
        return SAR_USER_NOT_LOGGED_IN;
    const kTokenKeyPair& pair = sign ? record.sign : record.enc;
    if (pair.sealedPrivateKey.empty())
        return SAR_KEYNOTFOUNTERR;
    for (const Application::OpenedKey& opened : app.openedKeys)
        if (opened.sign == sign && opened.container == container.id && opened.sealed == pair.sealedPrivateKey
            && opened.key->type() == record.type) {
            key = opened.key;
            return SAR_OK;
        }
    kSecureBytes der;
    // A key sealed for another container, usage or token does not open: it was tampered with.
    if (!kGcmBox::open(app.dataKey, keyAad(container.id, sign), pair.sealedPrivateKey, der))
        return SAR_READFILEERR;
    // The parsed key must have the container's type, so a record whose type and sealed key
    // disagree fails here.
    std::shared_ptr<const kTokenKey> opened = kTokenKey::fromPrivateDer(der.data(), der.size());
    if (!opened || opened->type() != record.type)
        return SAR_READFILEERR;
    // A replaced key (new sealed bytes) takes the place of the old one.
    auto& keys = app.openedKeys;
    // At most one opened key is kept per container and usage; a caller still holding the old
    // shared_ptr keeps it alive.
    keys.erase(std::remove_if(keys.begin(), keys.end(),
                              [&](const Application::OpenedKey& k) { return k.sign == sign && k.container == container.id; }),
               keys.end());
    keys.push_back({container.id, sign, pair.sealedPrivateKey, opened});
    key = std::move(opened);
    return SAR_OK;
}

// The container is entered again under the lock and its record reloaded, so the save builds on
// what is on disk at that moment. A container holds one key type: an empty one takes any,
// otherwise the type must match.
ULONG kSoftToken::storeKeyPair(HCONTAINER hc, bool sign, const kTokenKey& key)
{
    ContainerScope scope;
    if (const ULONG rv = enterContainer(hc, kLocked, scope))
        return rv;
    if (!scope.app->user || scope.app->dataKey.empty())
        return SAR_USER_NOT_LOGGED_IN;
    if (scope.record.type != CONTAINER_EMPTY && scope.record.type != key.type())
        return SAR_KEYUSAGEERR;
    kSecureBytes der;
    if (!key.privateDer(der))
        return SAR_FAIL;
    kTokenKeyPair& pair = sign ? scope.record.sign : scope.record.enc;
    pair.publicKey = key.publicDer();
    // The associated data binds container id and usage, the same value privateKey uses to open it;
    // a key copied into another slot will not open.
    pair.sealedPrivateKey =
        kGcmBox::seal(scope.app->dataKey, keyAad(scope.container->id, sign), der.data(), der.size());
    if (pair.publicKey.empty() || pair.sealedPrivateKey.empty())
        return SAR_FAIL;
    // The type is set only once both halves are present, so a failure leaves the record as it was.
    scope.record.type = key.type();
    return saveRecord(*scope.device, scope.path, scope.record);
}

// The algorithm and login checks come before generation so a hopeless call costs no key
// generation; storeKeyPair repeats the login check under the lock. A generated key is always the
// signing pair.
ULONG kSoftToken::genEccKeyPair(HCONTAINER hc, ULONG algId, ECCPUBLICKEYBLOB* blob)
{
    ContainerScope scope;
    if (!blob)
        return SAR_INVALIDPARAMERR;
    if (const ULONG rv = enterContainer(hc, kPlain, scope))
        return rv;
    if (algId != SGD_SM2_1)
        return SAR_NOTSUPPORTYETERR;
    if (!scope.app->user || scope.app->dataKey.empty())
        return SAR_USER_NOT_LOGGED_IN;
    const std::unique_ptr<kTokenKey> key = kTokenKey::generateSm2();
    if (!key || !key->eccBlob(*blob))
        return SAR_FAIL;
    return storeKeyPair(hc, true, *key);
}

// Only 1024 and 2048 bits are accepted; the pair is stored as the signing pair.
ULONG kSoftToken::genRsaKeyPair(HCONTAINER hc, ULONG bits, RSAPUBLICKEYBLOB* blob)
{
    ContainerScope scope;
    if (!blob)
        return SAR_INVALIDPARAMERR;
    if (const ULONG rv = enterContainer(hc, kPlain, scope))
        return rv;
    if (bits != 1024 && bits != 2048)
        return SAR_MODULUSLENERR;
    if (!scope.app->user || scope.app->dataKey.empty())
        return SAR_USER_NOT_LOGGED_IN;
    const std::unique_ptr<kTokenKey> key = kTokenKey::generateRsa(bits);
    if (!key || !key->rsaBlob(*blob))
        return SAR_GENRSAKEYERR;
    return storeKeyPair(hc, true, *key);
}

// The imported key becomes the encryption pair. It is unwrapped with the container's signing
// private key, so an ECC container must already hold a signing key, or privateKey returns
// SAR_KEYNOTFOUNTERR.
ULONG kSoftToken::importEccKeyPair(HCONTAINER hc, const ENVELOPEDKEYBLOB* blob)
{
    ContainerScope scope;
    if (!blob)
        return SAR_INVALIDPARAMERR;
    if (const ULONG rv = enterContainer(hc, kPlain, scope))
        return rv;
    // The standard's envelope: the private key (64-byte field) under a symmetric key that is
    // SM2-encrypted to the container's signing key (GM/T 0016, 6.4.8).
    if (blob->ulSymmAlgID != SGD_SM4_ECB || blob->ulBits != 256 || blob->ECCCipherBlob.CipherLen != kSessionKeyLen)
        return SAR_INDATAERR;
    if (scope.record.type != CONTAINER_ECC)
        return SAR_KEYUSAGEERR;
    std::shared_ptr<const kTokenKey> signKey;
    if (const ULONG rv = privateKey(*scope.app, *scope.container, scope.record, true, signKey))
        return rv;
    kSecureBytes symKey;
    kSecureBytes field;
    if (!signKey->sm2Decrypt(blob->ECCCipherBlob, kSessionKeyLen, symKey) || symKey.size() != kSessionKeyLen
        || !kTokenCrypto::blockDecrypt(kSymCipher::Block::Sm4Ecb, symKey.data(), nullptr, false,
                                       blob->cbEncryptedPriKey, sizeof blob->cbEncryptedPriKey, field))
        return SAR_INDATAERR;
    // The 256-bit key sits right-aligned in the 64-byte field: a nonzero byte in the first 32
    // means a wrong symmetric key or bad data.
    for (std::size_t i = 0; i < 32; ++i)
        if (field.data()[i])
            return SAR_INDATAERR;
    const std::unique_ptr<kTokenKey> key = kTokenKey::fromSm2Private(field.data() + 32, blob->PubKey);
    if (!key)
        return SAR_INDATAERR;
    return storeKeyPair(hc, false, *key);
}

// Lengths are checked before the handle. The wrapped key may be no longer than an RSA modulus
// buffer, and the encrypted key no longer than a sealed-key record allows.
ULONG kSoftToken::importRsaKeyPair(HCONTAINER hc, ULONG symAlgId, const BYTE* wrappedKey, ULONG wrappedLen,
                                   const BYTE* encrypted, ULONG encryptedLen)
{
    ContainerScope scope;
    if (!wrappedKey || !encrypted || wrappedLen == 0 || wrappedLen > MAX_RSA_MODULUS_LEN || encryptedLen == 0
        || encryptedLen > kTokenRecord::kMaxSealedKey)
        return SAR_INVALIDPARAMERR;
    if (const ULONG rv = enterContainer(hc, kPlain, scope))
        return rv;
    if (symAlgId != SGD_SM4_ECB)
        return SAR_NOTSUPPORTYETERR;
    if (scope.record.type != CONTAINER_RSA)
        return SAR_KEYUSAGEERR;
    std::shared_ptr<const kTokenKey> signKey;
    if (const ULONG rv = privateKey(*scope.app, *scope.container, scope.record, true, signKey))
        return rv;
    // The private key is a PKCS#1 RSAPrivateKey in SM4-ECB with PKCS#7 padding, its key
    // RSA-encrypted to the container's signing key.
    kSecureBytes symKey;
    kSecureBytes der;
    // Padding is checked here (true), unlike the ECC field; a wrong symmetric key, bad padding and
    // a bad DER all come back as SAR_INDATAERR.
    if (!signKey->rsaDecrypt(wrappedKey, wrappedLen, symKey) || symKey.size() != kSessionKeyLen
        || !kTokenCrypto::blockDecrypt(kSymCipher::Block::Sm4Ecb, symKey.data(), nullptr, true, encrypted,
                                       encryptedLen, der))
        return SAR_INDATAERR;
    const std::unique_ptr<kTokenKey> key = kTokenKey::fromRsaPrivateDer(der.data(), der.size());
    if (!key)
        return SAR_INDATAERR;
    // As with ECC, the imported key is stored as the encryption pair, leaving the signing pair
    // untouched.
    return storeKeyPair(hc, false, *key);
}
