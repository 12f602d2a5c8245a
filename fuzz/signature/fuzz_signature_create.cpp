// Arbitrary bytes into the signature factory; whatever loads is read and verified on the real
// utility peer.
#include <cstdint>
#include <memory>

#include "eSignatureGM.h"
#include "kTestHost.h"
#include "kUtilityPlugin.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static kUtilityPlugin utility;
    // A Host that keeps no log, so a run leaves nothing allocated behind.
    static struct : kTestHost {
        void WriteLog(QString) override {}
    } host;
    static const bool installed = (host.add(&utility), host.install(), true);
    if (size > 65536 || !installed)
        return 0;
    std::unique_ptr<eSignature> sign(eSignatureGM::createSignatureByData(
        QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size))));
    if (sign) {
        (void)sign->verify();
        (void)sign->getTimeInfo().toString();
    }
    return 0;
}
