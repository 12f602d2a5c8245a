// Which implementation runs the toolkit's SM2 and SM4 operations.
#pragma once

// The SM2 and SM4 entry points (kSm2Crypto, kSm2Verifier, kSm2Cipher, kSymCipher's SM4 modes)
// keep their signatures whatever runs behind them: keys cross as bytes or as an EVP_PKEY the
// engine takes the scalar and the point from, and results come in the byte forms their headers
// describe. Callers never reach OpenSSL's SM2 or SM4 themselves, so a program changes engines
// by one select() and nothing else.
//
// The choice is process-wide. A program makes it once at start-up, from its own settings,
// before any thread uses the toolkit; the toolkit reads no setting itself.
class kCryptoEngine
{
public:
    enum class Kind { OpenSsl, Own };

    kCryptoEngine() = delete;

    // Whether kind is built into this toolkit. Only OpenSsl is, so far.
    static bool available(Kind kind);
    // Makes kind the engine of every later operation; false, with the choice unchanged, when it
    // is not available.
    [[nodiscard]] static bool select(Kind kind);
    // OpenSsl until select() says otherwise.
    static Kind selected();
};
