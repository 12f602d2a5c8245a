// A byte buffer for keys and PINs that is wiped before its memory is given back.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <openssl/crypto.h>

// Move-only: a copy would leave a second unwiped trace of the secret.
class kSecureBytes
{
public:
    kSecureBytes() = default;
    explicit kSecureBytes(std::size_t n) : m_bytes(n) {}
    kSecureBytes(const unsigned char* data, std::size_t n) : m_bytes(data, data + n) {}
    ~kSecureBytes() { wipe(); }
    kSecureBytes(kSecureBytes&& other) noexcept : m_bytes(std::move(other.m_bytes)) { other.m_bytes.clear(); }
    kSecureBytes& operator=(kSecureBytes&& other) noexcept
    {
        if (this != &other) {
            wipe();
            m_bytes = std::move(other.m_bytes);
            other.m_bytes.clear();
        }
        return *this;
    }
    kSecureBytes(const kSecureBytes&) = delete;
    kSecureBytes& operator=(const kSecureBytes&) = delete;

    unsigned char* data() { return m_bytes.data(); }
    const unsigned char* data() const { return m_bytes.data(); }
    std::size_t size() const { return m_bytes.size(); }
    bool empty() const { return m_bytes.empty(); }
    // Shrinks without reallocating, so no unwiped copy is left behind.
    void truncate(std::size_t n)
    {
        if (n < m_bytes.size()) {
            OPENSSL_cleanse(m_bytes.data() + n, m_bytes.size() - n);
            m_bytes.resize(n);
        }
    }
    void wipe()
    {
        if (!m_bytes.empty())
            OPENSSL_cleanse(m_bytes.data(), m_bytes.size());
        m_bytes.clear();
    }

private:
    std::vector<unsigned char> m_bytes;
};
