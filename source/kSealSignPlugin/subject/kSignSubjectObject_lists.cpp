// The signing subject's certificate and seal lists, loaded by source, and one seal.
#include "kSignSubjectObject.h"

#include "eSeal.h"
#include "kRuntime.h"
#include "kCodes.h"
#include "kTraceLog.h"

int kSignSubjectObject::ReloadCerts()
{
    ReleaseCerts();
    if (m_nCertSource == 2)
        return GetCertsFromSealSvr(m_strSubjectId);
    if (m_nCertSource == 1)
        return GetCertsFromUKey();
    if (m_nCertSource != 0)
        return K_OK;
    m_nCertSource = 1;
    int result = GetCertsFromUKey();
    if (m_certs.empty()) {
        m_nCertSource = 2;
        result = GetCertsFromSealSvr(m_strSubjectId);
    }
    return result;
}

int kSignSubjectObject::LoadSeals()
{
    const int storeType = m_nKeyHandle == -1 ? 1 : 0;
    if (m_nSealSource == 2 || m_nKeyHandle == -1)
        return LoadSealsFromSealSvr(m_strSubjectId, storeType);
    if (m_nSealSource == 1)
        return LoadSealsFromUKeyEx();
    if (m_nSealSource != 0)
        return K_OK;
    int result = LoadSealsFromUKeyEx();
    if (result == K_OK) {
        m_nSealSource = 1;
        return result;
    }
    result = LoadSealsFromSealSvr(m_strSubjectId, storeType);
    if (result == K_OK)
        m_nSealSource = 2;
    return result;
}

int kSignSubjectObject::GetCertList(int keyType, std::vector<kCertRecord*>& out)
{
    K_TRACE_SCOPE(trace, "kSignSubjectObject::GetCertList");
    const int result = ReloadCerts();
    for (const auto& record : m_certs)
        if (keyType == 0 || record->keyType == keyType)
            out.push_back(record.get());
    kRuntime::setLastErrorCode(result);
    return result;
}

int kSignSubjectObject::GetSealList(std::vector<eSeal*>& out, int sealType)
{
    K_TRACE_SCOPE(trace, "kSignSubjectObject::GetSealList");
    const int result = m_seals.empty() ? LoadSeals() : K_OK;
    for (const auto& seal : m_seals)
        if (sealType == 0 || seal->getSealType() == sealType)
            out.push_back(seal.get());
    return result;
}

int kSignSubjectObject::GetSeal(const std::string& esID, eSeal*& out)
{
    K_TRACE_SCOPE(trace, "kSignSubjectObject::GetSeal");
    if (out) {
        K_TRACE_CLOSE(trace, " end pSeal = NULL");
        return K_OUT_NOT_EMPTY;
    }
    eSeal* found = nullptr;
    // The seal built last is not in the list: a key that holds no seal yet must still find it.
    if (m_lastBuiltSeal && m_lastBuiltSeal->getEsID() == esID) {
        found = m_lastBuiltSeal.get();
    } else {
        // Signing asks for a seal straight after listing, before anyone listed the seals.
        if (m_seals.empty())
            (void)LoadSeals();
        if (m_seals.empty())
            return K_NO_KEY;
        for (const auto& seal : m_seals)
            if (seal->getEsID() == esID) {
                found = seal.get();
                break;
            }
    }
    if (found && m_nSealSource == 2) {
        // Without a password the server could only answer that it is wrong.
        if (!m_passwordGiven)
            return K_PASSWORD_NOT_GIVEN;
        // The server decides whether this account may use the seal; a refusal or no answer
        // gives no seal.
        const int authority = CheckSealAuthorityFromSealSvr(m_strSubjectId, found->getSealCode());
        if (authority != K_OK)
            return authority;
    }
    out = found;
    return K_OK;
}
