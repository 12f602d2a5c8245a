// The records of a software token folder: binary reader and writer.
#include "kTokenRecord.h"

#include <set>

#include "kTokenCrypto.h"
#include "skf.h"

namespace {

// Only the three letters are written and compared. The array's terminating NUL never reaches a
// record.
constexpr char kMagic[] = "KST";
constexpr unsigned char kVersion = 1;
// PINs with their KDF kind; version 1 PINs are PBKDF2 without a kind field.
constexpr unsigned char kPinsVersion = 2;
constexpr char kDeviceKind = 'D';
constexpr char kIndexKind = 'I';
constexpr char kPinsKind = 'P';
constexpr char kContainerKind = 'C';

// One cursor over the record and one checked take; nothing else moves through the input.
class Reader
{
public:
    // The reader points into bytes, so that string must outlive it.
    explicit Reader(const std::string& bytes) : m_p(bytes.data()), m_left(bytes.size()) {}

    bool take(std::size_t n, const char*& out)
    {
        // Failure sticks. Once m_ok is false, every later take fails, so a chain of reads can be
        // checked once through done().
        if (!m_ok || n > m_left)
            return m_ok = false;
        out = m_p;
        m_p += n;
        m_left -= n;
        return true;
    }
    bool u32(std::uint32_t& v)
    {
        const char* p = nullptr;
        if (!take(4, p))
            return false;
        const auto* u = reinterpret_cast<const unsigned char*>(p);
        // The value is big-endian. For example, 00 00 01 02 reads as 258.
        v = std::uint32_t(u[0]) << 24 | std::uint32_t(u[1]) << 16 | std::uint32_t(u[2]) << 8 | u[3];
        return true;
    }
    // A byte string of min..max bytes.
    bool bytes(std::string& out, std::size_t min, std::size_t max)
    {
        std::uint32_t n = 0;
        const char* p = nullptr;
        // The length is checked against max before take, so a huge stated length fails without
        // allocating or reading.
        if (!u32(n) || n < min || n > max || !take(n, p))
            return m_ok = false;
        out.assign(p, n);
        return true;
    }
    bool count(std::size_t& n, std::size_t max)
    {
        std::uint32_t v = 0;
        if (!u32(v) || v > max)
            return m_ok = false;
        n = v;
        return true;
    }
    // The header of kind with a version from 1 to newest, which version gets.
    bool header(char kind, unsigned char newest, unsigned char& version)
    {
        const char* p = nullptr;
        // The header is five bytes: the magic, the kind letter, and the version.
        if (!take(5, p) || std::string(p, 3) != kMagic || p[3] != kind)
            return m_ok = false;
        version = static_cast<unsigned char>(p[4]);
        // Version 0 and any version newer than the reader knows are refused.
        if (version < 1 || version > newest)
            return m_ok = false;
        return true;
    }
    bool header(char kind)
    {
        unsigned char version = 0;
        // Kinds with a single format accept only kVersion.
        return header(kind, kVersion, version);
    }
    bool fail() { return m_ok = false; }
    // Every byte read and no step failed.
    bool done() const { return m_ok && m_left == 0; }

private:
    const char* m_p;
    std::size_t m_left;
    bool m_ok = true;
};

class Writer
{
public:
    explicit Writer(char kind, unsigned char version = kVersion)
    {
        m_out.append(kMagic, 3);
        m_out.push_back(kind);
        m_out.push_back(static_cast<char>(version));
    }
    void u32(std::uint32_t v)
    {
        const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        m_out.append(b, 4);
    }
    void bytes(const std::string& s)
    {
        // Any length truncated by this cast is caught when checked() decodes the result.
        u32(static_cast<std::uint32_t>(s.size()));
        m_out += s;
    }
    const std::string& result() const { return m_out; }

private:
    std::string m_out;
};

// ids is shared with the caller, so an id must be unique across the whole record, not only in this
// list. Names need only be unique within the list.
bool readNamedIds(Reader& r, std::vector<kTokenNamedId>& out, std::size_t maxCount,
                  std::size_t maxName, std::set<std::string>& ids)
{
    std::size_t n = 0;
    if (!r.count(n, maxCount))
        return false;
    std::set<std::string> names;
    out.clear();
    for (std::size_t i = 0; i < n; ++i) {
        kTokenNamedId e;
        if (!r.bytes(e.name, 1, maxName) || !r.bytes(e.id, kTokenRecord::kIdLen, kTokenRecord::kIdLen))
            return false;
        if (!kTokenRecord::validName(e.name, maxName) || !kTokenRecord::validId(e.id)
            || !names.insert(e.name).second || !ids.insert(e.id).second)
            return r.fail();
        out.push_back(std::move(e));
    }
    return true;
}

void writeNamedIds(Writer& w, const std::vector<kTokenNamedId>& list)
{
    w.u32(static_cast<std::uint32_t>(list.size()));
    for (const kTokenNamedId& e : list) {
        w.bytes(e.name);
        w.bytes(e.id);
    }
}

// Version 1 wrote retries, remaining, iterations; version 2 retries, remaining, kind, cost, r, p.
bool readPin(Reader& r, unsigned char version, kTokenPin& pin)
{
    // Version 1 has no kind field and means PBKDF2, so that is the default. Version 1 also zeroes
    // r and p.
    std::uint32_t kdf = static_cast<std::uint32_t>(kTokenPin::Kdf::Pbkdf2HmacSha256);
    pin.blockSize = pin.parallelism = 0;
    // Both groups are read before the test, but the sticky failure makes a short input fail either
    // way.
    const bool counts = r.u32(pin.maxRetries) && r.u32(pin.remaining);
    const bool kdfFields = version == 1
        ? r.u32(pin.cost)
        : r.u32(kdf) && r.u32(pin.cost) && r.u32(pin.blockSize) && r.u32(pin.parallelism);
    // Only the two known KDF kinds are accepted.
    if (!counts || !kdfFields
        || (kdf != static_cast<std::uint32_t>(kTokenPin::Kdf::Pbkdf2HmacSha256)
            && kdf != static_cast<std::uint32_t>(kTokenPin::Kdf::Scrypt)))
        return r.fail();
    pin.kdf = static_cast<kTokenPin::Kdf>(kdf);
    return r.bytes(pin.salt, kTokenRecord::kSaltLen, kTokenRecord::kSaltLen)
        && r.bytes(pin.wrappedKey, kTokenRecord::kWrappedKeyLen, kTokenRecord::kWrappedKeyLen)
        && pin.maxRetries >= 1 && pin.maxRetries <= kTokenRecord::kMaxRetries
        && pin.remaining <= pin.maxRetries && kTokenCrypto::parametersAccepted(pin);
}

void writePin(Writer& w, const kTokenPin& pin)
{
    // The writer always uses the version-2 layout, which matches the kPinsVersion header that
    // encode writes.
    w.u32(pin.maxRetries);
    w.u32(pin.remaining);
    w.u32(static_cast<std::uint32_t>(pin.kdf));
    w.u32(pin.cost);
    w.u32(pin.blockSize);
    w.u32(pin.parallelism);
    w.bytes(pin.salt);
    w.bytes(pin.wrappedKey);
}

bool readKeyPair(Reader& r, kTokenKeyPair& pair)
{
    // Empty strings are allowed and mean the pair is absent.
    return r.bytes(pair.publicKey, 0, kTokenRecord::kMaxPublicKey)
        && r.bytes(pair.sealedPrivateKey, 0, kTokenRecord::kMaxSealedKey);
}

// The encoders refuse what the decoders would refuse: one set of rules.
template <typename Record>
std::string checked(const std::string& bytes)
{
    Record back;
    // For example, a 64-byte container name exceeds kContainerNameMax, so decoding fails and
    // encode returns an empty string.
    return kTokenRecord::decode(bytes, back) ? bytes : std::string();
}

} // namespace

