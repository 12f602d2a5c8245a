// Module services the plug-in answers without a subject: platform type, server test,
// validity reminders and the seal renewal address.
#include "kSealSignPlugin.h"

// The seal-server client and the reminder settings fill these in; until then each answers
// a failure that no caller can take for success.

int kSealSignPlugin::queryPlatformType() { return kNotAvailable; }

int kSealSignPlugin::testSealServer(const std::string& /*serverUrl*/) { return kNotAvailable; }

int kSealSignPlugin::setTodayNotTips(int /*nTips*/) { return kNotAvailable; }

int kSealSignPlugin::isTips(int /*nRemainDays*/) { return kNotAvailable; }

void kSealSignPlugin::queryRenewalUrl(std::string& /*out*/) {}
