// The plug-in object: identity answers and the 44 methods the Host calls virtually or by name.
#pragma once

#include <memory>
#include <string>

#include "ISealSignPlugin.h"

class kSubjectManager;

// Forwards each subject, seal and envelope method unchanged to its kSubjectManager and
// answers the rest itself. Nothing throws out of a method: an escaped exception becomes
// a failure answer. char* results follow the ISealSignPlugin lifetime rules.
class kSealSignPlugin : public ISealSignPlugin
{
    Q_OBJECT
public:
    kSealSignPlugin();
    // Takes over the manager; lets tests put a recording manager behind the methods.
    explicit kSealSignPlugin(std::unique_ptr<kSubjectManager> manager);
    ~kSealSignPlugin() override;
    kSealSignPlugin(const kSealSignPlugin&) = delete;
    kSealSignPlugin& operator=(const kSealSignPlugin&) = delete;

    // The object LoadPlugin created, or null while unloaded. Cleared when that object dies,
    // however it is deleted.
    static kSealSignPlugin* instance();
    static void setInstance(kSealSignPlugin* plugin);

    // Release() deletes the object; it is not invokable by name.
    int Release() override;

    // Declaration order of the invokable methods is their meta-object index: keep it.
    Q_INVOKABLE char* GetSubjectList(int nType) override;
    Q_INVOKABLE char* IsHardUKey(char* strSubjectID) override;
    Q_INVOKABLE char* GetCertList(char* strSubjectID, int nAlgorithmType) override;
    Q_INVOKABLE char* GetSealList(char* strSubjectID, int nSealType) override;
    Q_INVOKABLE char* GetSeal(char* strSubjectID, char* esID) override;
    Q_INVOKABLE char* SignData(char* strSubjectID, char* esID, char* certSN, char* originalB64,
                               int signType, char* hashOid, char* propertyInfo) override;
    Q_INVOKABLE char* VerifySignData(char* signCertB64, int signType, char* originalB64,
                                     char* signValueB64, char* hashOid) override;
    Q_INVOKABLE char* CheckCertStatus(char* strSubjectID, char* signCertB64, char* strDate) override;
    Q_INVOKABLE char* CheckSealStatus(char* strSubjectID, char* esID, char* strDate) override;
    Q_INVOKABLE char* CancelSign(char* strSubjectID, char* strEsID, char* strPIN,
                                 char* strParam) override;
    Q_INVOKABLE char* GetTimeStamp(char* strSubjectID) override;
    Q_INVOKABLE char* VerifyPin(char* strSubjectID, char* strPIN) override;
    Q_INVOKABLE char* UpdatePin(char* strSubjectID, char* strOldPin, char* strNewPIN,
                                int nUkey) override;
    Q_INVOKABLE char* SaveStampLog(char* strSubjectID, char* strEsID, char* strDocId,
                                   char* strDocName, char* strDocType) override;
    Q_INVOKABLE char* ParseSignature(char* pszSign, bool blVertify) override;
    Q_INVOKABLE int SetCustomField(char* strName, char* strValue) override;
    Q_INVOKABLE char* GetCustomField(char* strName) override;
    // 409: the last seal-server error text; any other code: the Host's text ("" without one).
    Q_INVOKABLE char* GetErrorString(ulong nErrorCode) override;
    Q_INVOKABLE int SetLcd(int nLcd) override;
    Q_INVOKABLE int GetLcd() override;
    Q_INVOKABLE int GetPlatformType() override;
    Q_INVOKABLE char* GetName() override;
    Q_INVOKABLE char* GetDesc() override;
    Q_INVOKABLE char* GetVersion() override;
    Q_INVOKABLE int Type() override;
    Q_INVOKABLE int RecycleMemory() override;
    Q_INVOKABLE int GetCapability() override;
    Q_INVOKABLE int TestSealSvr(char* strServerURL) override;
    Q_INVOKABLE char* EncryptData(char* strInDataB64, char* strAlgOid, char* encCertB64,
                                  char* strExt) override;
    Q_INVOKABLE char* DecryptData(char* digitalEnvelopeB64, char* strPin) override;
    Q_INVOKABLE int EncryptFile(char* strSrcFilePath, char* strDestFilePath, char* strAlgOid,
                                char* encCertB64, char* strExt) override;
    Q_INVOKABLE int DecryptFile(char* strSrcFilePath, char* strDestFilePath, char* strPin) override;
    // Exactly 0 or 1.
    Q_INVOKABLE int IsOfflineWork() override;
    Q_INVOKABLE char* ParseSeal(char* pSealData, char* strFieldName) override;
    Q_INVOKABLE char* ParseCert(char* pCertData, char* strFieldName) override;
    Q_INVOKABLE char* GetSealValidateRemainDays(char* strSubjectID, char* strEsID) override;
    Q_INVOKABLE char* GetSealRenewalUrl() override;
    Q_INVOKABLE int SetTodayNotTips(int nTips) override;
    Q_INVOKABLE int IsTips(int nRemainDays) override;
    Q_INVOKABLE char* CheckCertStatusV2(char* signCertB64, char* strDate, int nOfflineWork) override;
    Q_INVOKABLE char* GetSubjectListV2(int nType, char* strAccount, int blnocache) override;
    // The Host's last error code, 0 without a Host.
    Q_INVOKABLE int GetLastErrorCode() override;
    Q_INVOKABLE char* BuildSeal(char* strSubjectID, char* strPIN, int nSealType, char* strImageB64,
                                char* strImageExt, int nWidth, int nHeight, char* strSealName,
                                int nValidateDay) override;
    Q_INVOKABLE char* CheckSealStatusV2(char* SealDataB64, char* strDate, int nOfflineWork) override;

    // Int answer of a method whose call escaped with an exception.
    static constexpr int kNotAvailable = -1;

private:
    // Module services of the signing subject and the seal-server client; bodies in
    // kSealSignPlugin_services.cpp.
    static int queryPlatformType();
    static int testSealServer(const std::string& serverUrl);
    static int setTodayNotTips(int nTips);
    static int isTips(int nRemainDays);
    // Fills out with the seal renewal address.
    static void queryRenewalUrl(std::string& out);

    std::unique_ptr<kSubjectManager> m_manager;
};
