// The signing subject's certificate and seal lists and its signatures.
#include "kSignSubjectObject.h"

#include "kStatusCodes.h"

// Not built yet: every stub answers a failure that no caller can take for success.
int kSignSubjectObject::SignData(const std::string&, const std::string&, const std::string&, int,
                                 const std::string&, const std::string&, kSignResult*&) { return K_NOT_AVAILABLE; }
int kSignSubjectObject::CancelSign(const std::string&, const std::string&, const std::string&) { return K_NOT_AVAILABLE; }
int kSignSubjectObject::GetTimeStamp(std::string&) { return K_NOT_AVAILABLE; }
int kSignSubjectObject::SignRawData(eSeal*, const std::string&, int, const std::string&, const std::string&,
                                    const std::string&, kSignResult*&) { return K_NOT_AVAILABLE; }
int kSignSubjectObject::BuildGMV2Signature(eSeal*, const std::string&, const std::string&, const std::string&,
                                           kSignResult*&) { return K_NOT_AVAILABLE; }
int kSignSubjectObject::BuildGMV4Signature(eSeal*, const std::string&, const std::string&, const std::string&,
                                           kSignResult*&) { return K_NOT_AVAILABLE; }
