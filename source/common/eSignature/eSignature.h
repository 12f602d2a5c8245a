// Base of the electronic signature family: the signature kind and the field accessors.
#pragma once

#include <string>

#include <QByteArray>
#include <QDateTime>

#include "kReaderContext.h"

class eSeal;

// Kinds reported by getSignType().
enum eSignatureType : int {
    ESIGN_TYPE_NONE = 0,
    ESIGN_TYPE_V2 = 1,     // version-2 layout (also version 1), SM2
    ESIGN_TYPE_V4 = 2,     // version-4 layout, SM2
    ESIGN_TYPE_V2_RSA = 3, // version-2 layout whose algorithm is an RSA identifier
};

// Objects are made with new (normally by eSignatureGM::createSignatureByData) and destroyed
// through the virtual destructor; whoever creates one owns it. Text results are 8-bit strings
// holding the bytes as stored.
class eSignature
{
public:
    eSignature();
    virtual ~eSignature();
    eSignature(const eSignature&) = delete;
    eSignature& operator=(const eSignature&) = delete;

    // Reads a signature from DER. True here; subclasses parse.
    [[nodiscard]] virtual bool load(const QByteArray& data);
    virtual void init();
    virtual int getSignType() const;
    virtual bool isV2SignType() const;
    virtual bool isV4SignType() const;
    // True when the signer's signature over the to-be-signed part holds. False here.
    [[nodiscard]] virtual bool verify();
    // The bytes given to load().
    virtual QByteArray getSignatureData() const;
    virtual int getVersion() const;
    // Signature value as stored (raw r||s, DER, or an RSA signature).
    virtual QByteArray getSignature() const;
    // The embedded seal, owned by this signature and valid while it lives; null when the
    // signature holds no seal that parses.
    virtual eSeal* getESeal() const;
    // Signing time in local time; invalid when absent or unreadable.
    virtual QDateTime getTimeInfo() const;
    virtual QByteArray getDataHash() const;
    virtual std::string getPropertyInfo() const;
    // Signer's certificate (DER).
    virtual QByteArray getSignCert() const;
    // Dotted OID text of the signature algorithm.
    virtual std::string getSignAlgoId() const;

    // What verification uses (crypto peer, SM2 user IDs, error sink, "now"); the embedded seal
    // gets the same. A new signature takes kReaderContext::standard(); the factory sets the
    // caller's before loading.
    const kReaderContext& context() const { return m_context; }
    void setContext(const kReaderContext& context) { m_context = context; }

protected:
    int m_nSignType = ESIGN_TYPE_NONE;
    kReaderContext m_context;
};
