// Contents of a new GM seal, handed by the seal-building subject to the seal builders.
#pragma once

#include <cstdint>
#include <string>

#include <QByteArray>
#include <QList>

// The caller fills every field but preSealData and signedValue, calls BuildPreSealData,
// signs preSealData, stores the signature in signedValue and calls BuildSealData.
struct SealBuildInfo
{
    QByteArray preSealData; // written by BuildPreSealData: the bytes the maker signs
    std::string esID;
    int sealType = 0;       // only its low byte is written
    std::string sealName;   // UTF-8
    QList<QByteArray> certs; // owner certificates (DER), kept in this order
    // Time texts as they go into the DER: GeneralizedTime for version 4
    // ("20240101000000Z"), UTCTime for version 2 ("240101000000Z").
    std::string createDate;
    std::string validStart;
    std::string validEnd;
    std::string imageType;
    QByteArray imageData;
    uint8_t imageWidth = 0;
    uint8_t imageHeight = 0;
    QByteArray signerCert;  // the maker's certificate (DER)
    std::string signAlgID;  // dotted OID, e.g. "1.2.156.10197.1.501"
    QByteArray signedValue; // the maker's signature of preSealData (raw r||s or DER)
};
