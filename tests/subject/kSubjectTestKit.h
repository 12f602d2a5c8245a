// Shared pieces of the subject and listing tests: software tokens through the real USB key
// peer, the real utility and net peers, and seals written to a token in its three layouts.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QByteArray>

#include "kNetPlugin.h"
#include "kSignSubjectObject.h"
#include "kTestHost.h"
#include "kTokenSealImporter.h"
#include "kTokenTestKit.h"
#include "kUKeyPlugin.h"
#include "kUtilityPlugin.h"

namespace subjecttest {

// Tokens under a private folder, the configuration there, and a Host with the three peers
// looked up. The offline flag, the server address and the module texts are reset on both ends.
class PeerEnv
{
public:
    PeerEnv();
    ~PeerEnv();
    PeerEnv(const PeerEnv&) = delete;
    PeerEnv& operator=(const PeerEnv&) = delete;

    // Opens the index-th key through the peer (-1 on failure).
    int openKey(int index = 0);
    // Opens the key whose serial number is serial (-1 when none is plugged in).
    int openSerial(const std::string& serial);

    kTokenTestEnv env;
    kTestHost host;
    kUtilityPlugin utility;
    kUKeyPlugin ukey{&host, &kUKeyPlugin::configuredOptions};
    kNetPlugin net{&kNetPlugin::configuredOptions};
};

// Writes seal (DER, or a general seal's JSON for the def layout) to the token of serial.
// SAR_OK or the code.
unsigned long importSeal(const std::string& serial, const QByteArray& seal, kTokenSealImporter::Layout layout,
                         const std::string& esid = std::string(), const std::string& name = std::string());

// The subject with its protected state in reach.
class Probe : public kSignSubjectObject
{
public:
    using kSignSubjectObject::kSignSubjectObject;
    const std::vector<std::unique_ptr<eSeal>>& seals() const { return m_seals; }
    const std::vector<std::unique_ptr<kCertRecord>>& certs() const { return m_certs; }
    std::string passwordText() const { return password(); }
    std::string name() const { return m_strName; }
    std::string createDate() const { return m_strCreateDate; }
};

} // namespace subjecttest
