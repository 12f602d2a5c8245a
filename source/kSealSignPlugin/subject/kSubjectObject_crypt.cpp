// Data and file encryption of the subject base: digital envelopes for a certificate's holder,
// opened with a USB key.
#include "kSubjectObject.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>

#include <unistd.h>


#include "CJsonObject.h"
#include "IUKeyPlugin.h"
#include "IUtilityPlugin.h"
#include "kBase64.h"
#include "kCertificate.h"
#include "kDigtEnvelopeData.h"
#include "kFileMapping.h"
#include "kInputFile.h"
#include "kRuntime.h"
#include "kCodes.h"
#include "kTempFile.h"
#include "kTraceLog.h"
#include "kUtilityBuffers.h"

namespace {

constexpr char kSm2KeyOid[] = "1.2.840.10045.2.1";
constexpr char kSm4Request[] = "1.2.156.10197.1.104";
constexpr char kSm4Content[] = "1.2.156.10197.1.104.1";
constexpr char kAesContent[] = "2.16.840.1.101.3.4.1.1";
constexpr char kRsaKeyAlgorithm[] = "1.2.840.113549.1.1.1";
constexpr int kSm2SessionKey = 0x401;
constexpr int kRsaSessionKey = 0x4001;
constexpr std::size_t kBlock = 16;
constexpr std::size_t kContentKeyLen = 16;
constexpr int kSm2WrappedLen = 113; // 04 || X || Y || hash || cipher of a 16-byte key
constexpr int kRsaWrappedMax = 1024;
constexpr std::size_t kParamLen = 44;
constexpr std::size_t kPaddingWord = 36;
// Content goes to the peers a piece at a time, in whole blocks: memory stays flat for files of
// any size, and no single call comes near the peers' 32-bit lengths.
constexpr std::size_t kChunk = 8u << 20;
// How much of an envelope file's start and end is read for the envelope reader (EnvelopeFile):
// far more than the parts around the content of any envelope with a few recipients.
constexpr std::size_t kEnvelopeEdge = 1u << 20;
// The largest input whose envelope still has a 32-bit length.
constexpr std::size_t kMaxInput = (std::size_t(1) << 31) - (std::size_t(1) << 20);

using Progress = std::function<void(std::size_t consumed, std::size_t produced)>;

struct FreeDeleter
{
    void operator()(void* p) const { std::free(p); }
};
using MallocPtr = std::unique_ptr<unsigned char, FreeDeleter>;

// The certificate of an encryption: its DER and the public key that chooses the path.
struct RecipientCert
{
    QByteArray der;
    bool sm2 = false;
    std::string publicKey;
};

std::string peerText(const char* text) { return text ? std::string(text) : std::string(); }

void wipe(unsigned char* p, std::size_t n)
{
    volatile unsigned char* v = p;
    while (n--)
        *v++ = 0;
}

// Decodes and opens the certificate and checks the requested algorithm; K_OK or the code.
int prepareEncryption(IUtilityPlugin* util, const std::string& certB64, const std::string& algOid,
                      RecipientCert& out)
{
    int len = 0;
    const unsigned char* bytes = util && !certB64.empty() && certB64.size() <= INT_MAX
        ? util->base64Decode(certB64.data(), static_cast<int>(certB64.size()), &len)
        : nullptr;
    if (!bytes || len <= 0)
        return K_CERT_NO_PUBLIC_KEY;
    out.der = QByteArray(reinterpret_cast<const char*>(bytes), len);
    kCertificate cert;
    if (!cert.open(out.der) || cert.subjectPublicKey().empty())
        return K_CERT_NO_PUBLIC_KEY;
    out.sm2 = cert.subjectPublicKeyAlgorithmOID1() == kSm2KeyOid;
    out.publicKey = cert.subjectPublicKey();
    if (out.sm2 && out.publicKey.size() != 64)
        return K_CERT_NO_PUBLIC_KEY;
    if (!algOid.empty() && algOid != kSm4Request)
        return K_SYM_ALG_UNSUPPORTED;
    return K_OK;
}

// The code of a read of an input file.
int readCode(kInputFile::Result result)
{
    switch (result) {
    case kInputFile::Result::Ok:
        return K_OK;
    case kInputFile::Result::Changed:
        return K_FILE_CHANGED;
    case kInputFile::Result::OpenFailed:
    case kInputFile::Result::ReadFailed:
        break;
    }
    return K_FILE_MAP_ERROR;
}

// The bytes a content pass works on, a piece (at most kChunk) at a time: in memory, or read from
// a file at an offset into a buffer of one piece. A file is never mapped, so one cut short while
// it is read gives a code instead of a fault.
class PieceSource
{
public:
    explicit PieceSource(const uint8_t* data) : m_data(data) {}
    PieceSource(const kInputFile& file, std::size_t offset) : m_file(&file), m_offset(offset) {}

