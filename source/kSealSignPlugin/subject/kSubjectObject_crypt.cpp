// Data and file encryption of the subject base: digital envelopes for a certificate's holder,
// opened with a USB key.
#include "kSubjectObject.h"

#include "kStatusCodes.h"

// Not built yet: every stub answers a failure that no caller can take for success.
unsigned char* kSubjectObject::EncryptData(const std::string&, const std::string&, const std::string&,
                                           const std::string&, int* outLen)
{
    if (outLen)
        *outLen = 0;
    return nullptr;
}

unsigned char* kSubjectObject::DecryptData(const std::string&, const std::string&, int* outLen)
{
    if (outLen)
        *outLen = 0;
    return nullptr;
}

int kSubjectObject::EncryptFileW(const std::string&, const std::string&, const std::string&,
                                 const std::string&, const std::string&) { return K_NOT_AVAILABLE; }
int kSubjectObject::DecryptFileW(const std::string&, const std::string&, const std::string&) { return K_NOT_AVAILABLE; }
