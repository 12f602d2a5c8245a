// The offline commands of the reference seal server: init, bind, export-ca and make-seal.
#include "kSealServerAdmin.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDateTime>
#include <QFile>
#include <QString>

#include "CJsonObject.h"
#include "SealBuildInfo.h"
#include "eSealGMv4.h"
#include "kBase64.h"
#include "kCaKeyVault.h"
#include "kClock.h"
#include "kPasswordVault.h"
#include "kSealServerStore.h"
#include "kServerCrypto.h"

namespace {

const char kCaName[] = "kSeal Demo CA";
const char kCaOrganisation[] = "kSeal reference seal server";
const char kDemoOrganisation[] = "Demo Organisation";
const char kPlatform[] = "2";
const char kRenewalUrl[] = "http://localhost/seal/renewal";
const char kSm2WithSm3[] = "1.2.156.10197.1.501";
constexpr int kCaYears = 10;
constexpr int kAccountYears = 2;
// The account name is the certificate's CN: at most 64 characters (RFC 5280 ub-common-name).
constexpr int kMaxNameBytes = 64;
constexpr int kMaxPasswordBytes = 1024;
// The seals' picture: a 1 x 1 PNG, shown 40 x 40 mm.
const char kPictureB64[] = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGM4w8AAAAJoAM0l4pxuAAAAAElFTkSuQmCC";
constexpr int kPictureMillimetres = 40;

QString localText(const QDateTime& t) { return t.toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")); }
std::string generalizedTime(const QDateTime& t)
{
    return t.toUTC().toString(QStringLiteral("yyyyMMddhhmmss")).toStdString() + "Z";
}

std::string randomHex(int bytes)
{
    return kServerCrypto::randomBytes(bytes).toHex().toUpper().toStdString();
}

bool usableName(const std::string& name)
{
    if (name.empty() || name.size() > static_cast<size_t>(kMaxNameBytes))
        return false;
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return false;
    return true;
}

// The CA's key from its sealed form (the certificate must be there already).
bool openCaKey(kSealServerStore& store, const std::string& path, const kSecureBytes& caSealKey,
               kOssl<EVP_PKEY>& caKey, std::string& error)
{
    QByteArray keyDer;
    if (!kCaKeyVault::load(store, path, caSealKey, keyDer, error))
        return false;
    caKey = kServerCrypto::privateKeyFromDer(keyDer);
    keyDer.fill('\0');
    if (!caKey)
        error = "the CA key does not read";
    return caKey != nullptr;
}

// The demo CA, the platform information and the renewal address, once; the CA's key is kept
// sealed under caSealKey.
bool ensureCa(kSealServerStore& store, const kSecureBytes& caSealKey, QByteArray& caCert, kOssl<EVP_PKEY>& caKey,
              bool& created, std::string& error)
{
    created = false;
    if (store.meta("caCert", caCert))
        return openCaKey(store, std::string(), caSealKey, caKey, error);
    caKey = kServerCrypto::generateSm2Key();
    if (!caKey)
        return false;
    caCert = kServerCrypto::makeCaCert(caKey.get(), kCaName, kCaOrganisation, kCaYears);
    QByteArray keyDer = kServerCrypto::privateKeyDer(caKey.get());
    created = true;
    const bool stored = !caCert.isEmpty() && !keyDer.isEmpty() && store.setMeta("caCert", caCert)
                        && kCaKeyVault::store(store, caSealKey, caCert, keyDer) && store.setMeta("platform", kPlatform)
                        && store.setMeta("renewalUrl", kRenewalUrl);
    keyDer.fill('\0');
    return stored;
}

// A version-4 seal owned by the account's certificate, made and signed by the CA under userId.
bool gmSeal(const std::string& account, const std::string& name, const QByteArray& accountCert,
            const QByteArray& caCert, EVP_PKEY* caKey, const QByteArray& userId, kSealServerStore::Seal& out)
{
    const QDateTime now = kClock::nowUtc();
    SealBuildInfo info;
    info.esID = "ES" + randomHex(8);
    info.sealType = 1;
    info.sealName = name;
    info.certs = {accountCert};
    info.createDate = generalizedTime(now);
    info.validStart = generalizedTime(now.addDays(-1));
    info.validEnd = generalizedTime(now.addYears(kAccountYears));
    info.imageType = "png";
    if (!Base64DecodeStrict(kPictureB64, info.imageData))
        return false;
    info.imageWidth = kPictureMillimetres;
    info.imageHeight = kPictureMillimetres;
    info.signerCert = caCert;
    info.signAlgID = kSm2WithSm3;
    eSealGMv4 seal;
    if (seal.BuildPreSealData(&info) != 0)
        return false;
    info.signedValue = kServerCrypto::sm2Sign(caKey, info.preSealData, userId);
    if (info.signedValue.isEmpty() || seal.BuildSealData(&info) != 0)
        return false;
    out.code = info.esID;
    out.account = account;
    out.sort = "4";
    out.name = info.sealName;
    out.data = seal.getSealData();
    return !out.data.isEmpty();
}

// A general seal: the JSON object the client reads, valid from a day ago for the account's years.
kSealServerStore::Seal generalSeal(const std::string& account)
{
    const QDateTime now = kClock::nowUtc();
    kSealServerStore::Seal seal;
    seal.code = "GS" + randomHex(8);
    seal.account = account;
    seal.sort = "1";
    seal.name = account + " general seal";
    seal.validStart = localText(now.addDays(-1)).toStdString();
    seal.validEnd = localText(now.addYears(kAccountYears)).toStdString();
    const auto member = [](const char* key, const std::string& value) {
        return std::string("\"") + key + "\":\"" + neb::CJsonObject::Escape(value) + "\"";
    };
    const std::string size = std::to_string(kPictureMillimetres);
    const std::string json = "{" + member("sealSort", "1") + "," + member("sealCode", seal.code) + ","
                             + member("sealName", seal.name) + "," + member("sealType", "02") + ","
                             + member("width", size) + "," + member("height", size) + ","
                             + member("sealFormat", "png") + "," + member("sealData", kPictureB64) + ","
                             + member("createDate", localText(now).toStdString()) + ","
                             + member("validStart", seal.validStart) + "," + member("validEnd", seal.validEnd)
                             + "," + member("sealDesc", "general seal of the reference seal server") + "}";
    seal.data = QByteArray::fromStdString(json);
    return seal;
}

bool addAccount(kSealServerStore& store, const std::string& name, const std::string& password, int iterations,
                const QByteArray& caCert, EVP_PKEY* caKey, const QByteArray& userId,
                kSealServerAdmin::InitResult& result)
{
    kOssl<EVP_PKEY> key = kServerCrypto::generateSm2Key();
    if (!key)
        return false;
    const QDateTime now = kClock::nowLocal();
    kSealServerStore::Account account;
    account.account = name;
    account.userName = name;
    account.orgName = kDemoOrganisation;
    account.createDate = localText(now).toStdString();
    account.validDate = localText(now.addYears(kAccountYears)).toStdString();
    account.status = "0";
    account.userId = "U" + randomHex(8);
    account.cert = kServerCrypto::issueCert(caKey, caCert, key.get(), name, kDemoOrganisation, kAccountYears);
    QByteArray keyDer = kServerCrypto::privateKeyDer(key.get());
    const bool sealed = !keyDer.isEmpty() && kPasswordVault::seal(password, keyDer, account.vault, iterations);
    keyDer.fill('\0');
    kSealServerStore::Seal gm;
    const kSealServerStore::Seal general = generalSeal(name);
    if (account.cert.isEmpty() || !sealed || !gmSeal(name, name + " official seal", account.cert, caCert, caKey, userId, gm)
        || !store.addAccount(account) || !store.addSeal(gm) || !store.addSeal(general))
        return false;
    result.gmSealCode = gm.code;
    result.generalSealCode = general.code;
    return true;
}

} // namespace

bool kSealServerAdmin::init(const std::string& path, const kSecureBytes& caSealKey, const std::string& account,
                            const std::string& password, int iterations, const QByteArray& userId,
                            InitResult& result, std::string& error)
{
    kSealServerStore store;
    if (!store.open(path, true)) {
        error = store.lastError();
        return false;
    }
    return init(store, caSealKey, account, password, iterations, userId, result, error);
}

bool kSealServerAdmin::init(kSealServerStore& store, const kSecureBytes& caSealKey, const std::string& account,
                            const std::string& password, int iterations, const QByteArray& userId,
                            InitResult& result, std::string& error)
{
    result = InitResult();
    if (iterations < kPasswordVault::kMinIterations || iterations > kPasswordVault::kMaxIterations) {
        error = "iterations out of range";
        return false;
    }
    if (!usableName(account)) {
        error = "unusable account name";
        return false;
    }
    if (password.size() > static_cast<size_t>(kMaxPasswordBytes)) {
        error = "password too long";
        return false;
    }
    std::string secret = password;
    if (secret.empty()) {
        secret = kServerCrypto::randomBytes(18).toBase64(QByteArray::Base64UrlEncoding).toStdString();
        result.generatedPassword = secret;
    }
    kSealServerStore::Account existing;
    if (store.account(account, existing)) {
        error = "account " + account + " exists";
        return false;
    }
    if (!store.begin()) {
        error = store.lastError();
        return false;
    }
    QByteArray caCert;
    kOssl<EVP_PKEY> caKey;
    std::string caError;
    if (!ensureCa(store, caSealKey, caCert, caKey, result.createdCa, caError)
        || !addAccount(store, account, secret, iterations, caCert, caKey.get(), userId, result) || !store.commit()) {
        error = !caError.empty() ? caError
                : store.lastError().empty() ? "cannot create the account" : store.lastError();
        store.rollback();
        result = InitResult();
        return false;
    }
    return true;
}

QByteArray kSealServerAdmin::certificateBytes(const QByteArray& file)
{
    if (kServerCrypto::isCertificate(file))
        return file;
    QByteArray text;
    for (const QByteArray& line : file.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (!trimmed.startsWith("-----"))
            text += trimmed;
    }
    QByteArray decoded;
    return Base64DecodeStrict(text.toStdString(), decoded) && kServerCrypto::isCertificate(decoded) ? decoded
                                                                                                    : QByteArray();
}

bool kSealServerAdmin::bind(const std::string& path, const std::string& account, const std::string& serial,
                            const QByteArray& cert, std::string& error)
{
    kSealServerStore store;
    if (!store.open(path, false)) {
        error = store.lastError();
        return false;
    }
    kSealServerStore::Account owner;
    const QByteArray der = certificateBytes(cert);
    if (!store.account(account, owner))
        error = "unknown account " + account;
    else if (!usableName(serial))
        error = "unusable serial number";
    else if (der.isEmpty())
        error = "the certificate is neither DER nor Base64 of a certificate";
    else if (!store.bindUKey(serial, der, account))
        error = store.lastError();
    else
        return true;
    return false;
}

namespace {

// Creates path for writing only when it does not exist yet, readable by the owner alone.
bool writeNewPrivateFile(const std::string& path, const QByteArray& bytes, std::string& error)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = "cannot create " + path + " (it must not exist yet)";
        return false;
    }
    QFile file;
    const bool written = file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)
                         && file.write(bytes) == bytes.size() && file.flush();
    file.close();
    if (!written) {
        ::unlink(path.c_str());
        error = "cannot write " + path;
    }
    return written;
}

