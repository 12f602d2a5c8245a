// The signing subject: creation, loading, lifecycle and AppKey.
#include "kSignSubjectObject.h"

#include "kStatusCodes.h"
#include "eSeal.h"

kSignSubjectObject::kSignSubjectObject(int keyHandle, int sealSource, int certSource)
    : kSubjectObject(keyHandle, sealSource, certSource)
{
}

kSignSubjectObject::~kSignSubjectObject()
{
    setPassword(std::string());
}

void kSignSubjectObject::setPassword(const std::string& password)
{
    // volatile keeps the compiler from dropping stores to memory that is about to be reused.
    volatile char* p = m_strPassword.data();
    for (size_t i = 0; i < m_strPassword.size(); ++i)
        p[i] = 0;
    m_strPassword.clear();
    m_strPassword.shrink_to_fit();
    m_strPassword = password;
}

bool kSignSubjectObject::IsHardUKey() { return m_nKeyHandle != -1; }

int kSignSubjectObject::UnloadSubject()
{
    m_certs.clear();
    m_seals.clear();
    return K_OK;
}

// Not built yet: every stub answers a failure that no caller can take for success.
int kSignSubjectObject::LoadSubject(const std::string&) { return K_NOT_AVAILABLE; }
int kSignSubjectObject::LoadSubjectV2(const std::string&) { return K_NOT_AVAILABLE; }
void kSignSubjectObject::SetAppKey(const std::string&) {}