    // The n bytes at off into *out, valid until the next call: K_OK, readCode() of the file's
    // read, or K_DATA_DECODE_ERROR when the buffer cannot be had.
    int piece(std::size_t off, std::size_t n, const uint8_t** out)
    {
        if (!m_file) {
            *out = m_data + off;
            return K_OK;
        }
        if (!m_buffer && n <= kChunk)
            m_buffer.reset(new (std::nothrow) uint8_t[kChunk]);
        if (!m_buffer || n > kChunk)
            return K_DATA_DECODE_ERROR;
        if (const int rv = readCode(m_file->read(m_offset + off, n, m_buffer.get())))
            return rv;
        *out = m_buffer.get();
        return K_OK;
    }

private:
    const uint8_t* m_data = nullptr;
    const kInputFile* m_file = nullptr;
    std::size_t m_offset = 0;
    std::unique_ptr<uint8_t[]> m_buffer;
};

// K_OK while the file still has the size it was opened with: one that grew or was cut short
// while it was read has no one content the result could stand for.
int unchanged(const kInputFile& file) { return readCode(file.checkUnchanged()); }

// ECB treats every block alone, so the content is encrypted a chunk at a time: each chunk but
// the last is whole blocks, and the padding block the peer adds after it is overwritten by the
// next chunk. out needs the padded length of n (encryptedLength). The peers answer non-zero on
// success. K_OK, K_CONTENT_ENCRYPT_ERROR, or the code of a piece that does not read.
int encryptContent(IUtilityPlugin* util, bool sm4, const unsigned char* key, PieceSource& in,
                   std::size_t n, uint8_t* out, std::size_t capacity, std::size_t* written,
                   const Progress& progress)
{
    std::size_t off = 0;
    for (;;) {
        const bool last = n - off <= kChunk;
        const std::size_t piece = last ? n - off : kChunk;
        // What the peer writes for the piece, padding included; for a chunk but the last, the
        // padding block falls where the next chunk goes.
        const std::size_t room = (piece / kBlock + 1) * kBlock;
        if (capacity - off < room)
            return K_CONTENT_ENCRYPT_ERROR;
        const uint8_t* bytes = nullptr;
        if (const int rv = in.piece(off, piece, &bytes))
            return rv;
        int outLen = static_cast<int>(room);
        const int ok = sm4 ? util->sm4EncryptContent(key, kContentKeyLen, bytes, static_cast<int>(piece),
                                                     out + off, &outLen)
                           : util->aesEncryptContent(key, kContentKeyLen, bytes, static_cast<int>(piece),
                                                     out + off, &outLen);
        if (ok == 0 || outLen != static_cast<int>(room))
            return K_CONTENT_ENCRYPT_ERROR;
        if (last) {
            *written = off + static_cast<std::size_t>(outLen);
            return K_OK;
        }
        off += piece;
        if (progress)
            progress(off, off);
    }
}

// A content key that wipes itself.
struct ContentKey
{
    unsigned char bytes[kContentKeyLen];
    ContentKey() = default;
    ~ContentKey() { wipe(bytes, sizeof bytes); }
    ContentKey(const ContentKey&) = delete;
    ContentKey& operator=(const ContentKey&) = delete;
};

// A fresh content key into key, wrapped for the certificate's holder as env's recipient. K_OK
// or the failing step's code.
int newContentKey(IUtilityPlugin* util, const RecipientCert& cert, kDigtEnvelopeData& env, ContentKey& key)
{
    const unsigned char* peerKey = util->generateContentKey();
    if (!peerKey)
        return K_CONTENT_KEY_ERROR;
    std::memcpy(key.bytes, peerKey, sizeof key.bytes);
    const auto* der = reinterpret_cast<const uint8_t*>(cert.der.constData());
    const auto* pub = reinterpret_cast<const unsigned char*>(cert.publicKey.data());
    if (cert.sm2) {
        unsigned char point[65];
        point[0] = 0x04;
        std::memcpy(point + 1, pub, 64);
        const unsigned char* wrapped = util->sm2EncryptKey(key.bytes, sizeof key.bytes, point, sizeof point);
        // The recipient holds the ciphertext without its leading 04 octet.
        if (!wrapped || !env.addRecipient(der, cert.der.size(), wrapped + 1, kSm2WrappedLen - 1,
                                          kDigtEnvelopeData::kSm2KeyAlgorithm))
            return K_KEY_ENCRYPT_ERROR;
    } else {
        unsigned char wrapped[kRsaWrappedMax];
        int wrappedLen = kRsaWrappedMax;
        if (cert.publicKey.size() > INT_MAX
            || util->rsaEncryptKey(pub, static_cast<int>(cert.publicKey.size()), key.bytes, sizeof key.bytes, wrapped,
                                   &wrappedLen) <= 0
            || wrappedLen <= 0 || wrappedLen > kRsaWrappedMax
            || !env.addRecipient(der, cert.der.size(), wrapped, wrappedLen, kRsaKeyAlgorithm))
            return K_KEY_ENCRYPT_ERROR;
    }
    return K_OK;
}

std::string contentAlgorithmOf(const RecipientCert& cert) { return cert.sm2 ? kSm4Content : kAesContent; }

// Encrypted content is the plaintext padded to whole blocks: always one block more than the
// whole blocks it fills.
std::size_t encryptedLength(std::size_t n) { return (n / kBlock + 1) * kBlock; }

// The in-memory envelope encryptor: a fresh content key wrapped for the certificate's holder,
// the data encrypted under it into work, and the envelope made ready to build. The content
// algorithm goes to contentAlgorithm. K_OK or the failing step's code.
int sealContent(IUtilityPlugin* util, const RecipientCert& cert, const uint8_t* data, std::size_t n,
                uint8_t* work, std::size_t workLen, kDigtEnvelopeData& env, std::string& contentAlgorithm,
                const Progress& progress)
{
    ContentKey key;
    if (const int rv = newContentKey(util, cert, env, key))
        return rv;
    std::size_t contentLen = 0;
    PieceSource source(data);
    if (const int rv = encryptContent(util, cert.sm2, key.bytes, source, n, work, workLen, &contentLen, progress))
        return rv;
    env.setContent(work, static_cast<uint32_t>(contentLen));
    contentAlgorithm = contentAlgorithmOf(cert);
    return K_OK;
}

// A key opened for decryption, with the container that holds the recipient; both closed on
// every path.
class OpenedKey
{
public:
    OpenedKey(IUKeyPlugin* ukey, int key) : m_ukey(ukey), m_key(key) {}
    ~OpenedKey()
    {
        if (m_container > 0)
            m_ukey->CloseContainer(m_key, m_container);
        if (m_key >= 0)
            m_ukey->CloseKey(m_key);
    }
    OpenedKey(const OpenedKey&) = delete;
    OpenedKey& operator=(const OpenedKey&) = delete;
    OpenedKey(OpenedKey&& o) noexcept : m_ukey(o.m_ukey), m_key(o.m_key), m_container(o.m_container)
    {
        o.m_key = -1;
        o.m_container = 0;
    }

