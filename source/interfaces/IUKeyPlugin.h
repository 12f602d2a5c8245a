// USB key peer plug-in, found by the name "IUKeyPlugin".
#pragma once

#include "IPlugin.h"

// Keys are addressed by an int handle, containers by an opaque handle. Returned texts are
// NUL-terminated and owned by the peer until RecycleMemory().
//
// Result conventions of the project's peer (platform/ukey, over a GM/T 0016 "SKF" library):
// - Every operation that answers something sets the Host's last error code: 0 on success,
//   the SKF code on failure (0x0A000024 PIN incorrect, 0x0A000025 PIN locked, 0x0A00002D not
//   logged in, 0x0A000031 file not found, 0x0A000023 key removed, 0x0A000005 unknown handle,
//   0x0A000006 bad argument, 0x0A00001B unknown container or no key pair, 0x0A000011 bad Base64 or data, 0x0A000010
//   data of a wrong length, 0x0A00000C SKF library missing, 0x0A000003 the library lacks the
//   function). CloseKey, ResetKeyLogin, CloseContainer and RecycleMemory leave it alone.
// - Text results are never null: a failure answers an empty text "".
// - Handles handed out (key, container, session key, digest context) are >= 1.
// - Data texts given to Sm2Sign, Sm2SignEx, RsaSignDigestInfo and Digest are Base64 of the
//   bytes (strict alphabet, "=" padding, length a multiple of 4).
class K_INTERFACES_EXPORT IUKeyPlugin : public IPlugin
{
public:
    using ContainerHandle = long;

    using IPlugin::IPlugin;
    ~IUKeyPlugin() override;

    // Frees every text and buffer handed out so far; returns 0.
    virtual int RecycleMemory() override = 0;
    // Number of keys plugged in; below 1 means none (also when the SKF library is missing).
    virtual int GetKeyCount() = 0;
    // Key index from 0 (in the library's device order); -1 on failure. Opens the device and
    // its first application; each call makes a new handle.
    virtual int OpenKey(int index) = 0;
    // Closes the key and every container, session key and digest context opened on it.
    virtual void CloseKey(int key) = 0;
    // Logs the key out (the PIN must be verified again before signing or decrypting).
    virtual void ResetKeyLogin(int key) = 0;
    // The device's serial number.
    virtual char* GetKeySerialNumber(int key) = 0;
    // pinType 0 = user PIN, 1 = administrator PIN. Only the low byte counts: 1 = done, 0 =
    // failed. After a failure the Host's last error code tells why (PIN incorrect, or locked
    // once the tries are used up; the try that uses up the last one answers locked already).
    virtual int ChangeKeyPin(int key, int pinType, const char* oldPin, const char* newPin) = 0;
    // Same result convention; a verified user PIN logs the key in for signing and decryption.
    virtual int VerifyKeyPin(int key, const char* pin, int pinType) = 0;
    // JSON arrays of names (text members), in the key's order: files in creation order.
    // "[]" when there are none; "" on failure.
    virtual char* ListKeyFiles(int key) = 0;
    virtual char* ListContainers(int key) = 0;
    // A handle >= 1; -1 on failure (unknown name 0x0A00001B). Callers should take any value
    // below 1 as failure.
    virtual ContainerHandle OpenContainer(int key, const char* name) = 0;
    virtual void CloseContainer(int key, ContainerHandle container) = 0;
    // 1 = RSA, 2 = SM2; 0 on failure or for a container without keys.
    virtual int GetContainerKeyType(int key, ContainerHandle container) = 0;
    // 1 = signing, 0 = encryption certificate; Base64 of its DER ("" when absent: 0x0A00001C).
    virtual char* ExportCertificate(int key, ContainerHandle container, int signing) = 0;
    // Base64 of the PKCS#1 v1.5 signature over the given bytes (normally a DigestInfo), as
    // long as the modulus. Needs a verified PIN.
    virtual char* RsaSignDigestInfo(int key, ContainerHandle container, const char* digestInfoB64) = 0;
    // data: Base64 of a 32-byte digest, signed as it is. Answers Base64 of the 128-byte
    // ECCSIGNATUREBLOB: r in bytes 32..63 and s in bytes 96..127, each behind 32 zero bytes.
    virtual char* Sm2Sign(int key, ContainerHandle container, const char* data) = 0;
    // algId 0x401: SM2-wrapped key, raw X (32) || Y (32) || hash (32) || cipher (as the
    // envelope recipient holds it without its 04 octet); the session key is SM4 (ECB).
    // algId 0x4001: RSA PKCS#1 v1.5 ciphertext; the session key is AES-128 (ECB).
    // Uses the container's encryption key (needs a verified PIN). A handle >= 1; 0 on failure.
    virtual long ImportSessionKey(int key, ContainerHandle container, int algId,
                                  const unsigned char* wrapped, int wrappedLen, int flags) = 0;
    // params: the 44-byte block cipher parameter of GM/T 0016 (IV 32 bytes, then IV length,
    // padding type (1 = PKCS#7), feedback bits, each a little-endian 32-bit word).
    virtual bool DecryptInit(int key, long sessionKey, const unsigned char* params) = 0;
    // Decrypts len bytes in one go. 0 on success, else the SKF code. *outLen in: capacity of
    // out, out: bytes written (or needed, with 0x0A000020 when out is too small).
    virtual int KeyDecrypt(int key, long sessionKey, const unsigned char* data, int len,
                           unsigned char* out, int* outLen) = 0;
    // mode 1: SM3 over Z || data with Z from the system's SM2 user ID (the setting SM2UserId)
    // and the container's signing public key (GM/T 0003), then SM2 signing; mode 0: data is
    // the 32-byte digest. Answers Base64 of r || s (64 bytes).
    virtual char* Sm2SignEx(int key, ContainerHandle container, const char* data, int mode) = 0;
    // 1 = SM3, 2 = SHA-1, 4 = SHA-256; flags and userId are not used. A context >= 1 for one
    // Digest call; 0 on failure.
    virtual long DigestInit(int key, int algId, int flags, const char* userId) = 0;
    // Base64 of the digest of the (Base64) data; the context is spent afterwards.
    virtual char* Digest(int key, long digestContext, const char* data) = 0;
    // File bytes (with a NUL after them); *len written. Null with *len 0 on failure (absent
    // file: 0x0A000031); an empty file answers a non-null pointer with *len 0.
    virtual unsigned char* ReadKeyFile(int key, const char* name, int* len) = 0;
};
