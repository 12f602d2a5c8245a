// The signing subject on a USB key: certificates, seals, PINs and raw signing.
#include "kSignSubjectObject.h"

#include <memory>

#include <QByteArray>
#include <QDateTime>

#include "CJsonObject.h"
#include "IUKeyPlugin.h"
#include "IUtilityPlugin.h"
#include "eSeal.h"
#include "eSealGM.h"
#include "eSealGMv2_szca.h"
#include "eSealGeneral.h"
#include "kBase64.h"
#include "kCertificate.h"
#include "kRuntime.h"
#include "kCodes.h"
#include "kTraceLog.h"
#include "kUtilityBuffers.h"

namespace {

const char kIndexFile[] = "kds-seseal-info";
const char kSha256WithRsa[] = "1.2.840.113549.1.1.11";
const char kSha1WithRsa[] = "1.2.840.113549.1.1.5";
// DigestInfo prefixes of RFC 8017, section 9.2, note 1.
const char kSha256Prefix[] = "\x30\x31\x30\x0d\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01\x05\x00\x04\x20";
const char kSha1Prefix[] = "\x30\x21\x30\x09\x06\x05\x2b\x0e\x03\x02\x1a\x05\x00\x04\x14";
// GM/T 0016 ECCSIGNATUREBLOB: r and s, each right-aligned in a 64-byte field.
constexpr int kEccBlobSize = 128;
constexpr int kRawSm2Size = 64;
// Digest algorithms of the key's DigestInit.
constexpr int kDigestSha1 = 2;
constexpr int kDigestSha256 = 4;
// Numbered seal files are read up to the first missing one; a key answering every name would
// otherwise keep the loader going for ever.
constexpr int kMaxNumberedFiles = 4096;

// Gives the key peer's texts back when the scope ends; copy what is kept before that.
class KeyTexts
{
public:
    explicit KeyTexts(IUKeyPlugin* peer) : m_peer(peer) {}
    ~KeyTexts()
    {
        if (m_peer)
            m_peer->RecycleMemory();
    }
    KeyTexts(const KeyTexts&) = delete;
    KeyTexts& operator=(const KeyTexts&) = delete;

private:
    IUKeyPlugin* m_peer;
};

std::string copy(const char* text) { return text ? std::string(text) : std::string(); }

// The file's bytes; false with the Host's code (or 1) when the read failed.
bool readFile(IUKeyPlugin* peer, int key, const char* name, QByteArray& out, int& code)
{
    int len = 0;
    kRuntime::setLastErrorCode(0);
    const unsigned char* p = peer->ReadKeyFile(key, name, &len);
    code = kRuntime::lastErrorCode();
    if (code != 0 || !p || len < 0) {
        if (code == 0)
            code = K_NO_KEY;
        return false;
    }
    out = QByteArray(reinterpret_cast<const char*>(p), len);
    return true;
}

// symDecrypt under the key named by setting (Base64 of 16 bytes); empty when it fails.
QByteArray decrypt(const char* setting, const QByteArray& data)
{
    IUtilityPlugin* utility = kRuntime::utility();
    QByteArray key;
    if (!utility || !kRuntime::settingKey(QString::fromLatin1(setting), key) || data.isEmpty())
        return QByteArray();
    kUtilityBuffers release(utility);
    int len = 0;
    const unsigned char* plain =
        utility->symDecrypt(reinterpret_cast<const unsigned char*>(key.constData()), key.size(),
                            reinterpret_cast<const unsigned char*>(data.constData()), data.size(), &len);
    return plain && len > 0 ? QByteArray(reinterpret_cast<const char*>(plain), len) : QByteArray();
}

// A GM/T seal, else a general seal in JSON; null when neither opens.
std::unique_ptr<eSeal> openSeal(const QByteArray& plain)
{
    if (plain.isEmpty())
        return nullptr;
    std::unique_ptr<eSeal> seal(eSealGM::createSealByData(plain));
    if (seal)
        return seal;
    auto general = std::make_unique<eSealGeneral>();
    if (general->loadJson(plain.toStdString()))
        return general;
    return nullptr;
}

// Closes a container on every path.
class OpenedContainer
{
public:
    OpenedContainer(IUKeyPlugin* peer, int key, const std::string& name)
        : m_peer(peer), m_key(key), m_handle(peer->OpenContainer(key, name.c_str()))
    {
    }
    ~OpenedContainer()
    {
        if (ok())
            m_peer->CloseContainer(m_key, m_handle);
    }
    OpenedContainer(const OpenedContainer&) = delete;
    OpenedContainer& operator=(const OpenedContainer&) = delete;