    int key() const { return m_key; }
    long container() const { return m_container; }
    void setContainer(long container) { m_container = container; }

private:
    IUKeyPlugin* m_ukey;
    int m_key;
    long m_container = 0;
};

struct Recycle
{
    IUKeyPlugin* ukey;
    ~Recycle() { ukey->RecycleMemory(); }
};

// The first container of the connected keys whose encryption certificate is one of the
// envelope's recipients; index receives that recipient. Null when none is.
std::unique_ptr<OpenedKey> findRecipientKey(IUKeyPlugin* ukey, const kDigtEnvelopeData& env, int& index)
{
    const int count = ukey->GetKeyCount();
    for (int i = 0; i < count; ++i) {
        const int key = ukey->OpenKey(i);
        if (key < 0)
            continue;
        auto opened = std::make_unique<OpenedKey>(ukey, key);
        neb::CJsonObject names;
        if (!names.Parse(peerText(ukey->ListContainers(key))) || !names.IsArray())
            continue;
        for (int c = 0; c < names.ArraySize(); ++c) {
            std::string name;
            if (!names.GetElementString(c, name))
                continue;
            const long container = ukey->OpenContainer(key, name.c_str());
            if (container < 1)
                continue;
            QByteArray der;
            if (Base64DecodeStrict(peerText(ukey->ExportCertificate(key, container, 0)), der) && !der.isEmpty()
                && der.size() <= INT_MAX) {
                index = env.findRecipient(reinterpret_cast<const uint8_t*>(der.constData()), der.size());
                if (index >= 0) {
                    opened->setContainer(container);
                    return opened;
                }
            }
            ukey->CloseContainer(key, container);
        }
    }
    return nullptr;
}

// Decrypts the content on the key a chunk at a time: ECB again lets each chunk but the last
// go without padding; the last one carries the PKCS#7 padding. K_OK or the code; a content that
// is not whole blocks, which no key opens, is K_ENVELOPE_OPEN_ERROR before any is read.
int decryptContent(IUKeyPlugin* ukey, const OpenedKey& key, long session, PieceSource& in, std::size_t n,
                   uint8_t* out, std::size_t capacity, std::size_t* written, const Progress& progress)
{
    if (n % kBlock != 0)
        return K_ENVELOPE_OPEN_ERROR;
    std::size_t off = 0;
    std::size_t pos = 0;
    for (;;) {
        const bool last = n - off <= kChunk;
        const std::size_t piece = last ? n - off : kChunk;
        const uint8_t* bytes = nullptr;
        if (const int rv = in.piece(off, piece, &bytes))
            return rv;
        // IV 32 bytes, IV length, padding type, feedback bits: little-endian words.
        unsigned char params[kParamLen] = {};
        params[kPaddingWord] = last ? 1 : 0;
        if (!ukey->DecryptInit(key.key(), session, params))
            return K_ENVELOPE_DECRYPT_INIT;
        int outLen = static_cast<int>(std::min<std::size_t>(capacity - pos, INT_MAX));
        const int rv = ukey->KeyDecrypt(key.key(), session, bytes, static_cast<int>(piece), out + pos, &outLen);
        if (rv != 0)
            return rv;
        // A peer that claims more than the room it had, or a short middle chunk, is not believed.
        if (outLen < 0 || static_cast<std::size_t>(outLen) > capacity - pos
            || (!last && static_cast<std::size_t>(outLen) != piece))
            return K_ENVELOPE_DECRYPT_INIT;
        pos += static_cast<std::size_t>(outLen);
        off += piece;
        if (last) {
            *written = pos;
            return K_OK;
        }
        if (progress)
            progress(off, pos);
    }
}

// An envelope file as the envelope reader sees it: the file's first and last kEnvelopeEdge bytes
// laid over zeros the size of the file; the content itself is read from the file a piece at a time
// as it is decrypted. Everything the reader takes from before the content must lie in the head.
// After the content come at most unprotected attributes, which the reader passes over (and bytes
// after the envelope, which it never reads): the tail holds them for all but giant envelopes.
struct EnvelopeFile
{
    const kInputFile* file = nullptr;
    std::size_t headEnd = 0;   // [0, headEnd) holds the file's bytes
    std::size_t tailStart = 0; // so does [tailStart, size)
};

// The file's head and tail into standIn (zeros of the file's size). K_OK or the code.
int readEdges(const kInputFile& file, uint8_t* standIn, EnvelopeFile& view)
{
    const std::size_t size = file.size();
    view.file = &file;
    view.headEnd = std::min(size, kEnvelopeEdge);
    view.tailStart = std::max(view.headEnd, size - std::min(size, kEnvelopeEdge));
    if (const int rv = readCode(file.read(0, view.headEnd, standIn)))
        return rv;
    return readCode(file.read(view.tailStart, size - view.tailStart, standIn + view.tailStart));
}

// The envelope decryptor: opens the envelope, finds the key with a recipient, checks the PIN
// and decrypts the content into out (capacity bytes; *written receives the plaintext length).
// The content is read from der, or with file from that file (der then being its stand-in, see
// EnvelopeFile). progress hears offsets into der and out. K_OK or the failing step's code.
int decryptEnvelope(const uint8_t* der, std::size_t len, const std::string& pin, uint8_t* out,
                    std::size_t capacity, std::size_t* written, const Progress& progress,
                    const EnvelopeFile* file = nullptr)
{
    kDigtEnvelopeData env;
    if (len > INT_MAX || !env.openEnvelope(der, static_cast<int>(len)))
        return K_ENVELOPE_OPEN_ERROR;
    const std::size_t contentOffset = static_cast<std::size_t>(env.content() - der);
    // Parts before the content beyond the head would have been read as zeros.
    if (file && contentOffset > file->headEnd)
        return K_ENVELOPE_OPEN_ERROR;
    PieceSource content = file ? PieceSource(*file->file, contentOffset) : PieceSource(env.content());
    IUKeyPlugin* ukey = kRuntime::ukeyPlugin();
    if (!ukey) {
        kRuntime::preparePeerPlugins();
        ukey = kRuntime::ukeyPlugin();
    }
    if (!ukey)
        return K_ENVELOPE_NO_RECIPIENT;
    Recycle recycle{ukey};
    int index = -1;
    const std::unique_ptr<OpenedKey> key = findRecipientKey(ukey, env, index);
    if (!key)
        return K_ENVELOPE_NO_RECIPIENT;
    if ((ukey->VerifyKeyPin(key->key(), pin.c_str(), 0) & 0xff) == 0)
        return K_PIN_INCORRECT;
    const kDigtEnvelopeData::Recipient* recipient = env.recipient(index);
    const QByteArray& keyAlgorithm = recipient->keyAlgorithm;
    const int algId = keyAlgorithm == kDigtEnvelopeData::kSm2KeyAlgorithm ? kSm2SessionKey
        : keyAlgorithm.startsWith(kDigtEnvelopeData::kRsaKeyAlgorithmPrefix) ? kRsaSessionKey
                                                                             : 0;
    const QByteArray raw = env.recoverEncryptedKey(index);
    if (algId == 0 || raw.isEmpty())
        return K_ENVELOPE_KEY_REFUSED;
    const long session = ukey->ImportSessionKey(key->key(), key->container(), algId,
                                                reinterpret_cast<const unsigned char*>(raw.constData()),
                                                raw.size(), 0);
    if (session < 1)
        return K_ENVELOPE_KEY_REFUSED;
    const Progress shifted = progress ? Progress([&](std::size_t consumed, std::size_t produced) {
        progress(contentOffset + consumed, produced);
    })
                                      : Progress();
    return decryptContent(ukey, *key, session, content, env.contentLength(), out, capacity, written, shifted);
}

int g_lastCode = 0;

// Each operation starts by clearing the code, in the Host and here.
void resetCode()
{
    g_lastCode = 0;
    kRuntime::setLastErrorCode(0);
}

int failWith(kTraceScope& trace, int line, int code, const char* close = nullptr)
{
    if (close)
        trace.setClose(line, QString::fromLatin1(close));
    g_lastCode = code;
    kRuntime::setLastErrorCode(code);
    return code;
}

} // namespace

