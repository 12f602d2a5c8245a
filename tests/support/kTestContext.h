// A reader context for tests: a crypto peer of the test's own, the IDs the test kits sign under,
// and "now" fixed when the test says so.
#pragma once

#include <memory>

#include <QDateTime>

#include "kReaderContext.h"

class IUtilityPlugin;

class kTestContext
{
public:
    // now: "now" of the readers (any zone); invalid: the system clock.
    explicit kTestContext(const QDateTime& now = QDateTime());
    ~kTestContext();
    kTestContext(const kTestContext&) = delete;
    kTestContext& operator=(const kTestContext&) = delete;

    const kReaderContext& get() const { return m_context; }
    operator const kReaderContext&() const { return m_context; }
    IUtilityPlugin* crypto() const { return m_peer.get(); }

private:
    std::unique_ptr<IUtilityPlugin> m_peer;
    kReaderContext m_context;
};
