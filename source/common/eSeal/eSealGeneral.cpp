// General seal read from the seal server's JSON description.
#include "eSealGeneral.h"

#include <cstdlib>
#include <memory>

#include "CJsonObject.h"
#include "eSealDer_p.h"
#include "kBase64.h"
#include "kLogging.h"

namespace {

struct FreeDeleter
{
    void operator()(void* p) const { std::free(p); }
};

std::string base64Of(const std::string& bytes)
{
    std::unique_ptr<char, FreeDeleter> text(
        Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
    return text ? std::string(text.get()) : std::string();
}

// Empty when the text is not Base64.
bool fromBase64(const std::string& text, QByteArray* out)
{
    std::size_t len = 0;
    std::unique_ptr<unsigned char, FreeDeleter> bytes(Base64Decode(text.c_str(), &len));
    if (!bytes)
        return false;
    *out = QByteArray(reinterpret_cast<const char*>(bytes.get()), static_cast<int>(len));
    return true;
}

QDateTime fromText(const std::string& text)
{
    return QDateTime::fromString(QString::fromStdString(text), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

int sealTypeOf(const std::string& text)
{
    if (text == "01")
        return 1;
    if (text == "02")
        return 2;
    if (text == "03")
        return 3;
    if (text == "04")
        return 4;
    return 0;
}

} // namespace

eSealGeneral::eSealGeneral() = default;
eSealGeneral::~eSealGeneral() = default;

bool eSealGeneral::loadJson(const std::string& json)
{
    neb::CJsonObject object;
    if (!object.Parse(json)) {
        qCDebug(lcSeal) << "general seal: not JSON";
        return false;
    }
    storeSealData(QByteArray::fromStdString(json), base64Of(json));
    // The optional keys may be absent this time; nothing of an earlier object stays.
    m_listCert.clear();
    m_strSealDesc.clear();

    // Keys in this order; a missing one ends the reading, keeping what was read before it.
    const auto need = [&](const char* key, std::string* value) {
        if (!object.HasKey(key)) {
            qCDebug(lcSeal) << "general seal: missing" << key;
            return false;
        }
        *value = object.ValueText(key);
        return true;
    };
    std::string value;
    if (!need("sealCode", &value))
        return false;
    m_strEsID = value;
    if (!need("sealName", &value))
        return false;
    m_strSealName = value;
    if (!need("sealType", &value))
        return false;
    m_nSealType = sealTypeOf(value);
    if (!need("width", &value))
        return false;
    m_nImageWidth = std::atoi(value.c_str());
    if (!need("height", &value))
        return false;
    m_nImageHeight = std::atoi(value.c_str());
    if (!need("sealFormat", &value))
        return false;
    m_strImageType = value;
    m_nSealDataType = ESEAL_DATA_GENERAL;
    if (!need("sealData", &value))
        return false;
    QByteArray picture;
    fromBase64(value, &picture);
    storeImageData(picture, value);
    if (!need("createDate", &value))
        return false;
    m_dtCreateDate = fromText(value);
    if (!need("validStart", &value))
        return false;
    m_dtValidStart = fromText(value);
    if (!need("validEnd", &value))
        return false;
    m_dtValidEnd = fromText(value);

    if (object.HasKey("sealDesc"))
        m_strSealDesc = object.ValueText("sealDesc");
    if (object.HasKey("cert")) {
        QByteArray cert;
        if (fromBase64(object.ValueText("cert"), &cert) && !cert.isEmpty())
            m_listCert << cert;
    }
    return true;
}

std::string eSealGeneral::getSealName() const { return m_strSealName; }
QList<QByteArray> eSealGeneral::getCertList() const { return m_listCert; }
QDateTime eSealGeneral::getCreateDate() const { return m_dtCreateDate; }
QDateTime eSealGeneral::getValidStart() const { return m_dtValidStart; }
QDateTime eSealGeneral::getValidEnd() const { return m_dtValidEnd; }
std::string eSealGeneral::getEsID() const { return m_strEsID; }
int eSealGeneral::getSealType() const { return m_nSealType; }

int eSealGeneral::verify()
{
    qCDebug(lcSeal) << "ESealGeneral::verifySealByValidDate ";
    if (!verifySealByValidDate()) {
        qCDebug(lcSeal) << "[ESealGeneral::verify] call verifySealByValidDate fail...";
        return ESEAL_ERR_VALIDITY;
    }
    qCDebug(lcSeal) << "ESealGeneral::verifySealByValidDate success ";
    return ESEAL_VERIFY_OK;
}

bool eSealGeneral::verifySealByValidDate()
{
    return eSealDer::validAt(m_context.nowUtc(), m_dtValidStart, m_dtValidEnd,
                             "ESealGeneral::verifySealByValidDate");
}