    // The peer hands out handles >= 1.
    bool ok() const { return m_handle >= 1; }
    IUKeyPlugin::ContainerHandle handle() const { return m_handle; }

private:
    IUKeyPlugin* m_peer;
    int m_key;
    IUKeyPlugin::ContainerHandle m_handle;
};

// The Host's code of a failed key call; never 0, so a failure cannot read as success.
int failureCode()
{
    const int code = kRuntime::lastErrorCode();
    return code != 0 ? code : K_NO_KEY;
}

} // namespace

int kSignSubjectObject::GetUKeySN(std::string& out)
{
    K_TRACE_SCOPE(trace, "kSignSubjectObject::GetUKeySN");
    IUKeyPlugin* peer = kRuntime::ukeyPlugin();
    if (m_nKeyHandle == -1 || !peer) {
        K_TRACE_CLOSE(trace, " end m_nKeyHandle = -1");
        return K_NO_KEY;
    }
    out = copy(peer->GetKeySerialNumber(m_nKeyHandle));
    return K_OK;
}

int kSignSubjectObject::GetCertsFromUKey()
{
    K_TRACE_SCOPE(trace, "kSignSubjectObject::GetCertsFromUKey");
    IUKeyPlugin* peer = kRuntime::ukeyPlugin();
    if (m_nKeyHandle == -1 || !peer) {
        K_TRACE_CLOSE(trace, " end m_nKeyHandle = -1");
        return K_NO_KEY;
    }
    neb::CJsonObject names;
    {
        KeyTexts recycle(peer);
        if (!names.Parse(copy(peer->ListContainers(m_nKeyHandle))) || !names.IsArray())
            return K_NO_KEY;
    }
    for (int i = 0; i < names.ArraySize(); ++i) {
        std::string name;
        if (!names.GetElementString(i, name))
            continue;
        KeyTexts recycle(peer);
        kUtilityBuffers release(kRuntime::utility());
        OpenedContainer container(peer, m_nKeyHandle, name);
        if (!container.ok())
            continue;
        auto record = std::make_unique<kCertRecord>();
        record->signCertB64 = copy(peer->ExportCertificate(m_nKeyHandle, container.handle(), 1));
        if (!Base64DecodeStrict(record->signCertB64, record->signCert))
            record->signCert.clear();
        record->encCertB64 = copy(peer->ExportCertificate(m_nKeyHandle, container.handle(), 0));
        record->keyType = peer->GetContainerKeyType(m_nKeyHandle, container.handle());
        record->containerName = name;
        kCertificate cert;
        // A certificate that does not open is still listed, with its fields empty.
        if (!record->signCert.isEmpty() && cert.open(record->signCert))
            record->setCertificateFields(cert);
        m_certs.push_back(std::move(record));
    }
    return K_OK;
}

int kSignSubjectObject::LoadSealsFromUKeyEx()
{
    K_TRACE_SCOPE(trace, "kSignSubjectObject::LoadSealsFromUKeyEx");
    IUKeyPlugin* peer = kRuntime::ukeyPlugin();
    if (m_nKeyHandle == -1 || !peer) {
        K_TRACE_CLOSE(trace, " end m_nKeyHandle = -1");
        kRuntime::setLastErrorCode(K_NO_KEY_PIN);
        return K_NO_KEY_PIN;
    }
    neb::CJsonObject names;
    {
        KeyTexts recycle(peer);
        if (!names.Parse(copy(peer->ListKeyFiles(m_nKeyHandle))) || !names.IsArray())
            return K_FALSE;
    }
    for (int i = 0; i < names.ArraySize(); ++i) {
        std::string name;
        if (!names.GetElementString(i, name))
            continue;
        if (name == kIndexFile)
            return LoadSealsFromDefUKey();
        if (name == "gdca")
            return LoadSealsFromGDCAUKey();
        if (name == "szca_rsa")
            return LoadSealsFromSZCAUKey();
    }
    return K_NO_SEAL_LAYOUT;
}

