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
constexpr int K_SUBJECT_NOT_FOUND = 1024;
constexpr int K_CERT_UNREADABLE = 690;
constexpr int K_CERT_EXPIRED = 691;
// 0xA000006: the check time given is not a date-time.
constexpr int K_BAD_CHECK_TIME = 167772166;
// An operation whose code is not built yet; never taken for success.
constexpr int K_NOT_AVAILABLE = -1;
