// One connection of ksealserver as cpp-httplib's Stream: a non-blocking socket (and its TLS
// session) whose reads and writes end at deadlines, not at the client's pace.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include <httplib.h>
#include <openssl/ssl.h>

#include "kOsslHandles.h"

// cpp-httplib's own stream waits a read timeout per byte, so a client that sends one byte now
// and then holds a worker for as long as it likes. Here every wait is bounded by the deadline of
// the phase the connection is in: the TLS handshake, a request's headers (from its first byte),
// its body (from the end of its headers), the answer's writing. Past it, read and write fail and
// the server closes the connection. Waits are cut into slices so that stopping() ends them
// within a fraction of a second.
class kDeadlineStream : public httplib::Stream
{
public:
    using Clock = std::chrono::steady_clock;

    // fd stays the caller's (it closes it); it is made non-blocking here. stopping: asked
    // between slices of every wait; true ends the wait as a failure.
    kDeadlineStream(int fd, std::function<bool()> stopping);
    ~kDeadlineStream() override = default;
    kDeadlineStream(const kDeadlineStream&) = delete;
    kDeadlineStream& operator=(const kDeadlineStream&) = delete;

    // The server side of a TLS handshake on ctx within limit; false when it fails or is late.
    // With ctx requiring a client certificate, a client without one fails here.
    [[nodiscard]] bool acceptTls(SSL_CTX* ctx, Clock::duration limit);
    // The TLS session, or null on plain HTTP.
    const SSL* ssl() const { return m_ssl.get(); }

    // Waits up to limit for the first byte of a request; false when none comes (or stopping).
    [[nodiscard]] bool awaitRequest(Clock::duration limit);
    // The deadlines of one request: its headers from now, then its body from bodyStarts(); its
    // answer is written within the writing limit from its first byte out.
    void requestStarts(Clock::duration headerLimit, Clock::duration bodyLimit, Clock::duration writeLimit);
    void bodyStarts();
    // Sends TLS's close_notify when there is a session (best effort, never waits).
    void closeTls();

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    int socket() const override { return m_fd; }

    // The numeric address of fd's peer (or own end); empty when it cannot be read.
    static void addressOf(int fd, bool peer, std::string& ip, int& port);

private:
    // Waits until fd has one of events or deadline passes; false at the deadline, on stopping()
    // or a failed poll.
    bool await(short events, Clock::time_point deadline) const;
    // One receive into ptr (TLS or plain) within the current read deadline: bytes, 0 at the end
    // of the stream, -1 on failure or lateness.
    ssize_t receive(char* ptr, std::size_t size);
    // OpenSSL's wish after a call that returned n: true to retry after the wait it asked for.
    bool retryTls(int n, Clock::time_point deadline);

    int m_fd;
    std::function<bool()> m_stopping;
    kOssl<SSL> m_ssl;
    Clock::time_point m_readDeadline{};
    Clock::time_point m_writeDeadline{};
    Clock::duration m_bodyLimit{};
    Clock::duration m_writeLimit{};
    bool m_writing = false;
    // What was received and not yet read: httplib reads its header lines one byte at a time.
    char m_buffer[4096];
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
};
