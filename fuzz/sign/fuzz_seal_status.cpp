// Seal data handed in by a caller for the offline seal check: Base64 text that may hold a GM/T
// seal, a general seal's JSON or anything else. The answer is always one of the seal check's
// codes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "eSeal.h"
#include "kSignSubjectObject.h"
#include "kTestHost.h"
#include "kUtilityPlugin.h"

namespace {

struct Peers
{
    Peers()
    {
        host.add(&utility);
        host.install();
    }
    kTestHost host;
    kUtilityPlugin utility;
};

constexpr size_t kMaxInput = 1 << 16;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Peers peers;
    if (size > kMaxInput)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const int result = kSignSubjectObject::CheckSealStatusV2(text, "", 1);
    if (result != ESEAL_VERIFY_OK && (result < ESEAL_ERR_CERT || result > ESEAL_ERR_VALIDITY))
        std::abort();
    return 0;
}
