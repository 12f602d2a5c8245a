// Base of the electronic seal family: the data every seal shape shares and its operations.
#pragma once

#include <string>

#include <QByteArray>
#include <QDateTime>
#include <QList>

#include "kCodes.h"

#include "kReaderContext.h"

// Results of verify() across the family: ESEAL_VERIFY_OK or one of the ESEAL_ERR_* codes of
// the codes table (kCodes.def).

// Kinds reported by getSealDataType().
enum eSealDataType : int {
    ESEAL_DATA_NONE = 0,
    ESEAL_DATA_GENERAL = 1, // general seal, and the SZCA version-2 variant
    ESEAL_DATA_SM2_V2 = 2,
    ESEAL_DATA_SM2_V4 = 3,
    ESEAL_DATA_RSA_V2 = 4,
};

// Origins reported by getSealSource().
enum eSealSource : int {
    ESEAL_SOURCE_UNSET = 0,
    ESEAL_SOURCE_UKEY = 1,
    ESEAL_SOURCE_SERVER = 2,
    ESEAL_SOURCE_BUILT = 4,
};

// Objects are made with new and destroyed through the virtual destructor; whoever creates
// one owns it. Text fields are 8-bit strings that may hold any bytes (names stay UTF-8).
class eSeal
{
public:
    eSeal();
    virtual ~eSeal();
    eSeal(const eSeal&) = delete;
    eSeal& operator=(const eSeal&) = delete;

    // Keeps data as the seal bytes (and their Base64). Subclasses parse; false when refused.
    [[nodiscard]] virtual bool load(const QByteArray& data);
    virtual void init();
    virtual int getSealDataType() const;
    virtual QByteArray getSealData() const;
    virtual std::string getSealDataB64() const;
    // True for data types 2 and 3.
    virtual bool isSm2Seal() const;
    virtual std::string getSubjectName() const;
    virtual std::string getSubjectId() const;
    virtual int getSealSource() const;
    virtual std::string getSealName() const = 0;
    virtual std::string getSealCode() const;
    virtual QList<QByteArray> getCertList() const = 0;
    virtual std::string getImageType() const;
    virtual int getImageWidth() const;
    virtual int getImageHeight() const;
    virtual QByteArray getImageData() const;
    virtual std::string getImageDataB64() const;
    virtual QDateTime getCreateDate() const = 0;
    virtual QDateTime getValidStart() const = 0;
    virtual QDateTime getValidEnd() const = 0;
    // ESEAL_VERIFY_OK or one of the eSealVerifyCode errors.
    [[nodiscard]] virtual int verify() = 0;
    virtual std::string getEsID() const = 0;
    virtual int getSealType() const = 0;
    // Subject common name of the maker's certificate; empty when it did not open.
    virtual std::string getCreator() const;

    // What verification uses: crypto peer, SM2 user IDs, error sink, "now". A new seal takes
    // kReaderContext::standard(); the factories set the caller's.
    const kReaderContext& context() const { return m_context; }
    void setContext(const kReaderContext& context) { m_context = context; }

    void setSubjectName(const std::string& name);
    void setSubjectId(const std::string& id);
    void setSealCode(const std::string& code);
    void setSealSource(int source);

protected:
    // Store the bytes; their Base64 text is made on first request (large pictures are read
    // far more often than shown).
    void storeSealData(const QByteArray& data);
    void storeImageData(const QByteArray& data);
    // Store bytes together with a Base64 text given from outside, kept as it is.
    void storeSealData(const QByteArray& data, const std::string& base64);
    void storeImageData(const QByteArray& data, const std::string& base64);

    std::string m_strImageType;
    QByteArray m_baImageData;
    mutable std::string m_strImageDataB64;
    mutable bool m_bImageDataB64Stale = false;
    int m_nImageWidth = 0;
    int m_nImageHeight = 0;
    int m_nSealDataType = ESEAL_DATA_NONE;
    QByteArray m_baSealData;
    mutable std::string m_strSealDataB64;
    mutable bool m_bSealDataB64Stale = false;
    std::string m_strSubjectId;
    std::string m_strSubjectName;
    int m_nSealSource = ESEAL_SOURCE_UNSET;
    std::string m_strSealCode;
    std::string m_strCreator;
    kReaderContext m_context;
};