#define K_FAIL(code, ...) failWith(trace, __LINE__, code, ##__VA_ARGS__)

int kSubjectObject::lastCryptCode() { return g_lastCode; }

unsigned char* kSubjectObject::EncryptData(const std::string& dataB64, const std::string& algOid,
                                           const std::string& certB64, const std::string&, int* outLen)
{
    K_TRACE_SCOPE(trace, "kSubjectObject::EncryptData");
    if (outLen)
        *outLen = 0;
    resetCode();
    IUtilityPlugin* util = kRuntime::utility();
    kUtilityBuffers release(util);
    RecipientCert cert;
    if (const int rv = prepareEncryption(util, certB64, algOid, cert))
        return K_FAIL(rv), nullptr;
    int dataLen = 0;
    static const unsigned char kNothing[1] = {0};
    // An empty text is the Base64 of no bytes; the peer answers null for it.
    const unsigned char* data = dataB64.empty() ? kNothing
        : dataB64.size() <= INT_MAX ? util->base64Decode(dataB64.data(), static_cast<int>(dataB64.size()), &dataLen)
                                    : nullptr;
    if (!data || dataLen < 0 || static_cast<std::size_t>(dataLen) > kMaxInput)
        return K_FAIL(K_DATA_DECODE_ERROR), nullptr;
    const std::size_t workLen = static_cast<std::size_t>(dataLen) + kBlock;
    MallocPtr work(static_cast<unsigned char*>(std::malloc(workLen)));
    if (!work)
        return K_FAIL(K_DATA_DECODE_ERROR), nullptr;
    kDigtEnvelopeData env;
    std::string contentAlgorithm;
    if (const int rv = sealContent(util, cert, data, static_cast<std::size_t>(dataLen), work.get(), workLen, env,
                                   contentAlgorithm, Progress()))
        return K_FAIL(rv), nullptr;
    int envLen = 0;
    if (!env.buildEnvelope(nullptr, &envLen, contentAlgorithm, cert.sm2) || envLen <= 0)
        return K_FAIL(K_CONTENT_ENCRYPT_ERROR), nullptr;
    MallocPtr out(static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(envLen))));
    if (!out)
        return K_FAIL(K_DATA_DECODE_ERROR), nullptr;
    int capacity = envLen;
    if (!env.buildEnvelope(out.get(), &capacity, contentAlgorithm, cert.sm2) || capacity != envLen)
        return K_FAIL(K_CONTENT_ENCRYPT_ERROR), nullptr;
    if (outLen)
        *outLen = envLen;
    return out.release();
}

