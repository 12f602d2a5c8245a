// Test-side OpenSSL helpers for the utility peer's tests: keys, signatures, decryption.
#pragma once

#include <string>
#include <vector>

#include "kOsslHandles.h"

using Bytes = std::vector<unsigned char>;

namespace kUtilityTestKit {

Bytes fromHex(const std::string& hex);
std::string toHex(const Bytes& bytes);
Bytes bytesOf(const std::string& text);

// Fresh SM2 key pair.
kOssl<EVP_PKEY> makeSm2Key();
// X || Y, 64 bytes.
Bytes sm2Point(EVP_PKEY* key);
// The 132-byte block: bit length 256 little-endian, X and Y right-aligned in 64-byte fields.
Bytes sm2KeyBlock(EVP_PKEY* key);
// DER SubjectPublicKeyInfo.
Bytes spki(EVP_PKEY* key);
// OpenSSL's own SM2 signature (DER) of data with SM3 and the given distinguishing ID.
Bytes sm2Sign(EVP_PKEY* key, const Bytes& data, const std::string& id);
// r || s of a strict DER signature.
Bytes rawRs(const Bytes& der);
// SEQUENCE { INTEGER x, INTEGER y, OCTET STRING C3, OCTET STRING C2 } from 04||X||Y||C3||C2.
Bytes sm2CipherToDer(const Bytes& raw);
// OpenSSL SM2 decryption of a DER ciphertext; empty on failure.
Bytes sm2Decrypt(EVP_PKEY* key, const Bytes& der);
// PEM of the private key.
std::string privatePem(EVP_PKEY* key);

// RSA key pairs made once per process (generation is slow): 2048 bits, and a 1024-bit
// stranger for wrong-key cases.
EVP_PKEY* rsaKey();
EVP_PKEY* otherRsaKey();
// Self-signed certificate (DER) of key.
Bytes selfSignedCert(EVP_PKEY* key);
// PKCS#1 v1.5 signature of data with the named digest ("SHA1", "SHA2-256", ...).
Bytes rsaSign(EVP_PKEY* key, const Bytes& data, const char* digest);
// Raw PKCS#1 v1.5 private operation over an arbitrary block (for hand-made DigestInfo).
Bytes rsaSignRaw(EVP_PKEY* key, const Bytes& block);
// DER RSAPublicKey (PKCS#1).
Bytes rsaPublicKeyDer(EVP_PKEY* key);
Bytes rsaDecrypt(EVP_PKEY* key, const Bytes& cipher);

} // namespace kUtilityTestKit
