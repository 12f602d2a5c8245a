// ParseSignature on arbitrary input: the bytes Base64-encoded (odd first byte: the raw text),
// with verification; the answer must always be one of the documented shapes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <QByteArray>

#include "kSubjectManager.h"
#include "kTestHost.h"
#include "kUtilityPlugin.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static kUtilityPlugin utility;
    // A Host that keeps no log, so a run leaves nothing allocated behind.
    static struct : kTestHost {
        void WriteLog(QString) override {}
    } host;
    static kSubjectManager manager;
    static const bool installed = (host.add(&utility), host.install(), true);
    if (size < 1 || size > 65536 || !installed)
        return 0;
    const QByteArray rest(reinterpret_cast<const char*>(data) + 1, static_cast<int>(size - 1));
    QByteArray text = (data[0] & 1) ? rest : rest.toBase64();
    const char* answer = manager.ParseSignature(text.data(), data[0] & 2);
    static const char success[] = "{\"code\": 0,\"msg\": \"success\",\"data\": [{";
    if (!answer || (std::strncmp(answer, success, sizeof success - 1) != 0
                    && std::strcmp(answer, "{\"code\":1,\"msg\":\"ParseSignature failed.\"}") != 0))
        std::abort();
    return 0;
}
