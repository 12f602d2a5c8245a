// Which implementation runs the GM primitives (SM2, SM4): ours, or OpenSSL's as the reference.
#pragma once

#include <string_view>

enum class kGmEngine : unsigned char
{
    Ours,
    OpenSsl,
};

// The process-wide choice that calls without an explicit engine use. Ours unless set.
// Reading and setting are atomic; objects keep the engine they were made with. The choice lives
// in each module that links this component (a plug-in library has its own), so every program
// and peer applies the CryptoEngine setting itself when it starts.
//
// The environment variable KSEAL_CRYPTO_ENGINE, when it holds "ours" or "openssl" (any case),
// fixes the choice for the whole process, every module and every child process alike, and set()
// no longer changes it: test runs put a whole suite on one engine that way without touching the
// configurations the tests write. Any other value of it is ignored.
class kGmEngineChoice
{
public:
    kGmEngineChoice() = delete;

    static kGmEngine current();
    // Does nothing while the environment fixes the choice.
    static void set(kGmEngine engine);
    // Whether the environment fixes the choice.
    static bool forced();

    // The engine a setting's text names: empty -> Ours, "openssl" (any case) -> OpenSsl.
    // False, with *engine untouched, for any other text.
    [[nodiscard]] static bool fromSetting(std::string_view text, kGmEngine* engine);
    // set() of the engine the text names; false, with the choice unchanged, when it names none.
    static bool applySetting(std::string_view text);
};
