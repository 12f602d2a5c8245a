// Diagnostic categories; QtWarningMsg keeps debug and info lines off unless a rule enables them.
#include "kLogging.h"

Q_LOGGING_CATEGORY(lcCert, "kseal.cert", QtWarningMsg)
Q_LOGGING_CATEGORY(lcEnvelope, "kseal.envelope", QtWarningMsg)
Q_LOGGING_CATEGORY(lcSeal, "kseal.seal", QtWarningMsg)
Q_LOGGING_CATEGORY(lcSignature, "kseal.signature", QtWarningMsg)
Q_LOGGING_CATEGORY(lcShell, "kseal.shell", QtWarningMsg)
Q_LOGGING_CATEGORY(lcJson, "kseal.json", QtWarningMsg)
