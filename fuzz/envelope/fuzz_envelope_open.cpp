// Opens arbitrary bytes as an envelope: what opens stays inside the input, and an envelope written
// back from it that opens holds the same recipients and content.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kDigtEnvelopeData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    kDigtEnvelopeData env;
    if (!env.openEnvelope(data, static_cast<int>(size)))
        return 0;
    if (env.recipientCount() < 1 || env.content() < data ||
        env.content() + env.contentLength() > data + size)
        std::abort();
    for (int i = 0; i < env.recipientCount(); ++i)
        (void)env.recoverEncryptedKey(i);
    const QByteArray again = env.buildEnvelope(env.contentAlgorithm(), false);
    kDigtEnvelopeData back;
    if (again.isEmpty() ||
        !back.openEnvelope(reinterpret_cast<const uint8_t*>(again.constData()), again.size()))
        return 0;
    if (back.recipientCount() != env.recipientCount() ||
        back.contentLength() != env.contentLength() ||
        std::memcmp(back.content(), env.content(), env.contentLength()) != 0)
        std::abort();
    for (int i = 0; i < env.recipientCount(); ++i)
        if (back.recipient(i)->encryptedKey != env.recipient(i)->encryptedKey ||
            back.recipient(i)->issuer != env.recipient(i)->issuer ||
            back.recipient(i)->serial != env.recipient(i)->serial)
            std::abort();
    return 0;
}