bool openCa(const std::string& path, const kSecureBytes& caSealKey, kSealServerStore& store, QByteArray& caCert,
            kOssl<EVP_PKEY>& caKey, std::string& error)
{
    if (!store.open(path, false)) {
        error = store.lastError();
        return false;
    }
    if (!store.meta("caCert", caCert)) {
        error = "the database holds no CA: run ksealserver init first";
        return false;
    }
    return openCaKey(store, path, caSealKey, caKey, error);
}

} // namespace

bool kSealServerAdmin::exportCa(const std::string& path, const kSecureBytes& caSealKey, const std::string& certPath,
                                const std::string& keyPath, std::string& error)
{
    kSealServerStore store;
    QByteArray caCert;
    kOssl<EVP_PKEY> caKey;
    if (!openCa(path, caSealKey, store, caCert, caKey, error) || !writeNewPrivateFile(certPath, caCert, error))
        return false;
    if (keyPath.empty())
        return true;
    QByteArray keyDer = kServerCrypto::privateKeyDer(caKey.get());
    const bool written = !keyDer.isEmpty() && writeNewPrivateFile(keyPath, keyDer, error);
    keyDer.fill('\0');
    return written;
}

bool kSealServerAdmin::makeSeal(const std::string& path, const kSecureBytes& caSealKey, const QByteArray& cert,
                                const std::string& name, const QByteArray& userId, QByteArray& sealDer,
                                std::string& esId, std::string& error)
{
    kSealServerStore store;
    QByteArray caCert;
    kOssl<EVP_PKEY> caKey;
    const QByteArray der = certificateBytes(cert);
    if (der.isEmpty()) {
        error = "the certificate is neither DER nor Base64 of a certificate";
        return false;
    }
    if (!usableName(name)) {
        error = "unusable seal name";
        return false;
    }
    if (!openCa(path, caSealKey, store, caCert, caKey, error))
        return false;
    kSealServerStore::Seal seal;
    if (!gmSeal(std::string(), name, der, caCert, caKey.get(), userId, seal)) {
        error = "cannot build the seal";
        return false;
    }
    sealDer = seal.data;
    esId = seal.code;
    return true;
}
