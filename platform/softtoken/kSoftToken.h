// The software token behind the exported SKF functions: open handles and the operations.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kSecureBytes.h"
#include "kTokenOptions.h"
#include "kTokenRecord.h"
#include "kTokenStore.h"
#include "skf.h"

class kTokenKey;

// One instance per process (instance()); the exported functions serialise every call on
// one mutex, so the methods need no locking of their own. Every method returns SAR_OK or a
// SAR_* code and never throws on bad input; a failed allocation may throw and is turned into
// SAR_MEMORYERR at the export boundary.
//
// Handles are small numbers, never pointers: a closed, foreign or forged handle answers
// SAR_INVALIDHANDLEERR; a handle whose token folder was removed (or removed and made anew)
// answers SAR_DEVICE_REMOVED. Records that do not read or break a limit answer
// SAR_READFILEERR; writes that fail answer SAR_WRITEFILEERR with the former state intact.
//
// A change to the token's content needs a verified PIN, else SAR_USER_NOT_LOGGED_IN:
// containers, certificates and key pairs the application's user PIN; the label and any
// application after the first a PIN of an application opened through the same device handle;
// files the rights they were given (GM/T 0016: SECURE_ANYONE_ACCOUNT is anyone). The PIN itself
// is checked by ChangePIN and UnblockPIN. A key that does not unwrap answers one code per layer
// whatever the cause: under a PIN, SAR_PIN_INCORRECT (the try counted); under a container's
// key (a session key), SAR_INDATAERR; under the data key (a stored private key),
// SAR_READFILEERR.
class kSoftToken
{
public:
    static kSoftToken& instance();
    kSoftToken(const kSoftToken&) = delete;
    kSoftToken& operator=(const kSoftToken&) = delete;

    // Devices.
    ULONG enumDev(LPSTR list, ULONG* size);
    ULONG connectDev(const char* name, DEVHANDLE* dev);
    ULONG disconnectDev(DEVHANDLE dev);
    ULONG getDevState(const char* name, ULONG* state);
    ULONG setLabel(DEVHANDLE dev, const char* label);
    ULONG getDevInfo(DEVHANDLE dev, DEVINFO* info);
    ULONG genRandom(DEVHANDLE dev, BYTE* out, ULONG len);

    // Applications and PINs.
    ULONG createApplication(DEVHANDLE dev, const char* name, const char* adminPin, ULONG adminRetries,
                            const char* userPin, ULONG userRetries, ULONG createFileRights, HAPPLICATION* app);
    ULONG enumApplication(DEVHANDLE dev, LPSTR list, ULONG* size);
    ULONG openApplication(DEVHANDLE dev, const char* name, HAPPLICATION* app);
    ULONG closeApplication(HAPPLICATION app);
    ULONG verifyPin(HAPPLICATION app, ULONG type, const char* pin, ULONG* retries);
    ULONG changePin(HAPPLICATION app, ULONG type, const char* oldPin, const char* newPin, ULONG* retries);
    ULONG unblockPin(HAPPLICATION app, const char* adminPin, const char* newUserPin, ULONG* retries);
    ULONG getPinInfo(HAPPLICATION app, ULONG type, ULONG* maxRetries, ULONG* remaining, BOOL* defaultPin);
    ULONG clearSecureState(HAPPLICATION app);

    // Files.
    ULONG createFile(HAPPLICATION app, const char* name, ULONG size, ULONG readRights, ULONG writeRights);
    ULONG deleteFile(HAPPLICATION app, const char* name);
    ULONG enumFiles(HAPPLICATION app, LPSTR list, ULONG* size);
    ULONG getFileInfo(HAPPLICATION app, const char* name, FILEATTRIBUTE* info);
    ULONG readFile(HAPPLICATION app, const char* name, ULONG offset, ULONG size, BYTE* out, ULONG* outLen);
    ULONG writeFile(HAPPLICATION app, const char* name, ULONG offset, const BYTE* data, ULONG size);
    ULONG replaceFile(HAPPLICATION app, const char* name, const BYTE* data, ULONG size, ULONG readRights,
                      ULONG writeRights);

    // Containers, keys and certificates.
    ULONG createContainer(HAPPLICATION app, const char* name, HCONTAINER* container);
    ULONG deleteContainer(HAPPLICATION app, const char* name);
    ULONG openContainer(HAPPLICATION app, const char* name, HCONTAINER* container);
    ULONG closeContainer(HCONTAINER container);
    ULONG enumContainer(HAPPLICATION app, LPSTR list, ULONG* size);
    ULONG getContainerType(HCONTAINER container, ULONG* type);
    ULONG importCertificate(HCONTAINER container, BOOL sign, const BYTE* cert, ULONG len);
    ULONG exportCertificate(HCONTAINER container, BOOL sign, BYTE* cert, ULONG* len);
    ULONG exportPublicKey(HCONTAINER container, BOOL sign, BYTE* blob, ULONG* len);
    ULONG genEccKeyPair(HCONTAINER container, ULONG algId, ECCPUBLICKEYBLOB* blob);
    ULONG genRsaKeyPair(HCONTAINER container, ULONG bits, RSAPUBLICKEYBLOB* blob);
    ULONG importEccKeyPair(HCONTAINER container, const ENVELOPEDKEYBLOB* blob);
    ULONG importRsaKeyPair(HCONTAINER container, ULONG symAlgId, const BYTE* wrappedKey, ULONG wrappedLen,
                           const BYTE* encrypted, ULONG encryptedLen);

