// Which implementation runs the GM primitives (SM2, SM4): ours, or OpenSSL's as the reference.
#pragma once

#include <string_view>

enum class kGmEngine : unsigned char
{
    Ours,
    OpenSsl,
};

// The process-wide choice that calls without an explicit engine use. Ours unless set.
// Reading and setting are atomic; objects keep the engine they were made with.
class kGmEngineChoice
{
public:
    kGmEngineChoice() = delete;

    static kGmEngine current();
    static void set(kGmEngine engine);

    // The engine a setting's text names: empty -> Ours, "openssl" (any case) -> OpenSsl.
    // False, with *engine untouched, for any other text.
    [[nodiscard]] static bool fromSetting(std::string_view text, kGmEngine* engine);
};
