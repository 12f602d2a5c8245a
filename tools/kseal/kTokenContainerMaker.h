// "kseal token add-container": a container with a signing and an encryption key pair, each
// with its certificate, made on a software token.
#pragma once

#include <string>

#include "skf.h"

class kTokenSession;

class kTokenContainerMaker
{
public:
    struct Request
    {
        std::string name;
        bool sm2 = true;
        std::string commonName;
        int days = 365;
        // Both empty: self-signed certificates. PEM or DER files.
        std::string caCertFile;
        std::string caKeyFile;
    };

    // The signing pair is made on the token (SKF_GenECCKeyPair / SKF_GenRSAKeyPair); the
    // encryption pair is made here and imported wrapped to the signing key
    // (SKF_ImportECCKeyPair / SKF_ImportRSAKeyPair). Certificates are issued by the CA, or
    // self-signed: the signing certificate by the token's signing key, the encryption
    // certificate by the encryption key before it is imported. SM2 certificates are signed
    // with the GM/T 0009 default ID. session must be logged in. On failure the container is
    // deleted again and error says why; returns SAR_OK or the first failing code (SAR_FAIL
    // for a local failure such as an unreadable CA file). signCertDer, when given, receives the
    // DER of the signing certificate.
    static ULONG make(kTokenSession& session, const Request& request, std::string& error,
                      std::string* signCertDer = nullptr);
};
