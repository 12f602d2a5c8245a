// The Host application's operations that plug-ins call.
#pragma once

#include <QString>

#include "kExport.h"

class IPlugin;

class K_INTERFACES_EXPORT Host
{
public:
    virtual ~Host();

    // Finds a registered plug-in by interface name ("IUtilityPlugin", ...).
    // The caller sets *plugin to null first; it stays null when none is registered.
    // The Host keeps ownership. Returns 0 when found, non-zero otherwise.
    virtual int QueryPlugin(const char* name, IPlugin** plugin) = 0;
    virtual void RegisterPlugin(IPlugin* plugin) = 0;
    virtual void UnregisterPlugin(IPlugin* plugin) = 0;
    virtual void WriteLog(QString line) = 0;
    virtual void SetLastErrorCode(int code) = 0;
    virtual int GetLastErrorCode() = 0;
    // Text owned by the Host, valid until the next call.
    virtual char* GetErrorString(unsigned long code) = 0;
};
