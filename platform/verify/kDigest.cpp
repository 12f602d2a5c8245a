// Digests on OpenSSL's EVP interface, found by the names and OIDs documents and seals give them.
#include "kDigest.h"

#include <memory>

#include <openssl/objects.h>

#include "kOsslHandles.h"

namespace {

// Keeps one EVP_MD context for a running digest. A failed init, update or final stays in m_ok, so
// every later call returns false without touching OpenSSL again.
class Running : public kOfdHash
{
public:
    explicit Running(const EVP_MD* md)
        : m_ctx(EVP_MD_CTX_new())
    {
        // A null md or a failed context allocation leaves m_ok false, and then every update and
        // finish fails.
        m_ok = md && m_ctx && EVP_DigestInit_ex(m_ctx.get(), md, nullptr) == 1;
    }
    bool update(const char* data, std::size_t len) override
    {
        m_ok = m_ok && EVP_DigestUpdate(m_ctx.get(), data, len) == 1;
        return m_ok;
    }
    bool finish(QByteArray& digest) override
    {
        // Sized for the largest digest OpenSSL has; len reports the real size, e.g. 32 bytes for
        // SM3 or SHA-256 and 20 for SHA-1.
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        if (!m_ok || EVP_DigestFinal_ex(m_ctx.get(), out, &len) != 1)
            return false;
        digest = QByteArray(reinterpret_cast<const char*>(out), static_cast<int>(len));
        return true;
    }

private:
    kOssl<EVP_MD_CTX> m_ctx;
    bool m_ok = false;
};

} // namespace

const EVP_MD* kDigest::find(const QString& text)
{
    QByteArray name;
    for (const QChar c : text.trimmed()) {
        // A character at or below space or at or above DEL refuses the whole text, including a
        // blank inside it (only the ends were trimmed); the rest is lower-cased, so "SM3" is
        // looked up as "sm3".
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7F)
            return nullptr;
        name += static_cast<char>(c.toLower().unicode());
    }
    if (name.isEmpty())
        return nullptr;
    if (const EVP_MD* md = EVP_get_digestbyname(name.constData()))
        return md;
    // A dotted OID: only numbers and dots, so that OBJ_txt2nid does not take a long name.
    for (const char c : name) {
        if (!(c == '.' || (c >= '0' && c <= '9')))
            return nullptr;
    }
    // A digest known only by its OID is found through its nid; an OID OpenSSL does not register
    // gives NID_undef and so null.
    const int nid = OBJ_txt2nid(name.constData());
    return nid == NID_undef ? nullptr : EVP_get_digestbynid(nid);
}

const EVP_MD* kDigest::ofSignatureAlgorithm(const std::string& oid)
{
    int digest = NID_undef;
    int key = NID_undef;
    const int nid = OBJ_txt2nid(oid.c_str());
    if (nid == NID_undef || OBJ_find_sigid_algs(nid, &digest, &key) != 1 || digest == NID_undef)
        return nullptr;
    return EVP_get_digestbynid(digest);
}

QString kDigest::name(const EVP_MD* md)
{
    // The short name of the digest's nid, upper-cased: "sha256" gives "SHA256". A null md gives an
    // empty string.
    return md ? QString::fromLatin1(OBJ_nid2sn(EVP_MD_get_type(md))).toUpper() : QString();
}

QByteArray kDigest::of(const EVP_MD* md, const QByteArray& data)
{
    Running hash(md);
    QByteArray out;
    if (!hash.update(data.constData(), static_cast<std::size_t>(data.size())) || !hash.finish(out))
        return {};
    return out;
}

kOfdHashFactory kDigest::factory(const EVP_MD* md)
{
    // md is captured by value, and each call builds a fresh Running, so every hash the factory
    // hands out starts from a new init.
    return [md] { return std::unique_ptr<kOfdHash>(new Running(md)); };
}