bool kTokenRecord::validName(const std::string& name, std::size_t max)
{
    return !name.empty() && name.size() <= max && name.find('\0') == std::string::npos;
}

bool kTokenRecord::validId(const std::string& id)
{
    // Only lowercase hex digits pass. An uppercase id of the right length is refused.
    if (id.size() != kIdLen)
        return false;
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

bool kTokenRecord::validSerial(const std::string& serial)
{
    if (serial.empty() || serial.size() > kSerialMax)
        return false;
    for (char c : serial)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'
              || c == '_'))
            return false;
    return true;
}

std::string kTokenRecord::encode(const kTokenDevice& device)
{
    Writer w(kDeviceKind);
    w.bytes(device.serial);
    w.bytes(device.instance);
    w.bytes(device.label);
    writeNamedIds(w, device.apps);
    return checked<kTokenDevice>(w.result());
}

bool kTokenRecord::decode(const std::string& bytes, kTokenDevice& out)
{
    // Oversized input is refused before any parsing.
    if (bytes.size() > kMaxRecordSize)
        return false;
    Reader r(bytes);
    std::set<std::string> ids;
    // The instance id goes into ids first, so an application id equal to it is refused.
    return r.header(kDeviceKind) && r.bytes(out.serial, 1, kSerialMax) && validSerial(out.serial)
        && r.bytes(out.instance, kIdLen, kIdLen) && validId(out.instance) && ids.insert(out.instance).second
        && r.bytes(out.label, 0, kLabelMax) && out.label.find('\0') == std::string::npos
        && readNamedIds(r, out.apps, kMaxApps, kAppNameMax, ids) && r.done();
}

