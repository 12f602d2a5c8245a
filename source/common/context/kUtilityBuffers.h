// Scope guard that gives the utility peer's result buffers back on every path.
#pragma once

#include "IUtilityPlugin.h"

class kUtilityBuffers
{
public:
    explicit kUtilityBuffers(IUtilityPlugin* utility) : m_utility(utility) {}
    ~kUtilityBuffers()
    {
        if (m_utility)
            m_utility->releaseBuffers();
    }
    kUtilityBuffers(const kUtilityBuffers&) = delete;
    kUtilityBuffers& operator=(const kUtilityBuffers&) = delete;

private:
    IUtilityPlugin* m_utility;
};
