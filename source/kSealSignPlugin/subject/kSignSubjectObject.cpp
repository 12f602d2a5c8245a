// The signing subject: creation, loading, lifecycle and AppKey.
#include "kSignSubjectObject.h"

#include <QByteArray>

#include "CJsonObject.h"
#include "eSeal.h"
#include "kBase64.h"
#include "kModuleTexts.h"
#include "kRuntime.h"
#include "kCodes.h"
#include "kSettings.h"
#include "kTraceLog.h"

kSignSubjectObject::kSignSubjectObject(int keyHandle, int sealSource, int certSource)
    : kSubjectObject(keyHandle, sealSource, certSource)
{
    K_TRACE_SCOPE(trace, "kSignSubjectObject::kSignSubjectObject");
    // Starts as the UserAccount setting; loading replaces it with the key or with an account the
    // server confirms.
    m_strSubjectId = kSettings::current().text("UserAccount");
    // The AppKey custom field is the module-wide AppKey already (the facade stores both at
    // once), so there is nothing to copy. The transport key comes from its setting, whose
    // default is the key every deployed server knows.
    kRuntime::preparePeerPlugins();
}

kSignSubjectObject::~kSignSubjectObject()
{
    setPassword(std::string());
}

void kSignSubjectObject::setPassword(const std::string& password)
{
    // volatile keeps the compiler from dropping stores to memory that is about to be reused.
    volatile char* p = m_strPassword.data();
    // The old characters are zeroed before clear and shrink_to_fit free the buffer. An empty
    // password still sets m_passwordGiven.
    for (size_t i = 0; i < m_strPassword.size(); ++i)
        p[i] = 0;
    m_strPassword.clear();
    m_strPassword.shrink_to_fit();
    m_strPassword = password;
    m_passwordGiven = true;
}

bool kSignSubjectObject::IsHardUKey() { return m_nKeyHandle != -1; }

int kSignSubjectObject::UnloadSubject()
{
    K_TRACE_SCOPE(trace, "kSignSubjectObject::UnloadSubject");
    ReleaseCerts();
    m_seals.clear();
    return K_OK;
}

void kSignSubjectObject::ReleaseCerts() { m_certs.clear(); }

void kSignSubjectObject::fillOfflineDefaults()
{
    m_strName = m_strSubjectId;
    m_strOrgName = m_strName;
    m_strCreateDate.clear();
    m_strValidDate.clear();
    m_strStatus = "1";
}

// Tries each certificate in m_certs order, and the first account the server confirms for serial
// becomes the subject id. No certificates gives K_NO_KEY; otherwise the last certificate's code is
// returned.
int kSignSubjectObject::sureAccountByCerts(const std::string& serial)
{
    int code = K_NO_KEY;
    for (const auto& record : m_certs) {
        std::string account;
        code = SureUKeyIdFromSealSvr(account, serial, record->signCertB64);
        if (code == K_OK) {
            m_strSubjectId = account;
            return K_OK;
        }
    }
    return code;
}

// Seal source 1: a failed certificate read or offline work keeps key as the id. Offline work fills
// defaults; online, askUser is set so that load fetches user information.
int kSignSubjectObject::loadUKeySealSubject(const std::string& key, bool v2, bool& askUser)
{
    askUser = false;
    // Only V2 sets the id up front, so online with an empty certificate list the first form keeps
    // the UserAccount setting.
    if (v2)
        m_strSubjectId = key;
    ReleaseCerts();
    if (GetCertsFromUKey() != K_OK) {
        m_strSubjectId = key;
    } else if (kRuntime::offlineWork()) {
        m_strSubjectId = key;
    } else if (!m_certs.empty()) {
        const int code = sureAccountByCerts(key);
        if (code != K_OK)
            return code;
    }
    if (kRuntime::offlineWork()) {
        fillOfflineDefaults();
        return K_OK;
    }
    askUser = true;
    return K_OK;
}

int kSignSubjectObject::loadServerSealSubject(const std::string& key, bool v2, bool& askUser, kTraceScope& trace)
{
    askUser = false;
    if (m_nKeyHandle == -1) {
        m_strSubjectId = key;
        askUser = true;
        return K_OK;
    }
    K_TRACE_LINE(trace, " m_nKeyHandle != -1");
    if (v2)
        m_strSubjectId = key;
    ReleaseCerts();
    const int certs = GetCertsFromUKey();
    // The first form judges the read itself; the second only whether certificates came.
    int code = (!v2 && certs != K_OK) || m_certs.empty() ? K_NO_KEY : sureAccountByCerts(key);
    // When no account is found, source 0 switches to 1 and continues with key as the id, while
    // source 2 fails. E.g. first form, read fails, source 0: K_OK and m_nSealSource 1.
    if (code == K_NO_KEY) {
        if (m_nSealSource != 0)
            return K_NO_KEY;
        m_nSealSource = 1;
        m_strSubjectId = key;
        code = K_OK;
    }
    if (code != K_OK)
        return code;
    askUser = true;
    return K_OK;
}

int kSignSubjectObject::load(const std::string& key, bool v2, kTraceScope& trace)
{
    int code = K_OK;
    bool askUser = false;
    // Any other seal source loads nothing and returns K_OK.
    if (m_nSealSource == 1) {
        code = loadUKeySealSubject(key, v2, askUser);
    } else if (m_nSealSource == 2 || m_nSealSource == 0) {
        K_TRACE_LINE(trace, " kSealSource");
        code = loadServerSealSubject(key, v2, askUser, trace);
    }
    // The first form returns the user-information result and V2 the load result; either one
    // becomes the Host's last error code.
    if (askUser) {
        const int userInfo = GetUserInfoFromSealSvr();
        if (!v2)
            code = userInfo;
    }
    kRuntime::setLastErrorCode(code);
    return code;
}

int kSignSubjectObject::LoadSubject(const std::string& key)
{
    K_TRACE_SCOPE(trace, "kSignSubjectObject::LoadSubject");
    return load(key, false, trace);
}

int kSignSubjectObject::LoadSubjectV2(const std::string& key)
{
    K_TRACE_SCOPE(trace, "kSignSubjectObject::LoadSubjectV2");
    return load(key, true, trace);
}

// Sets the module AppKey, then keeps every AppKey seen in the setting as a Base64-encoded JSON
// array, appending this one only if no element equals it.
void kSignSubjectObject::SetAppKey(const std::string& appKey)
{
    kModuleTexts::appKey() = appKey;
    const std::string stored = kSettings::current().stored("AppKey");
    QByteArray decoded;
    neb::CJsonObject list;
    if (!stored.empty() && Base64DecodeStrict(stored, decoded) && list.Parse(decoded.toStdString())
        && list.IsArray()) {
        for (int i = 0; i < list.ArraySize(); ++i)
            if (list.ElementText(i) == appKey)
                return;
    } else {
        // An unreadable stored value is discarded, so the setting then holds just this key.
        list = neb::CJsonObject();
    }
    // A failed append stores nothing, and the result of the store is ignored.
    if (!list.AppendString(appKey))
        return;
    const std::string printed = list.ToString();
    (void)kSettings::store("AppKey", QByteArray::fromStdString(printed).toBase64().toStdString());
}
