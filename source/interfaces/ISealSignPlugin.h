// The seal and signature interface the Host is built against; order is ABI.
#pragma once

#include "IPlugin.h"

// char* results point into plug-in owned storage and stay valid until the next call;
// the caller never frees them.
class K_INTERFACES_EXPORT ISealSignPlugin : public IPlugin
{
public:
    using IPlugin::IPlugin;
    ~ISealSignPlugin() override;

    virtual char* GetSubjectList(int nType) = 0;
    virtual char* IsHardUKey(char* strSubjectID) = 0;
    virtual char* GetCertList(char* strSubjectID, int nAlgorithmType) = 0;
    virtual char* GetSealList(char* strSubjectID, int nSealType) = 0;
    virtual char* GetSeal(char* strSubjectID, char* esID) = 0;
    virtual char* SignData(char* strSubjectID, char* esID, char* certSN, char* originalB64,
                           int signType, char* hashOid, char* propertyInfo) = 0;
    virtual char* VerifySignData(char* signCertB64, int signType, char* originalB64,
                                 char* signValueB64, char* hashOid) = 0;
    virtual char* CheckCertStatus(char* strSubjectID, char* signCertB64, char* strDate) = 0;
    virtual char* CheckSealStatus(char* strSubjectID, char* esID, char* strDate) = 0;
    virtual char* CancelSign(char* strSubjectID, char* strEsID, char* strPIN, char* strParam) = 0;
    virtual char* GetTimeStamp(char* strSubjectID) = 0;
    virtual char* VerifyPin(char* strSubjectID, char* strPIN) = 0;
    virtual char* UpdatePin(char* strSubjectID, char* strOldPin, char* strNewPIN, int nUkey) = 0;
    virtual char* SaveStampLog(char* strSubjectID, char* strEsID, char* strDocId,
                               char* strDocName, char* strDocType) = 0;
    virtual char* ParseSignature(char* pszSign, bool blVertify) = 0;
    virtual int SetCustomField(char* strName, char* strValue) = 0;
    virtual char* GetCustomField(char* strName) = 0;
    virtual char* GetErrorString(ulong nErrorCode) = 0;
    virtual int SetLcd(int nLcd) = 0;
    virtual int GetLcd() = 0;
    virtual int GetPlatformType() = 0;
    virtual char* EncryptData(char* strInDataB64, char* strAlgOid, char* encCertB64, char* strExt) = 0;
    virtual char* DecryptData(char* digitalEnvelopeB64, char* strPin) = 0;
    virtual int EncryptFile(char* strSrcFilePath, char* strDestFilePath, char* strAlgOid,
                            char* encCertB64, char* strExt) = 0;
    virtual int DecryptFile(char* strSrcFilePath, char* strDestFilePath, char* strPin) = 0;
    virtual int IsOfflineWork() = 0;
    virtual char* ParseSeal(char* pSealData, char* strFieldName) = 0;
    virtual char* ParseCert(char* pCertData, char* strFieldName) = 0;
    virtual char* GetSealValidateRemainDays(char* strSubjectID, char* strEsID) = 0;
    virtual char* GetSealRenewalUrl() = 0;
    virtual int SetTodayNotTips(int nTips) = 0;
    virtual int IsTips(int nRemainDays) = 0;
    virtual char* CheckCertStatusV2(char* signCertB64, char* strDate, int nOfflineWork) = 0;
    virtual char* GetSubjectListV2(int nType, char* strAccount, int blnocache) = 0;
    virtual int GetLastErrorCode() = 0;
    virtual char* BuildSeal(char* strSubjectID, char* strPIN, int nSealType, char* strImageB64,
                            char* strImageExt, int nWidth, int nHeight, char* strSealName,
                            int nValidateDay) = 0;
    virtual int TestSealSvr(char* strServerURL) = 0;
    virtual char* CheckSealStatusV2(char* SealDataB64, char* strDate, int nOfflineWork) = 0;
};
