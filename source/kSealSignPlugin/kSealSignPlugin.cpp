// The plug-in object: identity answers and the 44 methods the Host calls virtually or by name.
#include "kSealSignPlugin.h"

#include <exception>
#include <utility>

#include "Host.h"
#include "kLogging.h"
#include "kModuleTexts.h"
#include "kRuntime.h"
#include "kSubjectManager.h"

namespace {

kSealSignPlugin* g_instance = nullptr;

// Constant answers; writable arrays because the interface hands out char*.
char g_name[] = "ISealSignPlugin";
char g_desc[] = "ISealSignPlugin contains the seal and signature tools";
char g_version[] = "1.0.0.2";
char g_internalError[] = "{\"code\":1,\"msg\":\"internal error.\"}";
char g_empty[] = "";

// Nothing may unwind into the Host: it is not C++-aware on every platform.
template <typename Call>
char* guardText(const char* method, Call&& call, char* failure = g_internalError) noexcept
{
    try {
        return call();
    } catch (const std::exception& e) {
        qCWarning(lcShell) << method << "failed:" << e.what();
    } catch (...) {
        qCWarning(lcShell) << method << "failed";
    }
    return failure;
}

template <typename Call>
int guardInt(const char* method, Call&& call, int failure = kSealSignPlugin::kNotAvailable) noexcept
{
    try {
        return call();
    } catch (const std::exception& e) {
        qCWarning(lcShell) << method << "failed:" << e.what();
    } catch (...) {
        qCWarning(lcShell) << method << "failed";
    }
    return failure;
}

} // namespace

kSealSignPlugin::kSealSignPlugin() : kSealSignPlugin(std::make_unique<kSubjectManager>()) {}

kSealSignPlugin::kSealSignPlugin(std::unique_ptr<kSubjectManager> manager) : m_manager(std::move(manager))
{
}

kSealSignPlugin::~kSealSignPlugin()
{
    // A Host that calls Release itself must not leave UnloadPlugin a dangling object.
    if (g_instance == this)
        g_instance = nullptr;
}

kSealSignPlugin* kSealSignPlugin::instance() { return g_instance; }
void kSealSignPlugin::setInstance(kSealSignPlugin* plugin) { g_instance = plugin; }

int kSealSignPlugin::Release()
{
    delete this;
    return 0;
}

char* kSealSignPlugin::GetSubjectList(int nType)
{
    return guardText("GetSubjectList", [&] { return m_manager->GetSubjectList(nType); });
}

char* kSealSignPlugin::IsHardUKey(char* strSubjectID)
{
    return guardText("IsHardUKey", [&] { return m_manager->IsHardUKey(strSubjectID); });
}

char* kSealSignPlugin::GetCertList(char* strSubjectID, int nAlgorithmType)
{
    return guardText("GetCertList", [&] { return m_manager->GetCertList(strSubjectID, nAlgorithmType); });
}

char* kSealSignPlugin::GetSealList(char* strSubjectID, int nSealType)
{
    return guardText("GetSealList", [&] { return m_manager->GetSealList(strSubjectID, nSealType); });
}

char* kSealSignPlugin::GetSeal(char* strSubjectID, char* esID)
{
    return guardText("GetSeal", [&] { return m_manager->GetSeal(strSubjectID, esID); });
}

char* kSealSignPlugin::SignData(char* strSubjectID, char* esID, char* certSN, char* originalB64,
                                int signType, char* hashOid, char* propertyInfo)
{
    return guardText("SignData", [&] {
        return m_manager->SignData(strSubjectID, esID, certSN, originalB64, signType, hashOid, propertyInfo);
    });
}

char* kSealSignPlugin::VerifySignData(char* signCertB64, int signType, char* originalB64,
                                      char* signValueB64, char* hashOid)
{
    return guardText("VerifySignData", [&] {
        return m_manager->VerifySignData(signCertB64, signType, originalB64, signValueB64, hashOid);
    });
}

