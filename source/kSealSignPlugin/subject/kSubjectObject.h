// Base of every signer identity: its texts, its seals and certificates, and the checks the base
// answers itself (seal status, remaining days, offline certificate check).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kCertRecord.h"
#include "kSignResult.h"

class eSeal;

class kSubjectObject
{
public:
    kSubjectObject(int keyHandle, int sealSource, int certSource);
    virtual ~kSubjectObject();
    kSubjectObject(const kSubjectObject&) = delete;
    kSubjectObject& operator=(const kSubjectObject&) = delete;

    // Subject operations; 0 on success, otherwise a status code.
    virtual int LoadSubject(const std::string& key) = 0;
    virtual int LoadSubjectV2(const std::string& key) = 0;
    virtual int UnloadSubject() = 0;
    virtual bool IsHardUKey() = 0;
    // Records stay owned by the subject; out receives borrowed pointers.
    virtual int GetCertList(int keyType, std::vector<kCertRecord*>& out) = 0;
    virtual int GetSealList(std::vector<eSeal*>& out, int sealType) = 0;
    virtual int GetSeal(const std::string& esID, eSeal*& out) = 0;
    // out receives a new record owned by the caller.
    virtual int SignData(const std::string& esID, const std::string& certSN, const std::string& data,
                         int signType, const std::string& hashOid, const std::string& property,
                         kSignResult*& out) = 0;
    // Kept for the interface's shape; nothing calls it.
    virtual int ReservedOperation(const std::string&, const std::string&, const std::string&, int, int);
    // The first seal with this identifier answers its own verification; 768 when none.
    virtual int CheckSealStatus(const std::string& esID, const std::string& strDate);
    virtual int CancelSign(const std::string& esID, const std::string& pin, const std::string& param) = 0;
    virtual int GetTimeStamp(std::string& out) = 0;
    virtual int VerifyPin(const std::string& pin) = 0;
    virtual int UpdatePin(const std::string& oldPin, const std::string& newPin) = 0;
    virtual int SaveStampLog(const std::string& esID, const std::string& docId,
                             const std::string& docName, const std::string& docType) = 0;
    virtual int BuildSeal(const std::string& pin, int sealType, const std::string& imageB64,
                          const std::string& imageExt, int width, int height,
                          const std::string& sealName, int validateDays) = 0;
    // out := "{\"ret\":N}" with the whole days left; "{}" and 768 when the seal is unknown or,
    // with CheckSealStatus "0" configured, not an SM2 seal.
    virtual int GetSealValidateRemainDays(const std::string& esID, std::string& out);

    std::string subjectId() const { return m_strSubjectId; }
    // The name, or the identifier when the name is empty.
    std::string displayName() const;
    std::string orgName() const { return m_strOrgName; }
    std::string status() const { return m_strStatus; }
    int keyHandle() const { return m_nKeyHandle; }
    int sealSource() const { return m_nSealSource; }
    int certSource() const { return m_nCertSource; }

    // Deletes every seal and certificate record, front first.
    void ReleaseLists();

    // Offline certificate check: 0 valid, 690 unreadable, 691 outside [notBefore, notAfter]
    // (both ends excluded), 167772166 when strDate is not "yyyy-MM-dd hh:mm:ss". The result is
    // also recorded as the Host's last error code.
    static int CheckCertStatus(const std::string& certB64, const std::string& strDate);

    // Data and file encryption for the holder of a certificate, and decryption with a key that
    // holds one of an envelope's recipients (kSubjectObject_crypt.cpp). Each resets the Host's
    // last error code first and sets it to the failing step's code. The data forms return
    // malloc'ed bytes the caller frees with free(), or null; the file forms return 0 on success.
    static unsigned char* EncryptData(const std::string& dataB64, const std::string& algOid,
                                      const std::string& certB64, const std::string& ext, int* outLen);
    static unsigned char* DecryptData(const std::string& envelopeB64, const std::string& pin, int* outLen);
    static int EncryptFileW(const std::string& srcPath, const std::string& destPath,
                            const std::string& algOid, const std::string& certB64, const std::string& ext);
    static int DecryptFileW(const std::string& srcPath, const std::string& destPath, const std::string& pin);
    // The code the last of these four operations ended with (0 on success), kept whether or
    // not a Host records it, so a failure without a Host is never answered as code 0.
    static int lastCryptCode();

    // Process-wide: set by the subject listing, read by IsOfflineWork and the status checks.
    static bool offlineWork();
    static void setOfflineWork(bool offline);

protected:
    std::string m_strSubjectId;
    std::string m_strName;
    std::string m_strText;
    std::string m_strOrgName;
    std::string m_strCreateDate;
    std::string m_strValidDate;
    std::string m_strStatus;
    std::vector<std::unique_ptr<eSeal>> m_seals;
    std::vector<std::unique_ptr<kCertRecord>> m_certs;
    int m_nSealSource;
    int m_nCertSource;
    int m_nKeyHandle;
    int m_nExtra = 0;
    std::unique_ptr<eSeal> m_lastBuiltSeal;

private:
    eSeal* findSeal(const std::string& esID) const;
};