unsigned char* kSubjectObject::DecryptData(const std::string& envelopeB64, const std::string& pin, int* outLen)
{
    K_TRACE_SCOPE(trace, "kSubjectObject::DecryptData");
    if (outLen)
        *outLen = 0;
    resetCode();
    IUtilityPlugin* util = kRuntime::utility();
    kUtilityBuffers release(util);
    int len = 0;
    const unsigned char* der = util && envelopeB64.size() <= INT_MAX
        ? util->base64Decode(envelopeB64.data(), static_cast<int>(envelopeB64.size()), &len)
        : nullptr;
    if (!der || len < 0)
        return K_FAIL(K_DIGIT_ENVELOPE_ENC_ERROR, " End K_DIGIT_ENVELOPE_ENC_ERROR"), nullptr;
    // Zero-filled, as large as the envelope: the plaintext is never longer than its content.
    MallocPtr out(static_cast<unsigned char*>(std::calloc(static_cast<std::size_t>(len) + 1, 1)));
    if (!out)
        return K_FAIL(K_DATA_DECODE_ERROR), nullptr;
    std::size_t written = 0;
    if (const int rv = decryptEnvelope(der, static_cast<std::size_t>(len), pin, out.get(),
                                       static_cast<std::size_t>(len), &written, Progress()))
        return K_FAIL(rv), nullptr;
    if (outLen)
        *outLen = static_cast<int>(written);
    return out.release();
}

