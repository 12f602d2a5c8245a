// Manager operations of signing, status checks and seal building.
#include "kSubjectManager.h"

#include "kSubjectManager_p.h"
#include "kTraceLog.h"

char* kSubjectManager::SignData(char* /*strSubjectID*/, char* /*esID*/, char* /*certSN*/,
                                char* /*originalB64*/, int /*signType*/, char* /*hashOid*/,
                                char* /*propertyInfo*/)
{
    K_TRACE_SCOPE(trace, "kSubjectManager::SignData");
    return NotAvailable("SignData");
}

char* kSubjectManager::VerifySignData(char* /*signCertB64*/, int /*signType*/, char* /*originalB64*/,
                                      char* /*signValueB64*/, char* /*hashOid*/)
{
    K_TRACE_SCOPE(trace, "kSubjectManager::VerifySignData");
    return SetResult("{\"code\":1,\"msg\":\"unsupport.\"}");
}

char* kSubjectManager::CheckCertStatus(char* /*strSubjectID*/, char* /*signCertB64*/, char* /*strDate*/)
{
    K_TRACE_SCOPE(trace, "kSubjectManager::CheckCertStatus");
    return NotAvailable("CheckCertStatus");
}

char* kSubjectManager::CheckCertStatusV2(char* /*signCertB64*/, char* /*strDate*/, int /*nOfflineWork*/)
{
    K_TRACE_SCOPE(trace, "kSubjectManager::CheckCertStatusV2");
    return NotAvailable("CheckCertStatusV2");
}

char* kSubjectManager::CheckSealStatus(char* /*strSubjectID*/, char* /*esID*/, char* /*strDate*/)
{
    K_TRACE_SCOPE(trace, "kSubjectManager::CheckSealStatus");
    return NotAvailable("CheckSealStatus");
}

char* kSubjectManager::CheckSealStatusV2(char* /*SealDataB64*/, char* /*strDate*/, int /*nOfflineWork*/)
{
    K_TRACE_SCOPE(trace, "kSubjectManager::CheckSealStatusV2");
    return NotAvailable("CheckSealStatusV2");
}

char* kSubjectManager::CancelSign(char* /*strSubjectID*/, char* /*strEsID*/, char* /*strPIN*/,
                                  char* /*strParam*/)
{
    K_TRACE_SCOPE(trace, "kSubjectManager::CancelSign");
    return NotAvailable("CancelSign");
}

char* kSubjectManager::GetTimeStamp(char* /*strSubjectID*/)
{
    K_TRACE_SCOPE(trace, "kSubjectManager::GetTimeStamp");
    return NotAvailable("GetTimeStamp");
}

char* kSubjectManager::BuildSeal(char* /*strSubjectID*/, char* /*strPIN*/, int /*nSealType*/,
                                 char* /*strImageB64*/, char* /*strImageExt*/, int /*nWidth*/,
                                 int /*nHeight*/, char* /*strSealName*/, int /*nValidateDay*/)
{
    K_TRACE_SCOPE(trace, "kSubjectManager::BuildSeal");
    return NotAvailable("BuildSeal");
}
