// The signing subject's certificate and seal status checks and the validity reminders.
#include "kSignSubjectObject.h"

#include "kStatusCodes.h"

// Not built yet: every stub answers a failure that no caller can take for success.
int kSignSubjectObject::CheckSealStatus(const std::string&, const std::string&) { return K_NOT_AVAILABLE; }
int kSignSubjectObject::CheckCertStatus(const std::string&, const std::string&, bool) { return K_NOT_AVAILABLE; }
int kSignSubjectObject::CheckCertStatusV2(const std::string&, const std::string&, int) { return K_NOT_AVAILABLE; }
int kSignSubjectObject::CheckSealStatusV2(const std::string&, const std::string&, int) { return K_NOT_AVAILABLE; }
int kSignSubjectObject::IsTips(int) { return K_NOT_AVAILABLE; }
int kSignSubjectObject::SetTodayNotTips(int) { return K_NOT_AVAILABLE; }
