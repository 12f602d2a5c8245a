// Instrumentation points of the constant-time check: where secrets are born and where values
// computed from them become public. Production code leaves both hooks unset.
#pragma once

#include <cstddef>

// A test running under valgrind's memcheck sets `secret` to mark bytes undefined and `published`
// to mark them defined again: any branch or memory index on a secret in between is reported.
// The library calls secret() on every random value it draws for a key or a nonce, and
// published() on each bit it must branch on although it was computed from secrets (a retry
// decision whose outcome is harmless to reveal). Set once, before any other thread calls in.
class kGmCtHooks
{
public:
    kGmCtHooks() = delete;

    using Hook = void (*)(const void* p, std::size_t n);
    static void set(Hook secret, Hook published);

    static void secret(const void* p, std::size_t n);
    static void published(const void* p, std::size_t n);
};
