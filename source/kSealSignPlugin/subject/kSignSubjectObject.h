// The one concrete signer identity: a USB key or a seal-server account that owns certificates
// and seals and signs with them.
#pragma once

#include <string>
#include <vector>

#include "kSubjectObject.h"

class eSeal;
class kTraceScope;
class QByteArray;

// Operations return 0 on success or a status code (kCodes.h). Records and seals stay
// owned by the subject; out lists receive borrowed pointers; a kSignResult handed out through
// an out pointer belongs to the caller.
//
// The implementation is split by concern:
//   kSignSubjectObject.cpp          creation, loading, lifecycle, AppKey
//   kSignSubjectObject_server.cpp   the seal-server endpoints and the platform type query
//                                   (transport and answer handling: kSealServerClient)
//   kSignSubjectObject_ukey.cpp     certificates, seals and PINs on a USB key
//   kSignSubjectObject_lists.cpp    certificate and seal lists by source, one seal
//   kSignSubjectObject_sign.cpp     certificate and seal lists, signatures
//   kSignSubjectObject_status.cpp   certificate and seal status checks, reminders
//   kSignSubjectObject_build.cpp    seal building
class kSignSubjectObject : public kSubjectObject
{
public:
    kSignSubjectObject(int keyHandle, int sealSource, int certSource);
    ~kSignSubjectObject() override;

    // Creation, loading, lifecycle.
    int LoadSubject(const std::string& key) override;
    int LoadSubjectV2(const std::string& key) override;
    int UnloadSubject() override;
    bool IsHardUKey() override;
    // The seal server's platform type ("data"."platform"), or a status code.
    static int GetPlatformType();
    // Makes appKey the process-wide AppKey and appends it to the configured AppKey list.
    static void SetAppKey(const std::string& appKey);

    // Certificate and seal lists, signatures.
    int GetCertList(int keyType, std::vector<kCertRecord*>& out) override;
    int GetSealList(std::vector<eSeal*>& out, int sealType) override;
    int GetSeal(const std::string& esID, eSeal*& out) override;
    int SignData(const std::string& esID, const std::string& certSN, const std::string& data,
                 int signType, const std::string& hashOid, const std::string& property,
                 kSignResult*& out) override;
    int CancelSign(const std::string& esID, const std::string& pin, const std::string& param) override;
    int GetTimeStamp(std::string& out) override;
    int SignRawData(eSeal* seal, const std::string& data, int signType, const std::string& hashOid,
                    const std::string& containerName, const std::string& certB64, kSignResult*& out);
    int BuildGMV2Signature(eSeal* seal, const std::string& hashB64, const std::string& hashOid,
                           const std::string& property, kSignResult*& out);
    int BuildGMV4Signature(eSeal* seal, const std::string& hashB64, const std::string& hashOid,
                           const std::string& property, kSignResult*& out);

    // Status checks and reminders. lenient accepts the server codes that only say the
    // certificate's status is unknown.
    int CheckSealStatus(const std::string& esID, const std::string& strDate) override;
    static int CheckCertStatus(const std::string& certB64, const std::string& strDate, bool lenient);
    static int CheckCertStatusV2(const std::string& certB64, const std::string& strDate, int offline);
    static int CheckSealStatusV2(const std::string& sealB64, const std::string& strDate, int offline);
    static int IsTips(int remainDays);
    static int SetTodayNotTips(int flag);

    // USB key: certificates, seals, PINs, raw signing.
    int VerifyPin(const std::string& pin) override;
    int UpdatePin(const std::string& oldPin, const std::string& newPin) override;
    int GetUKeySN(std::string& out);
    int GetCertsFromUKey();
    int LoadSealsFromUKeyEx();
    int LoadSealsFromDefUKey();
    int LoadSealsFromGDCAUKey();
    int LoadSealsFromSZCAUKey();
    int VerifyPinFromUKey(const std::string& pin);
    int UpdatePwdFromUKey(const std::string& oldPin, const std::string& newPin);
    int SignRawDataFromUKey(eSeal* seal, const std::string& data, int signType,
                            const std::string& hashOid, const std::string& containerName,
                            const std::string& certB64, kSignResult*& out);

