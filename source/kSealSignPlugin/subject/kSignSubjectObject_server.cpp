// The signing subject's seal-server endpoints.
#include "kSignSubjectObject.h"

#include "kStatusCodes.h"

// Not built yet: every stub answers a failure that no caller can take for success.
int kSignSubjectObject::SaveStampLog(const std::string&, const std::string&, const std::string&,
                                     const std::string&) { return K_NOT_AVAILABLE; }
int kSignSubjectObject::GetUserInfoFromSealSvr() { return K_NOT_AVAILABLE; }
int kSignSubjectObject::LoadSealsFromSealSvr(const std::string&, int) { return K_NOT_AVAILABLE; }
int kSignSubjectObject::GetCertsFromSealSvr(const std::string&) { return K_NOT_AVAILABLE; }
int kSignSubjectObject::CheckSealAuthorityFromSealSvr(const std::string&, const std::string&) { return K_NOT_AVAILABLE; }
int kSignSubjectObject::SureUKeyIdFromSealSvr(std::string&, const std::string&, const std::string&) { return K_NOT_AVAILABLE; }
int kSignSubjectObject::SignRawDataFromSealSvr(eSeal*, const std::string&, const std::string&, kSignResult*&) { return K_NOT_AVAILABLE; }
int kSignSubjectObject::VerifyPinFromSealSvr(const std::string&, const std::string&) { return K_NOT_AVAILABLE; }
int kSignSubjectObject::UpdatePwdFromSealSvr(const std::string&, const std::string&, const std::string&) { return K_NOT_AVAILABLE; }
