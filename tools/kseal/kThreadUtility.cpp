// A crypto peer for many threads: every calling thread gets a peer instance of its own.
#include "kThreadUtility.h"

#include <map>

#include "kUtilityPlugin.h"

namespace {

// Starts at 1 and only grows, so each dispatcher gets an id no earlier one had, even at a reused
// address. Being atomic keeps dispatchers constructed on different threads distinct.
std::atomic<std::uint64_t> g_nextId{1};

// Per thread: dispatcher id -> that thread's instance. Destroyed with the thread, so an
// instance never leaves the thread that made and used it.
std::map<std::uint64_t, std::unique_ptr<IUtilityPlugin>>& threadInstances()
{
    // Built on a thread's first use and destroyed when that thread ends. Because entries are keyed
    // by dispatcher id, one thread can hold instances for several dispatchers at once.
    thread_local std::map<std::uint64_t, std::unique_ptr<IUtilityPlugin>> instances;
    return instances;
}

// These non-const arrays are handed out as the char* that GetName, GetDesc and GetVersion return.
char kName[] = "IUtilityPlugin";
char kDesc[] = "per-thread dispatcher of the crypto peer";
char kVersion[] = "1.0";

} // namespace

kThreadUtility::kThreadUtility(Factory factory) : m_factory(std::move(factory)), m_id(g_nextId++)
{
    // A null factory is replaced here, so local() never calls an empty std::function.
    if (!m_factory)
        m_factory = [] { return std::unique_ptr<IUtilityPlugin>(new kUtilityPlugin); };
}

kThreadUtility::~kThreadUtility() = default;

// Looks up the calling thread's map, returning the existing instance if there is one. Otherwise it
// makes one. If the factory throws or returns null, nothing is stored and null is returned, so the
// next call on that thread tries the factory again.
IUtilityPlugin* kThreadUtility::local()
{
    auto& instances = threadInstances();
    auto found = instances.find(m_id);
    if (found != instances.end())
        return found->second.get();
    std::unique_ptr<IUtilityPlugin> made;
    try {
        made = m_factory();
    } catch (...) {
        return nullptr;
    }
    if (!made)
        return nullptr;
    // Counts only instances that are actually stored, which is what instancesMade() reports.
    ++m_made;
    // emplace always inserts here, because find() just missed in the same thread-local map.
    return instances.emplace(m_id, std::move(made)).first->second.get();
}

char* kThreadUtility::GetName() { return kName; }
char* kThreadUtility::GetDesc() { return kDesc; }
char* kThreadUtility::GetVersion() { return kVersion; }
int kThreadUtility::Type() { return 0; }
// Returns 0 and frees nothing: the instances belong to their threads' maps, not to the caller.
int kThreadUtility::Release() { return 0; }
int kThreadUtility::GetCapability() { return 0; }

// Only the calling thread's instance drops its buffers; results handed to other threads stay
// valid.
int kThreadUtility::RecycleMemory()
{
    releaseBuffers();
    return 0;
}

void kThreadUtility::releaseBuffers()
{
    // local() makes an instance on a thread that has never called in, just to release its empty
    // buffers.
    if (IUtilityPlugin* u = local())
        u->releaseBuffers();
}

int kThreadUtility::sm3_with_sm2(const unsigned char* data, int dataLen, const unsigned char* pubKeyBlock,
                                 int pubKeyBlockLen, const char* userId, int userIdLen, unsigned char* digest)
{
    IUtilityPlugin* u = local();
    // With no instance, each forwarder returns a fixed failure value instead of calling through.
    // That value is 0 for most int results and nullptr for pointer results.
    return u ? u->sm3_with_sm2(data, dataLen, pubKeyBlock, pubKeyBlockLen, userId, userIdLen, digest) : 0;
}

int kThreadUtility::sm2Verify(const unsigned char* pubKeyBlock, int pubKeyBlockLen, const unsigned char* digest,
                              int digestLen, const unsigned char* signature, int signatureLen)
{
    IUtilityPlugin* u = local();
    // sm2Verify fails with -1 rather than 0, so a missing instance is never read as a verification
    // result of 0.
    return u ? u->sm2Verify(pubKeyBlock, pubKeyBlockLen, digest, digestLen, signature, signatureLen) : -1;
}

