// Diagnostic categories, off by default: enable with QT_LOGGING_RULES="kseal.*.debug=true".
#pragma once

#include <QLoggingCategory>

// lcAsn is the DER layer's own (kAsnHooks.h).
Q_DECLARE_LOGGING_CATEGORY(lcAsn)
Q_DECLARE_LOGGING_CATEGORY(lcCert)
Q_DECLARE_LOGGING_CATEGORY(lcEnvelope)
Q_DECLARE_LOGGING_CATEGORY(lcSeal)
Q_DECLARE_LOGGING_CATEGORY(lcSignature)
Q_DECLARE_LOGGING_CATEGORY(lcShell)
Q_DECLARE_LOGGING_CATEGORY(lcJson)