    // Signing, session keys and digests.
    ULONG eccSignData(HCONTAINER container, const BYTE* digest, ULONG len, ECCSIGNATUREBLOB* sig);
    ULONG rsaSignData(HCONTAINER container, const BYTE* data, ULONG len, BYTE* sig, ULONG* sigLen);
    ULONG importSessionKey(HCONTAINER container, ULONG algId, const BYTE* wrapped, ULONG len, HANDLE* key);
    ULONG decryptInit(HANDLE key, const BLOCKCIPHERPARAM& param);
    ULONG decrypt(HANDLE key, const BYTE* in, ULONG len, BYTE* out, ULONG* outLen);
    ULONG digestInit(DEVHANDLE dev, ULONG algId, const ECCPUBLICKEYBLOB* pub, const BYTE* id, ULONG idLen,
                     HANDLE* hash);
    ULONG digest(HANDLE hash, const BYTE* data, ULONG len, BYTE* out, ULONG* outLen);
    ULONG digestUpdate(HANDLE hash, const BYTE* data, ULONG len);
    ULONG digestFinal(HANDLE hash, BYTE* out, ULONG* outLen);
    ULONG closeHandle(HANDLE handle);

    // Token extensions.
    ULONG createToken(const char* serial, const char* label);
    ULONG removeToken(const char* serial);
    ULONG tokenRoot(LPSTR path, ULONG* size);
    ULONG setOption(const char* name, const char* value) { return m_options.set(name, value); }

private:
    kSoftToken();
    ~kSoftToken();

    enum class Kind { Device, Application, Container, SessionKey, Hash };
    struct Object;
    struct Device;
    struct Application;
    struct Container;
    struct SessionKey;
    struct Hash;
    using Id = std::uintptr_t;

    Id add(std::unique_ptr<Object> object);
    // Removes the object and everything opened below it.
    void remove(Id id);
    // Closes a handle of one of the kinds; closing always works for a known handle, pulled key
    // or not.
    ULONG close(HANDLE handle, Kind kind, Kind other);
    template <typename T>
    ULONG find(HANDLE handle, T*& out);
    ULONG present(const Device& device) const;
    // The token an object belongs to, and whether it is still plugged in.
    const Device* owner(const Object& object) const;
    ULONG deviceOf(const Object& object, const Device*& device);

    // Record access with the error codes of the class comment.
    ULONG load(const Device& device, const std::string& path, std::string& bytes, std::size_t max);
    ULONG answer(const Device& device, kTokenStore::Read read) const;
    template <typename Record>
    ULONG loadRecord(const Device& device, const std::string& path, Record& out);
    // The bytes of an index or container record, read again only when its path no longer
    // names the file they came from (kTokenStore::Held): every operation on a container reads
    // its record, a signature three times. The PIN record is never kept.
    ULONG loadKept(const Device& device, const std::string& path, std::string& bytes);
    template <typename Record>
    ULONG saveRecord(const Device& device, const std::string& path, const Record& record);

    static std::string appDir(const Device& device, const std::string& appId);
    // SAR_DEVICE_REMOVED when the token went, else SAR_WRITEFILEERR.
    ULONG writeFailure(const Device& device) const;
    ULONG loginState(const Application& app, ULONG rights) const;
    // True when an application opened through this device handle holds a verified PIN: what
    // a change to the token beyond one application (its label, a further application) needs.
    bool loggedIn(DEVHANDLE dev) const;

    // What an operation on an application or container works with: the open objects, the
    // application's folder and, as asked, an exclusive lock on the token (taken first) and
    // the index or container record read under it.
    struct AppScope;
    struct ContainerScope;
    enum Need { kPlain = 0, kLocked = 1, kIndex = 2 };
    ULONG enterApp(HAPPLICATION handle, int need, AppScope& scope);
    ULONG enterContainer(HCONTAINER handle, int need, ContainerScope& scope);
    ULONG saveIndex(const AppScope& scope);

    // One counted PIN try under the caller's lock; the data key on success. With upgrade, a
    // PIN set before scrypt is wrapped again under it on success.
    ULONG checkPin(AppScope& scope, ULONG type, const std::string& pin, kTokenPins& pins, kSecureBytes& dataKey,
                   ULONG* retries, bool upgrade);
    ULONG privateKey(Application& app, const Container& container, const kTokenContainer& record, bool sign,
                     std::shared_ptr<const kTokenKey>& key);
    ULONG storeKeyPair(HCONTAINER handle, bool sign, const kTokenKey& key);
    // The SKF public key blob of a stored SubjectPublicKeyInfo of the given container type.
    // Decoding through OpenSSL costs many times a signature, and a signature with the
    // standard's digest asks for the blob each time; the blobs already made are kept by the
    // exact DER they came from, so a record changed on disk never meets a stale one.
    ULONG publicBlob(const std::string& der, ULONG type, std::string& blob);
    // The steps of a hash found already: the one-shot digest looks its handle up once.
    static ULONG hashUpdate(Hash& hash, const BYTE* data, ULONG len);
    static ULONG hashFinal(Hash& hash, BYTE* out, ULONG* outLen);

    struct PublicBlob
    {
        std::string der;
        std::string blob;
        ULONG type = 0;
    };
    std::vector<PublicBlob> m_publicBlobs;
    struct KeptRecord
    {
        std::string path;
        kTokenStore::Held file;
        std::string bytes;
    };
    std::vector<KeptRecord> m_keptRecords;
    std::map<Id, std::unique_ptr<Object>> m_objects;
    Id m_next = 1;
    kTokenOptions m_options;
};
