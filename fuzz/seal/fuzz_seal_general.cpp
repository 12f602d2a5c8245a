// General seal JSON from outside through loadJson, the accessors and the validity check.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "eSealGeneral.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    const std::string json(reinterpret_cast<const char*>(data), size);
    eSealGeneral seal;
    const bool loaded = seal.loadJson(json);
    if (loaded && seal.getSealData() != QByteArray::fromStdString(json))
        std::abort();
    (void)seal.getImageData();
    (void)seal.getCertList();
    (void)seal.getSealDataB64();
    (void)seal.getSealDesc();
    (void)seal.verify();
    return 0;
}
