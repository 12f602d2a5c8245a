// The three parse operations of the facade: signatures, seals and certificates to JSON.
#include "kSubjectManager.h"

#include "kTraceLog.h"

char* kSubjectManager::ParseSignature(char* /*pszSign*/, bool /*blVertify*/)
{
    K_TRACE("kSubjectManager::ParseSignature", " Start");
    char* result = NotAvailable("ParseSignature");
    K_TRACE("kSubjectManager::ParseSignature", " End");
    return result;
}

char* kSubjectManager::ParseSeal(char* /*pSealData*/, char* /*strFieldName*/)
{
    return NotAvailable("ParseSeal");
}

char* kSubjectManager::ParseCert(char* /*pCertData*/, char* /*strFieldName*/)
{
    return NotAvailable("ParseCert");
}
