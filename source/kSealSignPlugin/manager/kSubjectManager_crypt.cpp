// Manager operations of data and file encryption.
#include "kSubjectManager.h"

#include "kSubjectManager_p.h"
#include "kTraceLog.h"

char* kSubjectManager::EncryptData(char* /*strInDataB64*/, char* /*strAlgOid*/, char* /*encCertB64*/,
                                   char* /*strExt*/)
{
    K_TRACE_SCOPE(trace, "kSubjectManager::EncryptData");
    return NotAvailable("EncryptData");
}

char* kSubjectManager::DecryptData(char* /*digitalEnvelopeB64*/, char* /*strPin*/)
{
    K_TRACE_SCOPE(trace, "kSubjectManager::DecryptData");
    return NotAvailable("DecryptData");
}

int kSubjectManager::EncryptFile(char* /*strSrcFilePath*/, char* /*strDestFilePath*/, char* /*strAlgOid*/,
                                 char* /*encCertB64*/, char* /*strExt*/)
{
    K_TRACE_SCOPE(trace, "kSubjectManager::EncryptFileW");
    return kNotAvailable;
}

int kSubjectManager::DecryptFile(char* /*strSrcFilePath*/, char* /*strDestFilePath*/, char* /*strPin*/)
{
    K_TRACE_SCOPE(trace, "kSubjectManager::DecryptFileW");
    return kNotAvailable;
}
