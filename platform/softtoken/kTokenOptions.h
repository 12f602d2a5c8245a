// The software token's options: the folder of its tokens, the scrypt cost of new PINs and the
// engine of its SM2 and SM4.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "skf.h"

// The token reads no configuration of its own: whoever loads it hands these through
// KST_SetOption. Until then, and after an empty value, each option has its default.
class kTokenOptions
{
public:
    static constexpr const char* kDir = "SoftTokenDir";
    static constexpr const char* kKdfCost = "SoftTokenKdfCost";
    static constexpr const char* kCryptoEngine = "CryptoEngine";

    // name is kDir (an absolute path), kKdfCost (a decimal number from kTokenCrypto::kMinPinCost
    // to kMaxPinCost, no sign, no blanks) or kCryptoEngine (kGmEngineChoice::fromSetting's texts;
    // it sets the token library's engine, and keys opened after it use it); an empty or null
    // value restores the default. SAR_OK; SAR_INVALIDPARAMERR for a null or unknown name or a
    // value the option refuses, which leaves the option as it was.
    ULONG set(const char* name, const char* value);

    // The folder set, else $XDG_DATA_HOME/kseal/tokens when that variable is absolute, else
    // $HOME/.local/share/kseal/tokens; the variables are read at every call.
    std::string root() const;
    // The cost set (scrypt's N is 2^cost), else kTokenCrypto::kPinCost.
    std::uint32_t pinCost() const;

private:
    std::string m_dir;
    std::optional<std::uint32_t> m_cost;
};
