// The three functions the Host finds by name in the plug-in library.
#pragma once

#include "kExport.h"

class Host;

extern "C" {

// Keeps host as the module's Host and, on the first call, creates the plug-in object and
// registers it with host. Later calls only replace the Host. A null host is kept but
// creates nothing, since there is nobody to register with. Always 0.
K_DECL_EXPORT unsigned LoadPlugin(Host* host);

// Unregisters the plug-in object from host and releases it; nothing while unloaded.
// The module's Host pointer and peer pointers stay set. Always 0.
K_DECL_EXPORT unsigned UnloadPlugin(Host* host);

// Module version "V10.0.0.4" (9 characters). *length: in the capacity of buffer, out 9.
// A null buffer is a size query and returns 0. Otherwise the first capacity bytes are
// zeroed and the text is copied when it fits with its terminator (0), else -1. A buffer
// without a length pointer is refused with -1.
K_DECL_EXPORT int kGetVersion(char* buffer, unsigned* length);

} // extern "C"