std::string kTokenRecord::encode(const kTokenIndex& index)
{
    Writer w(kIndexKind);
    w.u32(index.createFileRights);
    w.u32(static_cast<std::uint32_t>(index.files.size()));
    for (const kTokenFile& f : index.files) {
        w.bytes(f.name);
        w.bytes(f.id);
        w.u32(f.size);
        w.u32(f.readRights);
        w.u32(f.writeRights);
    }
    writeNamedIds(w, index.containers);
    return checked<kTokenIndex>(w.result());
}

bool kTokenRecord::decode(const std::string& bytes, kTokenIndex& out)
{
    if (bytes.size() > kMaxRecordSize)
        return false;
    Reader r(bytes);
    std::size_t n = 0;
    if (!r.header(kIndexKind) || !r.u32(out.createFileRights) || !r.count(n, kMaxFiles))
        return false;
    std::set<std::string> names;
    std::set<std::string> ids;
    out.files.clear();
    for (std::size_t i = 0; i < n; ++i) {
        kTokenFile f;
        if (!r.bytes(f.name, 1, kFileNameMax) || !r.bytes(f.id, kIdLen, kIdLen) || !r.u32(f.size)
            || !r.u32(f.readRights) || !r.u32(f.writeRights))
            return false;
        // A file entry may claim at most kMaxFileSize bytes.
        if (!validName(f.name, kFileNameMax) || !validId(f.id) || f.size > kMaxFileSize
            || !names.insert(f.name).second || !ids.insert(f.id).second)
            return false;
        out.files.push_back(std::move(f));
    }
    // Container ids share the set with file ids, so an id names one file or one container in an
    // application, never both.
    return readNamedIds(r, out.containers, kMaxContainers, kContainerNameMax, ids) && r.done();
}

std::string kTokenRecord::encode(const kTokenPins& pins)
{
    Writer w(kPinsKind, kPinsVersion);
    writePin(w, pins.admin);
    writePin(w, pins.user);
    return checked<kTokenPins>(w.result());
}

bool kTokenRecord::decode(const std::string& bytes, kTokenPins& out)
{
    if (bytes.size() > kMaxRecordSize)
        return false;
    Reader r(bytes);
    unsigned char version = 0;
    // The version from the header decides which PIN layout readPin expects.
    return r.header(kPinsKind, kPinsVersion, version) && readPin(r, version, out.admin)
        && readPin(r, version, out.user) && r.done();
}

std::string kTokenRecord::encode(const kTokenContainer& container)
{
    Writer w(kContainerKind);
    w.u32(container.type);
    // The sign pair is written before the enc pair, the same order decode reads them in.
    for (const kTokenKeyPair* pair : {&container.sign, &container.enc}) {
        w.bytes(pair->publicKey);
        w.bytes(pair->sealedPrivateKey);
    }
    w.bytes(container.signCert);
    w.bytes(container.encCert);
    return checked<kTokenContainer>(w.result());
}

bool kTokenRecord::decode(const std::string& bytes, kTokenContainer& out)
{
    if (bytes.size() > kMaxRecordSize)
        return false;
    Reader r(bytes);
    // A type above CONTAINER_ECC is refused, as are trailing bytes.
    return r.header(kContainerKind) && r.u32(out.type) && out.type <= CONTAINER_ECC
        && readKeyPair(r, out.sign) && readKeyPair(r, out.enc)
        && r.bytes(out.signCert, 0, kMaxCert) && r.bytes(out.encCert, 0, kMaxCert) && r.done();
}