int kSignSubjectObject::LoadSealsFromDefUKey()
{
    K_TRACE_SCOPE(trace, "kSignSubjectObject::LoadSealsFromDefUKey");
    IUKeyPlugin* peer = kRuntime::ukeyPlugin();
    if (m_nKeyHandle == -1 || !peer) {
        K_TRACE_CLOSE(trace, " end m_nKeyHandle = -1");
        return K_NO_KEY;
    }
    KeyTexts recycle(peer);
    m_strSubjectId = copy(peer->GetKeySerialNumber(m_nKeyHandle));
    QByteArray sealed;
    int code = K_OK;
    if (!readFile(peer, m_nKeyHandle, kIndexFile, sealed, code))
        return code;
    if (sealed.isEmpty())
        return K_SEAL_INDEX_EMPTY;
    neb::CJsonObject index;
    if (!index.Parse(decrypt("UKeyIndexKey", sealed).toStdString()))
        return K_FALSE;
    if (!index.IsArray())
        return K_OK;
    for (int i = 0; i < index.ArraySize(); ++i) {
        const neb::CJsonObject& entry = index.Element(i);
        const std::string fileName = entry.ValueText("fileName");
        const std::string esid = entry.ValueText("esid");
        QByteArray file;
        int fileCode = K_OK;
        // An entry whose file is gone or unreadable is skipped; the others still load.
        if (fileName.empty() || !readFile(peer, m_nKeyHandle, fileName.c_str(), file, fileCode))
            continue;
        std::unique_ptr<eSeal> seal = openSeal(decrypt("UKeySealKey", file));
        if (!seal)
            continue;
        seal->setSealSource(ESEAL_SOURCE_UKEY);
        seal->setSubjectName(m_strName);
        seal->setSubjectId(m_strSubjectId);
        seal->setSealCode(esid);
        m_seals.push_back(std::move(seal));
    }
    kRuntime::setLastErrorCode(0);
    return K_OK;
}

int kSignSubjectObject::loadNumberedSeals(bool der, kTraceScope& trace)
{
    IUKeyPlugin* peer = kRuntime::ukeyPlugin();
    if (m_nKeyHandle == -1 || !peer) {
        K_TRACE_CLOSE(trace, " end m_nKeyHandle = -1");
        return K_NO_KEY;
    }
    KeyTexts recycle(peer);
    m_strSubjectId = copy(peer->GetKeySerialNumber(m_nKeyHandle));
    for (int n = 1; n <= kMaxNumberedFiles; ++n) {
        QByteArray bytes;
        int code = K_OK;
        if (!readFile(peer, m_nKeyHandle, std::to_string(n).c_str(), bytes, code) || bytes.isEmpty())
            break;
        std::unique_ptr<eSeal> seal;
        if (der) {
            auto szca = std::make_unique<eSealGMv2_szca>();
            // The SZCA reader accepts any DER it can walk; a file that yields no identifier and
            // no validity is no seal, and listing it would offer an empty one.
            if (szca->load(bytes) && !szca->getEsID().empty() && szca->getValidEnd().isValid())
                seal = std::move(szca);
        } else {
            QByteArray decoded;
            if (Base64DecodeStrict(bytes.toStdString(), decoded) && !decoded.isEmpty())
                seal.reset(eSealGM::createSealByData(decoded));
        }
        if (!seal)
            continue;
        seal->setSealSource(ESEAL_SOURCE_UKEY);
        seal->setSubjectName(m_strName);
        seal->setSubjectId(m_strSubjectId);
        m_seals.push_back(std::move(seal));
    }
    // The end of the numbered files is a missing file, not a failure.
    kRuntime::setLastErrorCode(0);
    return K_OK;
}

int kSignSubjectObject::LoadSealsFromGDCAUKey()
{
    K_TRACE_SCOPE(trace, "kSignSubjectObject::LoadSealsFromGDCAUKey");
    return loadNumberedSeals(false, trace);
}

int kSignSubjectObject::LoadSealsFromSZCAUKey()
{
    K_TRACE_SCOPE(trace, "kSignSubjectObject::LoadSealsFromSZCAUKey");
    kRuntime::setLastErrorCode(0);
    return loadNumberedSeals(true, trace);
}

int kSignSubjectObject::VerifyPinFromUKey(const std::string& pin)
{
    K_TRACE_SCOPE(trace, "kSignSubjectObject::VerifyPinFromUKey");
    IUKeyPlugin* peer = kRuntime::ukeyPlugin();
    if (m_nKeyHandle == -1 || !peer) {
        K_TRACE_CLOSE(trace, " end m_nKeyHandle = -1");
        kRuntime::setLastErrorCode(K_NO_KEY_PIN);
        return K_NO_KEY_PIN;
    }
    if ((peer->VerifyKeyPin(m_nKeyHandle, pin.c_str(), 0) & 0xFF) == 1)
        return K_OK;
    return failureCode();
}

int kSignSubjectObject::UpdatePwdFromUKey(const std::string& oldPin, const std::string& newPin)
{
    K_TRACE_SCOPE(trace, "kSignSubjectObject::UpdatePwdFromUKey");
    IUKeyPlugin* peer = kRuntime::ukeyPlugin();
    if (m_nKeyHandle == -1 || !peer) {
        K_TRACE_CLOSE(trace, " end m_nKeyHandle = -1");
        kRuntime::setLastErrorCode(K_NO_KEY_PIN);
        return K_NO_KEY_PIN;
    }
    if ((peer->ChangeKeyPin(m_nKeyHandle, 0, oldPin.c_str(), newPin.c_str()) & 0xFF) == 1)
        return K_OK;
    return failureCode();
}

