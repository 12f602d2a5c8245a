// Shared fixture of the signature tests: a Host with the real utility peer, a signature maker,
// and capture of the kseal.signature debug lines.
#pragma once

#include <memory>

#include <QLoggingCategory>
#include <QStringList>
#include <gtest/gtest.h>

#include "eSignature.h"
#include "eSignatureGM.h"
#include "kTestHost.h"
#include "kTestSignatureMaker.h"
#include "kUtilityPlugin.h"

class kSignatureTestKit : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_host.add(&m_utility);
        m_host.install();
        s_lines.clear();
        QLoggingCategory::setFilterRules(QStringLiteral("kseal.signature.debug=true"));
        m_previous = qInstallMessageHandler(&kSignatureTestKit::capture);
    }
    void TearDown() override
    {
        qInstallMessageHandler(m_previous);
        QLoggingCategory::setFilterRules(QString());
    }

    static std::unique_ptr<eSignature> parse(const QByteArray& der)
    {
        return std::unique_ptr<eSignature>(eSignatureGM::createSignatureByData(der));
    }
    // OpenSSL's own SM2 check of a value (any stored form) over exactly the bytes given.
    bool openSslAccepts(const QByteArray& toSign, QByteArray value,
                        const QByteArray& userId = kSm2TestSigner::kSystemId) const
    {
        value = kSm2TestSigner::rawToDer(rawOf(value));
        return kSm2TestSigner::verify(m_maker.signer().publicKey(), toSign, value, userId);
    }
    // r || s from any stored form; the unpadded form always has 32-byte INTEGERs.
    static QByteArray rawOf(const QByteArray& value)
    {
        if (value.size() == 64)
            return value;
        if (value.size() == 70 && value.startsWith(QByteArray::fromHex("30440220"))
            && value.mid(36, 2) == QByteArray::fromHex("0220"))
            return value.mid(4, 32) + value.mid(38, 32);
        return kSm2TestSigner::derToRaw(value);
    }
    static bool logged(const QString& line) { return s_lines.contains(line); }

    kTestHost m_host;
    kUtilityPlugin m_utility;
    kTestSignatureMaker m_maker;
    static inline QStringList s_lines;

private:
    static void capture(QtMsgType, const QMessageLogContext& context, const QString& text)
    {
        if (context.category && QByteArray(context.category) == "kseal.signature")
            s_lines << text;
    }
    QtMessageHandler m_previous = nullptr;
};