unsigned char* kThreadUtility::sm2SignatureToDer(const unsigned char* rs, int rsLen, int* derLen)
{
    IUtilityPlugin* u = local();
    // Forwarders that return a pointer with a length out-parameter also set that length to 0 when
    // it is given, so a caller never reads a stale length.
    if (!u) {
        if (derLen)
            *derLen = 0;
        return nullptr;
    }
    return u->sm2SignatureToDer(rs, rsLen, derLen);
}

int kThreadUtility::rsaVerify(const unsigned char* cert, int certLen, const unsigned char* data, int dataLen,
                              const unsigned char* signature, int signatureLen)
{
    IUtilityPlugin* u = local();
    return u ? u->rsaVerify(cert, certLen, data, dataLen, signature, signatureLen) : 0;
}

int kThreadUtility::bmpToBytes(const unsigned short* text, int count, char* out, int capacity)
{
    IUtilityPlugin* u = local();
    return u ? u->bmpToBytes(text, count, out, capacity) : 0;
}

int kThreadUtility::bmpToString(const unsigned short* text, int count, char* out, int capacity)
{
    IUtilityPlugin* u = local();
    return u ? u->bmpToString(text, count, out, capacity) : 0;
}

char* kThreadUtility::base64Encode(const unsigned char* data, int len)
{
    IUtilityPlugin* u = local();
    return u ? u->base64Encode(data, len) : nullptr;
}

unsigned char* kThreadUtility::base64Decode(const char* text, int len, int* outLen)
{
    IUtilityPlugin* u = local();
    if (!u) {
        if (outLen)
            *outLen = 0;
        return nullptr;
    }
    return u->base64Decode(text, len, outLen);
}

unsigned char* kThreadUtility::symEncrypt(const unsigned char* key, int keyLen, const unsigned char* data, int len,
                                          int* outLen)
{
    IUtilityPlugin* u = local();
    if (!u) {
        if (outLen)
            *outLen = 0;
        return nullptr;
    }
    return u->symEncrypt(key, keyLen, data, len, outLen);
}

unsigned char* kThreadUtility::symDecrypt(const unsigned char* key, int keyLen, const unsigned char* data, int len,
                                          int* outLen)
{
    IUtilityPlugin* u = local();
    if (!u) {
        if (outLen)
            *outLen = 0;
        return nullptr;
    }
    return u->symDecrypt(key, keyLen, data, len, outLen);
}

unsigned char* kThreadUtility::generateContentKey()
{
    IUtilityPlugin* u = local();
    return u ? u->generateContentKey() : nullptr;
}

unsigned char* kThreadUtility::sm2EncryptKey(const unsigned char* key, int keyLen, const unsigned char* pubKey,
                                             int pubKeyLen)
{
    IUtilityPlugin* u = local();
    return u ? u->sm2EncryptKey(key, keyLen, pubKey, pubKeyLen) : nullptr;
}

int kThreadUtility::sm4EncryptContent(const unsigned char* key, int keyLen, const unsigned char* in, int inLen,
                                      unsigned char* out, int* outLen)
{
    IUtilityPlugin* u = local();
    return u ? u->sm4EncryptContent(key, keyLen, in, inLen, out, outLen) : 0;
}

int kThreadUtility::aesEncryptContent(const unsigned char* key, int keyLen, const unsigned char* in, int inLen,
                                      unsigned char* out, int* outLen)
{
    IUtilityPlugin* u = local();
    return u ? u->aesEncryptContent(key, keyLen, in, inLen, out, outLen) : 0;
}

int kThreadUtility::rsaEncryptKey(const unsigned char* pubKey, int pubKeyLen, const unsigned char* key, int keyLen,
                                  unsigned char* out, int* outLen)
{
    IUtilityPlugin* u = local();
    return u ? u->rsaEncryptKey(pubKey, pubKeyLen, key, keyLen, out, outLen) : 0;
}
