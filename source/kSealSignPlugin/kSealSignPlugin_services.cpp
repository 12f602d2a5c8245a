// Module services the plug-in answers without a subject: platform type, server test,
// validity reminders and the seal renewal address.
#include "kSealSignPlugin.h"

#include "kSealServerClient.h"
#include "kSignSubjectObject.h"

int kSealSignPlugin::queryPlatformType() { return kSignSubjectObject::GetPlatformType(); }

int kSealSignPlugin::testSealServer(const std::string& serverUrl) { return kSealServerClient::TestSealSvr(serverUrl); }

// The reminder settings fill these in; until then each answers a failure that no caller can
// take for success.
int kSealSignPlugin::setTodayNotTips(int /*nTips*/) { return kNotAvailable; }

int kSealSignPlugin::isTips(int /*nRemainDays*/) { return kNotAvailable; }

void kSealSignPlugin::queryRenewalUrl(std::string& out) { kSealServerClient::GetSealRenewalUrl(out); }