int kSubjectObject::EncryptFileW(const std::string& srcPath, const std::string& destPath, const std::string& algOid,
                                 const std::string& certB64, const std::string&)
{
    K_TRACE_SCOPE(trace, "kSubjectObject::EncryptFileW");
    resetCode();
    IUtilityPlugin* util = kRuntime::utility();
    kUtilityBuffers release(util);
    RecipientCert cert;
    if (const int rv = prepareEncryption(util, certB64, algOid, cert))
        return K_FAIL(rv);

    kInputFile input;
    if (input.open(srcPath) != kInputFile::Result::Ok)
        return K_FAIL(K_FILE_OPEN_ERROR, " End K_FILE_OPEN_ERROR 1");
    if (input.size() > kMaxInput)
        return K_FAIL(K_FILE_MAP_ERROR, " End K_FILE_MAP_ERROR 1");
    // The envelope is written under a private name beside the destination and renamed only
    // when complete, so a failure never leaves something that looks like an envelope.
    kTempFile output;
    if (destPath.empty() || !output.createBeside(destPath))
        return K_FAIL(K_FILE_OPEN_ERROR, " End K_FILE_OPEN_ERROR 2");

    kDigtEnvelopeData env;
    ContentKey key;
    if (const int rv = newContentKey(util, cert, env, key))
        return K_FAIL(rv);
    const std::string contentAlgorithm = contentAlgorithmOf(cert);
    // The content is the envelope's last element and its length is known before it exists: the
    // output is sized from the envelope itself, the content encrypted straight into its place,
    // and the envelope then built around it, so no copy of the file is ever held.
    const std::size_t contentLen = encryptedLength(input.size());
    env.setContent(nullptr, static_cast<uint32_t>(contentLen));
    int envLen = 0;
    if (!env.buildEnvelope(nullptr, &envLen, contentAlgorithm, cert.sm2) || envLen <= 0
        || static_cast<std::size_t>(envLen) <= contentLen)
        return K_FAIL(K_CONTENT_ENCRYPT_ERROR);
    kFileMapping outMap;
    if (!outMap.mapWritable(output.fd(), static_cast<std::size_t>(envLen)))
        return K_FAIL(K_FILE_MAP_ERROR, " End K_FILE_MAP_ERROR 1");
    const std::size_t contentOffset = static_cast<std::size_t>(envLen) - contentLen;
    uint8_t* content = outMap.writable() + contentOffset;
    const Progress progress = [&](std::size_t, std::size_t produced) { outMap.release(contentOffset, produced); };
    std::size_t written = 0;
    PieceSource source(input, 0);
    if (const int rv = encryptContent(util, cert.sm2, key.bytes, source, input.size(), content, contentLen, &written,
                                      progress))
        return K_FAIL(rv, rv == K_FILE_CHANGED ? " End K_FILE_CHANGED" : nullptr);
    if (written != contentLen)
        return K_FAIL(K_CONTENT_ENCRYPT_ERROR);
    if (const int rv = unchanged(input))
        return K_FAIL(rv, rv == K_FILE_CHANGED ? " End K_FILE_CHANGED" : nullptr);
    env.setContent(content, static_cast<uint32_t>(contentLen));
    int capacity = envLen;
    if (!env.buildEnvelope(outMap.writable(), &capacity, contentAlgorithm, cert.sm2) || capacity != envLen)
        return K_FAIL(K_CONTENT_ENCRYPT_ERROR);
    if (!outMap.sync())
        return K_FAIL(K_FILE_MAP_ERROR, " End K_FILE_MAP_ERROR 1");
    outMap.unmap();
    if (!output.commit(destPath))
        return K_FAIL(K_FILE_OPEN_ERROR, " End K_FILE_OPEN_ERROR 2");
    return K_OK;
}

