// The signing subject's seal building.
#include "kSignSubjectObject.h"

#include "kStatusCodes.h"

// Not built yet: every stub answers a failure that no caller can take for success.
int kSignSubjectObject::BuildSeal(const std::string&, int, const std::string&, const std::string&, int, int,
                                  const std::string&, int) { return K_NOT_AVAILABLE; }
