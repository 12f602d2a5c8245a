// Shared pieces of the subject and listing tests.
#include "kSubjectTestKit.h"

#include "kModuleTexts.h"
#include "kRuntime.h"
#include "kTokenSession.h"

namespace subjecttest {

namespace {

void resetModule()
{
    kRuntime::setOfflineWork(false);
    kModuleTexts::serverAddress().clear();
    kModuleTexts::lastSealSvrError().clear();
    kModuleTexts::appKey().clear();
    kModuleTexts::softType().clear();
}

} // namespace

PeerEnv::PeerEnv()
{
    resetModule();
    host.add(&utility);
    host.add(&ukey);
    host.add(&net);
    host.install();
    kRuntime::preparePeerPlugins();
}

PeerEnv::~PeerEnv() { resetModule(); }

int PeerEnv::openKey(int index) { return ukey.OpenKey(index); }

int PeerEnv::openSerial(const std::string& serial)
{
    for (int i = 0; i < ukey.GetKeyCount(); ++i) {
        const int key = ukey.OpenKey(i);
        if (key != -1 && serial == ukey.GetKeySerialNumber(key))
            return key;
        ukey.CloseKey(key);
    }
    return -1;
}

unsigned long importSeal(const std::string& serial, const QByteArray& seal, kTokenSealImporter::Layout layout,
                         const std::string& esid, const std::string& name)
{
    kTokenSession session;
    if (const ULONG rv = session.open(serial))
        return rv;
    kTokenSealImporter::Request request;
    request.sealBytes = seal.toStdString();
    request.layout = layout;
    request.esid = esid;
    request.name = name;
    request.defaultName = "seal";
    std::string file;
    std::string error;
    return kTokenSealImporter::import(session, request, file, error);
}

} // namespace subjecttest