int kSubjectObject::DecryptFileW(const std::string& srcPath, const std::string& destPath, const std::string& pin)
{
    K_TRACE_SCOPE(trace, "kSubjectObject::DecryptFileW");
    resetCode();
    kInputFile input;
    if (input.open(srcPath) != kInputFile::Result::Ok)
        return K_FAIL(K_FILE_OPEN_ERROR, " End K_FILE_OPEN_ERROR 1");
    kFileMapping standIn;
    EnvelopeFile envelope;
    if (!standIn.mapZeros(input.size()))
        return K_FAIL(K_FILE_MAP_ERROR, " End K_FILE_MAP_ERROR 1");
    if (const int rv = readEdges(input, standIn.writable(), envelope))
        return K_FAIL(rv, rv == K_FILE_CHANGED ? " End K_FILE_CHANGED" : nullptr);
    // Plaintext reaches the destination name only once it is complete and checked.
    kTempFile output;
    if (destPath.empty() || !output.createBeside(destPath))
        return K_FAIL(K_FILE_OPEN_ERROR, " End K_FILE_OPEN_ERROR 2");
    kFileMapping outMap;
    if (!outMap.mapWritable(output.fd(), input.size()))
        return K_FAIL(K_FILE_MAP_ERROR, " End K_FILE_MAP_ERROR 1");
    std::size_t written = 0;
    const Progress progress = [&](std::size_t, std::size_t produced) { outMap.release(0, produced); };
    if (const int rv = decryptEnvelope(standIn.data(), standIn.size(), pin, outMap.writable(), outMap.size(), &written,
                                       progress, &envelope))
        return K_FAIL(rv, rv == K_FILE_CHANGED ? " End K_FILE_CHANGED" : nullptr);
    if (const int rv = unchanged(input))
        return K_FAIL(rv, rv == K_FILE_CHANGED ? " End K_FILE_CHANGED" : nullptr);
    if (!outMap.sync())
        return K_FAIL(K_FILE_MAP_ERROR, " End K_FILE_MAP_ERROR 1");
    outMap.unmap();
    if (::ftruncate(output.fd(), static_cast<off_t>(written)) != 0)
        return K_FAIL(K_FILE_MAP_ERROR, " End K_FILE_MAP_ERROR 1");
    if (!output.commit(destPath))
        return K_FAIL(K_FILE_OPEN_ERROR, " End K_FILE_OPEN_ERROR 2");
    return K_OK;
}
