// Keeps OpenSSL's per-thread error queue as a caller left it, however an operation ends.
#pragma once

#include <openssl/err.h>

// Errors OpenSSL queues during the mark's life are dropped at its end; errors queued before
// stay. Library code of ours reports failure by its result, never through the queue, so
// other OpenSSL users in the process (the Host, TLS) never see our errors.
class kOsslErrorMark
{
public:
    kOsslErrorMark() { ERR_set_mark(); }
    ~kOsslErrorMark() { ERR_pop_to_mark(); }
    kOsslErrorMark(const kOsslErrorMark&) = delete;
    kOsslErrorMark& operator=(const kOsslErrorMark&) = delete;
};
