// Shared pieces of the signing tests: a subject whose lists a test can fill, and the fixed
// time of the dated examples.
#pragma once

#include <memory>
#include <string>

#include <QByteArray>
#include <QDateTime>

#include "eSeal.h"
#include "kSignSubjectObject.h"

namespace signtest {

// 2 March 2031 04:05:06 UTC.
QDateTime fixedTime();

// A signing subject with its protected lists in reach.
class SignProbe : public kSignSubjectObject
{
public:
    SignProbe(const std::string& account, int keyHandle, int sealSource, int certSource);
    void addSeal(std::unique_ptr<eSeal> seal) { m_seals.push_back(std::move(seal)); }
    // A record for der with the key type (1 RSA, 2 SM2) and container given.
    void addCert(const QByteArray& der, int keyType, const std::string& container = std::string());
    const std::vector<std::unique_ptr<eSeal>>& seals() const { return m_seals; }
    const std::vector<std::unique_ptr<kCertRecord>>& certs() const { return m_certs; }
    void setPasswordText(const std::string& password) { setPassword(password); }
};

// A general seal (JSON) with this code, valid from yesterday to the end given.
std::unique_ptr<eSeal> generalSeal(const std::string& code, const QDateTime& validEnd);

} // namespace signtest
