// Module services the plug-in answers without a subject: platform type, server test,
// validity reminders and the seal renewal address.
#include "kSealSignPlugin.h"

#include "kSealServerClient.h"
#include "kSignSubjectObject.h"

int kSealSignPlugin::queryPlatformType() { return kSignSubjectObject::GetPlatformType(); }

int kSealSignPlugin::testSealServer(const std::string& serverUrl) { return kSealServerClient::TestSealSvr(serverUrl); }

int kSealSignPlugin::setTodayNotTips(int nTips) { return kSignSubjectObject::SetTodayNotTips(nTips); }

int kSealSignPlugin::isTips(int nRemainDays) { return kSignSubjectObject::IsTips(nRemainDays); }

void kSealSignPlugin::queryRenewalUrl(std::string& out) { kSealServerClient::GetSealRenewalUrl(out); }
