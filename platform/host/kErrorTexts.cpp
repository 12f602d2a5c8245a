// Readable texts for the error codes the plug-ins report.
#include "kErrorTexts.h"

#include <cstddef>

namespace {

struct ErrorText
{
    unsigned long code;
    const char* text;
};

constexpr ErrorText kTexts[] = {
    {0, "success"},
    {1, "operation failed: no UKey, nothing found or no answer from the network"},
    {2, "no UKey is connected"},
    {16, "the data cannot be Base64-decoded or a work buffer cannot be allocated"},
    {18, "the output value is already set"},
    {50, "the configuration section is missing"},
    {80, "a file cannot be opened"},
    {81, "a file cannot be mapped or resized"},
    {258, "the seal server cannot be reached: net plug-in missing or no server address configured"},
    {409, "the seal server refused the request"},
    {672, "the seal server's answer is not valid JSON or lacks required members"},
    {688, "no certificate is available for signing"},
    {690, "the certificate cannot be opened or has no public key"},
    {691, "the certificate is outside its validity period"},
    {768, "the seal is not found"},
    {769, "the seal data type does not allow GM signing"},
    {770, "the seal maker's certificate cannot be opened"},
    {771, "the seal format is invalid"},
    {772, "the seal's public key or signature is invalid"},
    {773, "the seal is outside its validity period"},
    {774, "neither the certificate nor the seal to cancel was found"},
    {775, "the subject has no SM2 certificate to build a seal with"},
    {1024, "the subject is not found"},
    {1536, "the digital envelope text cannot be Base64-decoded"},
    {1552, "the symmetric key cannot be generated"},
    {1553, "the symmetric key cannot be encrypted with the public key"},
    {1554, "the data cannot be encrypted"},
    {1555, "the symmetric algorithm is not supported"},
    {1568, "the digital envelope cannot be opened"},
    {1569, "no certificate on the connected keys matches a recipient of the envelope"},
    {1570, "the recipient's key algorithm is not supported or the key refuses the session key"},
    {1571, "the key cannot set up the decryption"},
    // GM/T 0016 (SKF) codes that the USB key peer passes on; a few double as subject codes.
    {0x0A000001, "the USB key operation failed"},
    {0x0A000002, "the USB key library reports an unknown error"},
    {0x0A000003, "the USB key library does not offer this function"},
    {167772164, "the seal index file on the UKey is empty"},
    {0x0A000005, "the USB key handle is not open"},
    {0x0A000007, "the USB key's stored data cannot be read or is damaged"},
    {0x0A000008, "the USB key's data cannot be written; nothing was changed"},
    {0x0A000009, "the name is too long"},
    {0x0A00000A, "the key is not of the usage or type needed"},
    {0x0A00000C, "the USB key library cannot be loaded (setting SkfLibrary)"},
    {0x0A00000E, "the USB key library ran out of memory"},
    {0x0A000010, "the data has a wrong length"},
    {0x0A000011, "the data is invalid (not Base64, or refused by the key)"},
    {0x0A00001B, "the key container or key pair is not on the USB key"},
    {0x0A00001C, "the certificate is not on the USB key"},
    {0x0A00001E, "the decrypted data has a bad padding"},
    {0x0A000020, "the output buffer is too small"},
    {0x0A000023, "the USB key has been removed"},
    {167772196, "the PIN is refused by the key"},
    {0x0A000025, "the PIN is locked; the administrator PIN unlocks it"},
    {0x0A000027, "the PIN is too short or too long"},
    {0x0A00002A, "the PIN type is invalid"},
    {0x0A00002C, "the application exists already"},
    {0x0A00002D, "the PIN must be verified first"},
    {0x0A00002E, "the USB key has no application"},
    {0x0A00002F, "the file or container exists already"},
    {0x0A000030, "the USB key has no room left"},
    {167772166, "the check time is unusable"},
    {167772209, "the UKey holds no known seal layout"},
};

} // namespace

std::string kErrorTexts::text(unsigned long code)
{
    for (const ErrorText& e : kTexts)
        if (e.code == code)
            return e.text;
    // Seal-server requests hand HTTP statuses through unchanged.
    if (code >= 100 && code <= 599)
        return "the seal server answered HTTP status " + std::to_string(code);
    if (code >= 1536 && code <= 1571)
        return "digital envelope error " + std::to_string(code);
    return "unknown error " + std::to_string(code);
}