    // Seal server.
    int SaveStampLog(const std::string& esID, const std::string& docId, const std::string& docName,
                     const std::string& docType) override;
    int GetUserInfoFromSealSvr();
    int LoadSealsFromSealSvr(const std::string& account, int storeType);
    int GetCertsFromSealSvr(const std::string& account);
    int CheckSealAuthorityFromSealSvr(const std::string& account, const std::string& sealCode);
    int SureUKeyIdFromSealSvr(std::string& outId, const std::string& serial, const std::string& certB64);
    int SignRawDataFromSealSvr(eSeal* seal, const std::string& data, const std::string& hashOid,
                               kSignResult*& out);
    // The password checks need no subject: the facade asks them for unregistered identifiers.
    static int VerifyPinFromSealSvr(const std::string& account, const std::string& password);
    static int UpdatePwdFromSealSvr(const std::string& account, const std::string& oldPassword,
                                    const std::string& newPassword);

    // Seal building.
    int BuildSeal(const std::string& pin, int sealType, const std::string& imageB64,
                  const std::string& imageExt, int width, int height, const std::string& sealName,
                  int validateDays) override;
    // The seal of the last successful BuildSeal, or null; owned by the subject.
    const eSeal* lastBuiltSeal() const { return m_lastBuiltSeal.get(); }

    // Loading by source, shared by the lists and signing (kSignSubjectObject_lists.cpp).
    // Deletes every certificate record, then reads them again from the certificate source
    // (0 settles on 1, or on 2 when the key gives none); the last read's code.
    int ReloadCerts();
    // Reads the seals from the seal source into the (empty) seal list; 0 settles on the source
    // that gave them. The load's code.
    int LoadSeals();

protected:
    // Deletes every certificate record.
    void ReleaseCerts();

    // The seal-server password is a secret: the old bytes are wiped whenever it is replaced
    // and when the subject is destroyed. Setting one, even an empty one, counts as given.
    void setPassword(const std::string& password);
    const std::string& password() const { return m_strPassword; }

    std::string m_strUserId;

private:
    // Signing helpers (kSignSubjectObject_sign.cpp).
    // Loads the certificates when the list is empty; the load's code, 0 when nothing was due.
    int ensureCerts();
    // Loads the seals when the list is empty; the load's code, 0 when nothing was due.
    int ensureSeals();
    // The record whose signing certificate is one of the seal's (bytes for a certificate list,
    // SHA-1 or SHA-256 digests for a digest list); null when none is.
    const kCertRecord* signerCertFor(const eSeal& seal);
    // The record a plain signature uses: the last one with serial, else the first; null when
    // serial names none or the list is empty.
    const kCertRecord* recordBySerial(const std::string& serial) const;
    // A raw 64-byte SM2 r || s as the DER SEQUENCE readers expect; other values unchanged;
    // empty when the conversion fails.
    static QByteArray sm2SignatureDer(const QByteArray& value);
    // The electronic signature of version 2 or 4 over hashB64 with the seal; a seal outside its
    // validity at the signing time is refused (ESEAL_ERR_VALIDITY) before the key is used.
    int buildGMSignature(int version, eSeal* seal, const std::string& hashB64, const std::string& property,
                         kSignResult*& out, kTraceScope& trace);
    // Loading steps (kSignSubjectObject.cpp); v2 selects LoadSubjectV2's differences.
    int load(const std::string& key, bool v2, kTraceScope& trace);
    int loadUKeySealSubject(const std::string& key, bool v2, bool& askUser);
    int loadServerSealSubject(const std::string& key, bool v2, bool& askUser, kTraceScope& trace);
    // Asks the server which account owns the key, one certificate after the other; the
    // identifier becomes the first account named. The last code (1 without certificates).
    int sureAccountByCerts(const std::string& serial);
    // The numbered seal files "1", "2", ... up to the first missing one: Base64 of GM/T
    // seals, or (der) SZCA seals as DER.
    int loadNumberedSeals(bool der, kTraceScope& trace);
    // The texts a subject keeps when the server cannot be asked.
    void fillOfflineDefaults();

    std::string m_strPassword;
    // Whether VerifyPin or UpdatePin has set the password: before that the server could only
    // answer that the password is wrong.
    bool m_passwordGiven = false;
};
