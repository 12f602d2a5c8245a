// Status codes shared by the subjects and the facade.
#pragma once

constexpr int K_OK = 0;
// The seal server's answer is not JSON or lacks its members.
constexpr int K_FALSE = 672;
// The seal server answered with a non-zero code; its message is the last seal-server error text.
constexpr int K_SERVER_ERROR = 409;
// An out value (result record, seal pointer) that must be empty on entry was not.
constexpr int K_OUT_NOT_EMPTY = 18;
// A plain seal-server request without the net peer.
constexpr int K_NO_NET_PLUGIN = 258;
// Signing without any certificate of the subject.
constexpr int K_NO_CERT = 688;
constexpr int K_SEAL_NOT_FOUND = 768;
// GM signing with a seal whose data type is neither version 2 nor version 4.
constexpr int K_SEAL_TYPE_UNSUPPORTED = 769;
// Cancel-signing check: neither the certificate nor the seal is the subject's.
constexpr int K_CANCEL_NOT_FOUND = 774;
// Seal building for a subject without an SM2 certificate.
constexpr int K_NO_SM2_CERT = 775;
// Seal building with a picture that does not decode or whose width or height is outside
// 0..255 (the seal stores each in one byte).
constexpr int K_BAD_PICTURE = 776;
// Nothing produced: an unknown sign type, input that does not decode, a step that failed
// without a code of its own.
constexpr int K_NOTHING_DONE = 1;
// No USB key where one is needed, nothing found, or no answer from the network.
constexpr int K_NO_KEY = 1;
// No USB key for a PIN operation or the seal loader; also recorded as the last error code.
constexpr int K_NO_KEY_PIN = 2;
// 0xA000004: the seal index file on the key is empty.
constexpr int K_SEAL_INDEX_EMPTY = 167772164;
// 0xA000031: the key holds none of the three seal layouts.
constexpr int K_NO_SEAL_LAYOUT = 167772209;
constexpr int K_SUBJECT_NOT_FOUND = 1024;
constexpr int K_CERT_UNREADABLE = 690;
constexpr int K_CERT_EXPIRED = 691;
// 0xA000006: the check time given is not a date-time.
constexpr int K_BAD_CHECK_TIME = 167772166;
// An operation whose code is not built yet; never taken for success.
constexpr int K_NOT_AVAILABLE = -1;
