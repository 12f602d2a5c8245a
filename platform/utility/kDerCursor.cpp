// Bounded reader over DER bytes from outside, on the tree's one header reader.
#include "kDerCursor.h"

#include "kDerReader.h"

bool kDerCursor::take(std::size_t n, const unsigned char** bytes)
{
    kDerReader r(m_data, m_len);
    if (!r.take(n, bytes))
        return false;
    m_data = r.data();
    m_len = r.remaining();
    return true;
}

bool kDerCursor::readElement(unsigned char tag, kDerCursor* content)
{
    // X.690 8.1.3.6: the indefinite form is never valid here; more than four length octets
    // cannot describe anything a 32-bit caller handed us.
    kDerReader r(m_data, m_len);
    kDerReader body;
    if (!r.readElement(tag, &body, kDerRules::definite()))
        return false;
    *content = kDerCursor(body.data(), body.remaining());
    m_data = r.data();
    m_len = r.remaining();
    return true;
}
