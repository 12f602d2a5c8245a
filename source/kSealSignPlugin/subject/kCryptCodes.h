// Codes the encryption and decryption of a subject set as the Host's last error.
#pragma once

constexpr int K_CERT_NO_PUBLIC_KEY = 0x2b2;          // the certificate does not open or lacks its key
constexpr int K_SYM_ALG_UNSUPPORTED = 0x613;         // a symmetric algorithm other than SM4
constexpr int K_DATA_DECODE_ERROR = 0x10;            // bad Base64 data, or no memory for a buffer
constexpr int K_CONTENT_KEY_ERROR = 0x610;           // no content key
constexpr int K_KEY_ENCRYPT_ERROR = 0x611;           // the content key does not wrap
constexpr int K_CONTENT_ENCRYPT_ERROR = 0x612;       // the content does not encrypt
constexpr int K_DIGIT_ENVELOPE_ENC_ERROR = 0x600;    // the envelope text is not Base64
constexpr int K_ENVELOPE_OPEN_ERROR = 0x620;         // the envelope does not open
constexpr int K_ENVELOPE_NO_RECIPIENT = 0x621;       // no connected key holds a recipient
constexpr int K_ENVELOPE_KEY_REFUSED = 0x622;        // unknown key algorithm or session key refused
constexpr int K_ENVELOPE_DECRYPT_INIT = 0x623;       // the key cannot set up the decryption
constexpr int K_PIN_INCORRECT = 0x0A000024;          // the key refuses the PIN
constexpr int K_FILE_OPEN_ERROR = 0x50;
constexpr int K_FILE_MAP_ERROR = 0x51;
