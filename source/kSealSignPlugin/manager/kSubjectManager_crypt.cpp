// Manager operations of data and file encryption.
#include "kSubjectManager.h"

#include <cstdlib>
#include <memory>
#include <string>

#include "CJsonObject.h"
#include "IUtilityPlugin.h"
#include "kRuntime.h"
#include "kSubjectManager_p.h"
#include "kSubjectObject.h"
#include "kTraceLog.h"
#include "kUtilityBuffers.h"

namespace {

struct FreeDeleter
{
    void operator()(unsigned char* p) const { std::free(p); }
};

std::string text(const char* p) { return p ? std::string(p) : std::string(); }

} // namespace

// The envelope (or plaintext) in Base64 as RETTEXT, or FAILED with the Host's last error code.
char* kSubjectManager::AnswerBytes(unsigned char* bytes, int len, const char* failedPiece)
{
    std::unique_ptr<unsigned char, FreeDeleter> owned(bytes);
    IUtilityPlugin* util = kRuntime::utility();
    if (owned && len == 0)
        return SetResult(kAnswer::retText(std::string()));
    if (owned && util) {
        kUtilityBuffers release(util);
        const char* b64 = util->base64Encode(owned.get(), len);
        if (b64)
            return SetResult(kAnswer::retText(neb::CJsonObject::Escape(b64)));
    }
    // The Host's last error code; without a Host the subject's own, never a 0 that reads as
    // success.
    const int code = kRuntime::host() ? kRuntime::lastErrorCode() : kSubjectObject::lastCryptCode();
    return SetResult(kAnswer::failed(code, failedPiece));
}

char* kSubjectManager::EncryptData(char* strInDataB64, char* strAlgOid, char* encCertB64, char* strExt)
{
    K_TRACE_SCOPE(trace, "kSubjectManager::EncryptData");
    int len = 0;
    unsigned char* envelope =
        kSubjectObject::EncryptData(text(strInDataB64), text(strAlgOid), text(encCertB64), text(strExt), &len);
    return AnswerBytes(envelope, len, ",\"msg\":\"EncryptData failed.\"}");
}

char* kSubjectManager::DecryptData(char* digitalEnvelopeB64, char* strPin)
{
    K_TRACE_SCOPE(trace, "kSubjectManager::DecryptData");
    int len = 0;
    unsigned char* plain = kSubjectObject::DecryptData(text(digitalEnvelopeB64), text(strPin), &len);
    return AnswerBytes(plain, len, ",\"msg\":\"DecryptData failed\"}");
}

int kSubjectManager::EncryptFile(char* strSrcFilePath, char* strDestFilePath, char* strAlgOid, char* encCertB64,
                                 char* strExt)
{
    K_TRACE_SCOPE(trace, "kSubjectManager::EncryptFileW");
    return kSubjectObject::EncryptFileW(text(strSrcFilePath), text(strDestFilePath), text(strAlgOid),
                                        text(encCertB64), text(strExt));
}

int kSubjectManager::DecryptFile(char* strSrcFilePath, char* strDestFilePath, char* strPin)
{
    K_TRACE_SCOPE(trace, "kSubjectManager::DecryptFileW");
    return kSubjectObject::DecryptFileW(text(strSrcFilePath), text(strDestFilePath), text(strPin));
}