char* kSealSignPlugin::CheckCertStatus(char* strSubjectID, char* signCertB64, char* strDate)
{
    return guardText("CheckCertStatus", [&] {
        kRuntime::preparePeerPlugins();
        return m_manager->CheckCertStatus(strSubjectID, signCertB64, strDate);
    });
}

char* kSealSignPlugin::CheckSealStatus(char* strSubjectID, char* esID, char* strDate)
{
    return guardText("CheckSealStatus", [&] { return m_manager->CheckSealStatus(strSubjectID, esID, strDate); });
}

char* kSealSignPlugin::CancelSign(char* strSubjectID, char* strEsID, char* strPIN, char* strParam)
{
    return guardText("CancelSign", [&] { return m_manager->CancelSign(strSubjectID, strEsID, strPIN, strParam); });
}

char* kSealSignPlugin::GetTimeStamp(char* strSubjectID)
{
    return guardText("GetTimeStamp", [&] { return m_manager->GetTimeStamp(strSubjectID); });
}

char* kSealSignPlugin::VerifyPin(char* strSubjectID, char* strPIN)
{
    return guardText("VerifyPin", [&] { return m_manager->VerifyPin(strSubjectID, strPIN); });
}

char* kSealSignPlugin::UpdatePin(char* strSubjectID, char* strOldPin, char* strNewPIN, int nUkey)
{
    return guardText("UpdatePin", [&] { return m_manager->UpdatePin(strSubjectID, strOldPin, strNewPIN, nUkey); });
}

char* kSealSignPlugin::SaveStampLog(char* strSubjectID, char* strEsID, char* strDocId, char* strDocName,
                                    char* strDocType)
{
    return guardText("SaveStampLog", [&] {
        return m_manager->SaveStampLog(strSubjectID, strEsID, strDocId, strDocName, strDocType);
    });
}

char* kSealSignPlugin::ParseSignature(char* pszSign, bool blVertify)
{
    return guardText("ParseSignature", [&] { return m_manager->ParseSignature(pszSign, blVertify); });
}

int kSealSignPlugin::SetCustomField(char* strName, char* strValue)
{
    return guardInt("SetCustomField", [&] { return m_manager->SetCustomField(strName, strValue); });
}

char* kSealSignPlugin::GetCustomField(char* strName)
{
    return guardText("GetCustomField", [&] { return m_manager->GetCustomField(strName); }, g_empty);
}

char* kSealSignPlugin::GetErrorString(ulong nErrorCode)
{
    return guardText("GetErrorString", [&]() -> char* {
        if (nErrorCode == 409)
            return kModuleTexts::lastSealSvrError().data();
        Host* host = kRuntime::host();
        char* text = host ? host->GetErrorString(nErrorCode) : nullptr;
        // A null text would crash a Host that prints the answer.
        return text ? text : g_empty;
    }, g_empty);
}

int kSealSignPlugin::SetLcd(int /*nLcd*/) { return 0; }
int kSealSignPlugin::GetLcd() { return 0; }

int kSealSignPlugin::GetPlatformType()
{
    return guardInt("GetPlatformType", [] { return queryPlatformType(); });
}

char* kSealSignPlugin::GetName() { return g_name; }
char* kSealSignPlugin::GetDesc() { return g_desc; }
char* kSealSignPlugin::GetVersion() { return g_version; }
int kSealSignPlugin::Type() { return 3; }
int kSealSignPlugin::RecycleMemory() { return 0; }
int kSealSignPlugin::GetCapability() { return 0; }

int kSealSignPlugin::TestSealSvr(char* strServerURL)
{
    // The seal-server client looks the peers up when no method has.
    return guardInt("TestSealSvr", [&] {
        return testSealServer(strServerURL ? std::string(strServerURL) : std::string());
    });
}

char* kSealSignPlugin::EncryptData(char* strInDataB64, char* strAlgOid, char* encCertB64, char* strExt)
{
    return guardText("EncryptData", [&] {
        kRuntime::preparePeerPlugins();
        return m_manager->EncryptData(strInDataB64, strAlgOid, encCertB64, strExt);
    });
}

