// A software token ready for SignData type 3.
#include "kTokenSignRig.h"

#include <QByteArray>

#include "eSeal.h"
#include "kGmEngine.h"
#include "kRuntime.h"
#include "kSignSubjectObject.h"
#include "kTokenSealImporter.h"
#include "kTokenSession.h"

namespace {

constexpr const char* kSerial = "BENCH";

} // namespace

kTokenSignRig::kTokenSignRig(const std::string& cryptoEngine)
{
    m_env.set({{"VerifyCertOffline", "1"}, {"CryptoEngine", cryptoEngine}});
    // What the plug-in and the utility peer do when they load; here both live in this program.
    (void)kGmEngineChoice::applySetting(cryptoEngine);
    m_host.add(&m_utility);
    m_host.add(&m_ukey);
    m_host.install();
    kRuntime::preparePeerPlugins();
    kRuntime::setOfflineWork(true);
    if (!m_env.valid() || makeToken(kSerial) != SAR_OK || addContainer(kSerial, kContainer, true) != SAR_OK)
        return;
    m_key = m_ukey.OpenKey(0);
    m_subject = std::make_unique<kSignSubjectObject>(m_key, 1, 1);
    const QByteArray picture(64, 'p');
    if (m_subject->LoadSubject(kSerial) != 0
        || m_subject->BuildSeal(kTokenTestEnv::kUserPin, 4, picture.toBase64().toStdString(), "png", 40, 40, "bench",
                                365)
            != 0)
        return;
    {
        kTokenSession session;
        kTokenSealImporter::Request request;
        request.sealBytes = m_subject->lastBuiltSeal()->getSealData().toStdString();
        request.esid = m_subject->lastBuiltSeal()->getEsID();
        std::string file;
        std::string error;
        if (session.open(kSerial) != SAR_OK || kTokenSealImporter::import(session, request, file, error) != SAR_OK)
            return;
    }
    m_esID = m_subject->lastBuiltSeal()->getEsID();
    m_subject->UnloadSubject();
    m_ready = m_subject->VerifyPin(kTokenTestEnv::kUserPin) == 0;
}

kTokenSignRig::~kTokenSignRig()
{
    m_subject.reset();
    kRuntime::setOfflineWork(false);
    kGmEngineChoice::set(kGmEngine::Ours);
    if (m_key > 0)
        m_ukey.CloseKey(m_key);
}
