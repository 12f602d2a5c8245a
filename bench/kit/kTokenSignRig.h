// A software token ready for SignData type 3: an SM2 container, a seal built on the token and
// imported into it, and a subject loaded from it with the PIN verified.
#pragma once

#include <memory>
#include <string>

#include "kTestHost.h"
#include "kTokenTestKit.h"
#include "kUKeyPlugin.h"
#include "kUtilityPlugin.h"

class kSignSubjectObject;

// One rig at a time per process: it installs its Host in the runtime, points the settings and
// the token folder into a temporary folder, and works offline with certificates checked by
// their dates. The engine given is this program's (the plug-in's and the utility peer's code,
// linked here) until the rig goes, and the CryptoEngine setting the token takes at the listing
// of keys, as the USB key peer hands it.
class kTokenSignRig
{
public:
    explicit kTokenSignRig(const std::string& cryptoEngine = std::string());
    ~kTokenSignRig();
    kTokenSignRig(const kTokenSignRig&) = delete;
    kTokenSignRig& operator=(const kTokenSignRig&) = delete;

    bool ready() const { return m_ready; }
    kSignSubjectObject& subject() { return *m_subject; }
    // The imported seal's ID, for SignData.
    const std::string& esID() const { return m_esID; }
    kUKeyPlugin& ukey() { return m_ukey; }
    int key() const { return m_key; }
    // The container of the signing key.
    static constexpr const char* kContainer = "c1";

private:
    kTokenTestEnv m_env;
    kTestHost m_host;
    kUtilityPlugin m_utility;
    kUKeyPlugin m_ukey{&m_host, &kUKeyPlugin::configuredOptions};
    int m_key = 0;
    std::unique_ptr<kSignSubjectObject> m_subject;
    std::string m_esID;
    bool m_ready = false;
};