int kSignSubjectObject::VerifyPin(const std::string& pin)
{
    K_TRACE_SCOPE(trace, "kSignSubjectObject::VerifyPin");
    const int result = IsHardUKey() ? VerifyPinFromUKey(pin) : VerifyPinFromSealSvr(m_strSubjectId, pin);
    // Kept whatever the answer: a later remote request tells the user again.
    setPassword(pin);
    return result;
}

int kSignSubjectObject::UpdatePin(const std::string& oldPin, const std::string& newPin)
{
    K_TRACE_SCOPE(trace, "kSignSubjectObject::UpdatePin");
    const int result = IsHardUKey() ? UpdatePwdFromUKey(oldPin, newPin)
                                    : UpdatePwdFromSealSvr(m_strSubjectId, oldPin, newPin);
    if (result == K_OK)
        setPassword(newPin);
    return result;
}

int kSignSubjectObject::SignRawDataFromUKey(eSeal* /*seal*/, const std::string& data, int signType,
                                            const std::string& hashOid, const std::string& containerName,
                                            const std::string& certB64, kSignResult*& out)
{
    K_TRACE_SCOPE(trace, "kSignSubjectObject::SignRawDataFromUKey");
    if (out) {
        K_TRACE_CLOSE(trace, " end K_FALSE");
        return K_OUT_NOT_EMPTY;
    }
    IUKeyPlugin* peer = kRuntime::ukeyPlugin();
    if (m_nKeyHandle == -1 || !peer) {
        K_TRACE_CLOSE(trace, " end m_nKeyHandle = -1");
        return K_NO_KEY;
    }
    kUtilityBuffers release(kRuntime::utility());
    KeyTexts recycle(peer);
    kRuntime::setLastErrorCode(0);
    OpenedContainer container(peer, m_nKeyHandle, containerName);
    if (!container.ok())
        return failureCode();
    auto record = std::make_unique<kSignResult>();
    record->kind = 1;
    record->certificate = certB64.empty() ? copy(peer->ExportCertificate(m_nKeyHandle, container.handle(), 1))
                                          : certB64;
    const int keyType = peer->GetContainerKeyType(m_nKeyHandle, container.handle());
    if (keyType == 2) {
        const std::string answer = signType == 0 ? copy(peer->Sm2Sign(m_nKeyHandle, container.handle(), data.c_str()))
                                                 : copy(peer->Sm2SignEx(m_nKeyHandle, container.handle(), data.c_str(), 1));
        QByteArray blob;
        if (answer.empty() || !Base64DecodeStrict(answer, blob))
            return failureCode();
        // The blob must be as long as its form, or the halves would be read past its end.
        QByteArray rs;
        if (signType == 0 && blob.size() == kEccBlobSize)
            rs = blob.mid(32, 32) + blob.mid(96, 32);
        else if (signType != 0 && blob.size() >= kRawSm2Size)
            rs = blob.left(32) + blob.right(32);
        else
            return K_FALSE;
        record->signature = rs.toBase64().toStdString();
    } else if (keyType == 1) {
        QByteArray hash;
        if (signType != 0 && (hashOid == kSha256WithRsa || hashOid == kSha1WithRsa)) {
            const long context =
                peer->DigestInit(m_nKeyHandle, hashOid == kSha256WithRsa ? kDigestSha256 : kDigestSha1, 0, "");
            if (context < 1 || !Base64DecodeStrict(copy(peer->Digest(m_nKeyHandle, context, data.c_str())), hash))
                return failureCode();
        } else if (!Base64DecodeStrict(data, hash)) {
            return K_FALSE;
        }
        QByteArray digestInfo;
        if (hashOid == kSha256WithRsa)
            digestInfo = QByteArray(kSha256Prefix, sizeof kSha256Prefix - 1);
        else if (hashOid == kSha1WithRsa)
            digestInfo = QByteArray(kSha1Prefix, sizeof kSha1Prefix - 1);
        digestInfo += hash;
        record->signature = copy(peer->RsaSignDigestInfo(m_nKeyHandle, container.handle(),
                                                         digestInfo.toBase64().constData()));
        if (record->signature.empty())
            return failureCode();
    } else {
        // A container without a known key pair signs nothing; saying 0 would hand out no result.
        return failureCode();
    }
    out = record.release();
    return K_OK;
}
