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
