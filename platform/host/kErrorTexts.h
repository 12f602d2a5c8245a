// Readable texts for the error codes the plug-ins report.
#pragma once

#include <string>

class kErrorTexts
{
public:
    kErrorTexts() = delete;

    // Never empty: unknown codes get a generic text that names the code.
    static std::string text(unsigned long code);
};
