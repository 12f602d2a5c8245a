// Manager operations on a registered subject: key kind, certificates, seals, PINs, stamp log
// and remaining days.
#include "kSubjectManager.h"

#include "kSubjectManager_p.h"
#include "kTraceLog.h"

char* kSubjectManager::IsHardUKey(char* /*strSubjectID*/)
{
    K_TRACE_SCOPE(trace, "kSubjectManager::IsHardUKey");
    return NotAvailable("IsHardUKey");
}

char* kSubjectManager::GetCertList(char* /*strSubjectID*/, int /*nAlgorithmType*/)
{
    K_TRACE_SCOPE(trace, "kSubjectManager::GetCertList");
    return NotAvailable("GetCertList");
}

char* kSubjectManager::GetSealList(char* /*strSubjectID*/, int /*nSealType*/)
{
    K_TRACE_SCOPE(trace, "kSubjectManager::GetSealList");
    return NotAvailable("GetSealList");
}

char* kSubjectManager::GetSeal(char* /*strSubjectID*/, char* /*esID*/)
{
    K_TRACE_SCOPE(trace, "kSubjectManager::GetSeal");
    return NotAvailable("GetSeal");
}

char* kSubjectManager::VerifyPin(char* /*strSubjectID*/, char* /*strPIN*/)
{
    K_TRACE_SCOPE(trace, "kSubjectManager::VerifyPin");
    return NotAvailable("VerifyPin");
}

char* kSubjectManager::UpdatePin(char* /*strSubjectID*/, char* /*strOldPin*/, char* /*strNewPIN*/,
                                 int /*nUkey*/)
{
    K_TRACE_SCOPE(trace, "kSubjectManager::UpdatePin");
    return NotAvailable("UpdatePin");
}

char* kSubjectManager::SaveStampLog(char* /*strSubjectID*/, char* /*strEsID*/, char* /*strDocId*/,
                                    char* /*strDocName*/, char* /*strDocType*/)
{
    K_TRACE_SCOPE(trace, "kSubjectManager::SaveStampLog");
    return NotAvailable("SaveStampLog");
}

char* kSubjectManager::GetSealValidateRemainDays(char* /*strSubjectID*/, char* /*strEsID*/)
{
    K_TRACE_SCOPE(trace, "kSubjectManager::GetSealValidateRemainDays");
    return NotAvailable("GetSealValidateRemainDays");
}
