// An account's password check and its private key at rest.
#include "kPasswordVault.h"

const kPasswordBox::Scheme kPasswordVault::kScheme = {kPasswordBox::Kdf::Pbkdf2HmacSha512, true,
                                                      kMinIterations, kMaxIterations};

bool kPasswordVault::seal(const std::string& password, const QByteArray& secret, Record& out, int iterations)
{
    kPasswordBox::Record r;
    if (iterations < 0
        || !kPasswordBox::seal(kScheme, static_cast<std::uint32_t>(iterations), password, std::string(),
                               reinterpret_cast<const unsigned char*>(secret.constData()),
                               static_cast<std::size_t>(secret.size()), r))
        return false;
    out.salt = QByteArray::fromStdString(r.salt);
    out.iterations = iterations;
    out.verifier = QByteArray::fromStdString(r.verifier);
    out.box = QByteArray::fromStdString(r.box);
    return true;
}

bool kPasswordVault::open(const std::string& password, const Record& record, QByteArray& secret)
{
    kPasswordBox::Record r;
    r.cost = record.iterations < 0 ? 0 : static_cast<std::uint32_t>(record.iterations);
    r.salt = record.salt.toStdString();
    r.verifier = record.verifier.toStdString();
    r.box = record.box.toStdString();
    kSecureBytes plain;
    if (!kPasswordBox::open(kScheme, password, std::string(), r, plain))
        return false;
    secret = QByteArray(reinterpret_cast<const char*>(plain.data()), static_cast<int>(plain.size()));
    return true;
}
