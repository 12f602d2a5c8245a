// Out-of-line anchor for the Host interface's vtable.
#include "Host.h"

Host::~Host() = default;
