// The signing subject on a USB key: certificates, seals, PINs and raw signing.
#include "kSignSubjectObject.h"

#include "kStatusCodes.h"

// Not built yet: every stub answers a failure that no caller can take for success.
int kSignSubjectObject::VerifyPin(const std::string&) { return K_NOT_AVAILABLE; }
int kSignSubjectObject::UpdatePin(const std::string&, const std::string&) { return K_NOT_AVAILABLE; }
int kSignSubjectObject::GetUKeySN(std::string&) { return K_NOT_AVAILABLE; }
int kSignSubjectObject::GetCertsFromUKey() { return K_NOT_AVAILABLE; }
int kSignSubjectObject::LoadSealsFromUKeyEx() { return K_NOT_AVAILABLE; }
int kSignSubjectObject::LoadSealsFromDefUKey() { return K_NOT_AVAILABLE; }
int kSignSubjectObject::LoadSealsFromGDCAUKey() { return K_NOT_AVAILABLE; }
int kSignSubjectObject::LoadSealsFromSZCAUKey() { return K_NOT_AVAILABLE; }
int kSignSubjectObject::VerifyPinFromUKey(const std::string&) { return K_NOT_AVAILABLE; }
int kSignSubjectObject::UpdatePwdFromUKey(const std::string&, const std::string&) { return K_NOT_AVAILABLE; }
int kSignSubjectObject::SignRawDataFromUKey(eSeal*, const std::string&, int, const std::string&,
                                            const std::string&, const std::string&, kSignResult*&) { return K_NOT_AVAILABLE; }