char* kSealSignPlugin::DecryptData(char* digitalEnvelopeB64, char* strPin)
{
    return guardText("DecryptData", [&] {
        kRuntime::preparePeerPlugins();
        return m_manager->DecryptData(digitalEnvelopeB64, strPin);
    });
}

int kSealSignPlugin::EncryptFile(char* strSrcFilePath, char* strDestFilePath, char* strAlgOid,
                                 char* encCertB64, char* strExt)
{
    return guardInt("EncryptFile", [&] {
        kRuntime::preparePeerPlugins();
        return m_manager->EncryptFile(strSrcFilePath, strDestFilePath, strAlgOid, encCertB64, strExt);
    });
}

int kSealSignPlugin::DecryptFile(char* strSrcFilePath, char* strDestFilePath, char* strPin)
{
    return guardInt("DecryptFile", [&] {
        kRuntime::preparePeerPlugins();
        return m_manager->DecryptFile(strSrcFilePath, strDestFilePath, strPin);
    });
}

int kSealSignPlugin::IsOfflineWork() { return kRuntime::offlineWork() ? 1 : 0; }

char* kSealSignPlugin::ParseSeal(char* pSealData, char* strFieldName)
{
    return guardText("ParseSeal", [&] { return m_manager->ParseSeal(pSealData, strFieldName); });
}

char* kSealSignPlugin::ParseCert(char* pCertData, char* strFieldName)
{
    return guardText("ParseCert", [&] { return m_manager->ParseCert(pCertData, strFieldName); });
}

char* kSealSignPlugin::GetSealValidateRemainDays(char* strSubjectID, char* strEsID)
{
    return guardText("GetSealValidateRemainDays",
                     [&] { return m_manager->GetSealValidateRemainDays(strSubjectID, strEsID); });
}

char* kSealSignPlugin::GetSealRenewalUrl()
{
    return guardText("GetSealRenewalUrl", [] {
        static std::string url;
        queryRenewalUrl(url);
        return url.data();
    }, g_empty);
}

int kSealSignPlugin::SetTodayNotTips(int nTips)
{
    return guardInt("SetTodayNotTips", [&] { return setTodayNotTips(nTips); });
}

int kSealSignPlugin::IsTips(int nRemainDays)
{
    return guardInt("IsTips", [&] { return isTips(nRemainDays); });
}

char* kSealSignPlugin::CheckCertStatusV2(char* signCertB64, char* strDate, int nOfflineWork)
{
    return guardText("CheckCertStatusV2", [&] {
        kRuntime::preparePeerPlugins();
        return m_manager->CheckCertStatusV2(signCertB64, strDate, nOfflineWork);
    });
}

char* kSealSignPlugin::GetSubjectListV2(int nType, char* strAccount, int blnocache)
{
    return guardText("GetSubjectListV2", [&] { return m_manager->GetSubjectListV2(nType, strAccount, blnocache); });
}

int kSealSignPlugin::GetLastErrorCode()
{
    return guardInt("GetLastErrorCode", [] { return kRuntime::lastErrorCode(); }, 0);
}

char* kSealSignPlugin::BuildSeal(char* strSubjectID, char* strPIN, int nSealType, char* strImageB64,
                                 char* strImageExt, int nWidth, int nHeight, char* strSealName, int nValidateDay)
{
    return guardText("BuildSeal", [&] {
        return m_manager->BuildSeal(strSubjectID, strPIN, nSealType, strImageB64, strImageExt, nWidth, nHeight,
                                    strSealName, nValidateDay);
    });
}

char* kSealSignPlugin::CheckSealStatusV2(char* SealDataB64, char* strDate, int nOfflineWork)
{
    return guardText("CheckSealStatusV2",
                     [&] { return m_manager->CheckSealStatusV2(SealDataB64, strDate, nOfflineWork); });
}
