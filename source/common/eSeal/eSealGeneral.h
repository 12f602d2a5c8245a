// Seal described by the seal server in JSON: picture, names and a validity period, no signature.
#pragma once

#include "eSeal.h"

class eSealGeneral : public eSeal
{
public:
    eSealGeneral();
    ~eSealGeneral() override;

    std::string getSealName() const override;
    QList<QByteArray> getCertList() const override;
    QDateTime getCreateDate() const override;
    QDateTime getValidStart() const override;
    QDateTime getValidEnd() const override;
    // 0 inside the validity period, else 773.
    [[nodiscard]] int verify() override;
    std::string getEsID() const override;
    int getSealType() const override;
    virtual bool verifySealByValidDate();

    // Reads one seal object (all values JSON strings). False for text that is not JSON or an
    // object that lacks a required key; fields read before the missing key stay set.
    [[nodiscard]] bool loadJson(const std::string& json);

    std::string getSealDesc() const { return m_strSealDesc; }

private:
    std::string m_strEsID;
    std::string m_strSealName;
    int m_nSealType = 0;
    QDateTime m_dtCreateDate;
    QDateTime m_dtValidStart;
    QDateTime m_dtValidEnd;
    std::string m_strSealDesc;
    QList<QByteArray> m_listCert;
};
