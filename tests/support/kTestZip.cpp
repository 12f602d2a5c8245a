// Test archives: libzip writing, header fields patched in place, unzip -t, SM3.
#include "kTestZip.h"

#include <memory>
#include <vector>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <openssl/evp.h>
#include <zip.h>

namespace {

void put16(QByteArray& b, int at, std::uint16_t v)
{
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>(v >> 8);
}

void put32(QByteArray& b, int at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::uint32_t get(const QByteArray& b, int at, int n)
{
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = v << 8 | static_cast<unsigned char>(b[at + i]);
    return v;
}

// Calls f(headerStart, isCentral) for the local header and the central record of name.
template <typename F>
bool forHeaders(const QByteArray& zip, const QByteArray& name, F f)
{
    bool found = false;
    const QByteArray local("PK\x03\x04", 4), central("PK\x01\x02", 4);
    for (int at = 0; (at = zip.indexOf("PK", at)) >= 0; ++at) {
        const bool isLocal = zip.mid(at, 4) == local, isCentral = zip.mid(at, 4) == central;
        const int nameAt = at + (isCentral ? 46 : 30);
        if ((!isLocal && !isCentral) || nameAt > zip.size())
            continue;
        const int len = static_cast<int>(get(zip, at + (isCentral ? 28 : 26), 2));
        if (zip.mid(nameAt, len) == name) {
            f(at, isCentral);
            found = true;
        }
    }
    return found;
}

} // namespace

bool kTestZip::write(const QString& path, const std::vector<kTestZipEntry>& entries)
{
    int err = 0;
    zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z)
        return false;
    for (const kTestZipEntry& e : entries) {
        const zip_flags_t enc = e.utf8Flag ? ZIP_FL_ENC_UTF_8 : ZIP_FL_ENC_GUESS;
        zip_int64_t i = -1;
        if (e.name.endsWith('/')) {
            i = zip_dir_add(z, e.name.constData(), enc);
        } else {
            zip_source_t* s = zip_source_buffer(z, e.data.constData(),
                                                static_cast<zip_uint64_t>(e.data.size()), 0);
            i = s ? zip_file_add(z, e.name.constData(), s, enc) : -1;
            if (s && i < 0)
                zip_source_free(s);
            if (i >= 0
                && zip_set_file_compression(z, static_cast<zip_uint64_t>(i),
                                            e.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0) != 0)
                i = -1;
        }
        if (i < 0) {
            zip_discard(z);
            return false;
        }
    }
    if (zip_close(z) != 0) {
        zip_discard(z);
        return false;
    }
    return true;
}

QByteArray kTestZip::make(const std::vector<kTestZipEntry>& entries)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("made.zip"));
    return write(path, entries) ? readFile(path) : QByteArray();
}

QByteArray kTestZip::readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool kTestZip::writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

bool kTestZip::setSize(QByteArray& zip, const QByteArray& name, std::uint32_t size)
{
    return forHeaders(zip, name, [&](int at, bool central) { put32(zip, at + (central ? 24 : 22), size); });
}

bool kTestZip::setCompressedSize(QByteArray& zip, const QByteArray& name, std::uint32_t size)
{
    return forHeaders(zip, name, [&](int at, bool central) { put32(zip, at + (central ? 20 : 18), size); });
}

bool kTestZip::setFlags(QByteArray& zip, const QByteArray& name, std::uint16_t flags)
{
    return forHeaders(zip, name, [&](int at, bool central) { put16(zip, at + (central ? 8 : 6), flags); });
}

bool kTestZip::replaceAll(QByteArray& zip, const QByteArray& from, const QByteArray& to)
{
    if (from.size() != to.size() || !zip.contains(from))
        return false;
    zip.replace(from, to);
    return true;
}

std::uint32_t kTestZip::centralOffset(const QByteArray& zip)
{
    const int end = zip.lastIndexOf(QByteArray("PK\x05\x06", 4));
    return end < 0 ? 0 : get(zip, end + 16, 4);
}

int kTestZip::dataOffset(const QByteArray& zip, const QByteArray& name)
{
    int offset = -1;
    forHeaders(zip, name, [&](int at, bool central) {
        if (!central)
            offset = at + 30 + static_cast<int>(get(zip, at + 26, 2) + get(zip, at + 28, 2));
    });
    return offset;
}

bool kTestZip::writeEmptyEntries(const QString& path, int n)
{
    int err = 0;
    zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z)
        return false;
    for (int i = 0; i < n; ++i) {
        zip_source_t* s = zip_source_buffer(z, nullptr, 0, 0);
        if (!s || zip_file_add(z, QByteArray::number(i).constData(), s, 0) < 0) {
            zip_source_free(s);
            zip_discard(z);
            return false;
        }
    }
    return zip_close(z) == 0;
}

bool kTestZip::underAddressSanitizer()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#endif
#endif
    return false;
}

bool kTestZip::haveUnzip()
{
    return !QStandardPaths::findExecutable(QStringLiteral("unzip")).isEmpty();
}

bool kTestZip::unzipTests(const QString& path)
{
    QProcess p;
    p.start(QStringLiteral("unzip"), {QStringLiteral("-tqq"), path});
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QByteArray kTestZip::sm3(const QByteArray& bytes)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(bytes.constData(), static_cast<std::size_t>(bytes.size()), md, &len, EVP_sm3(), nullptr) != 1)
        return QByteArray();
    return QByteArray(reinterpret_cast<const char*>(md), static_cast<int>(len));
}

long long kTestZip::sm3Entries(const QString& path)
{
    int err = 0;
    zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &err);
    if (!z)
        return -1;
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::vector<char> piece(64 * 1024);
    const zip_int64_t n = zip_get_num_entries(z, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
        unsigned char md[EVP_MAX_MD_SIZE];
        EVP_DigestInit_ex(ctx.get(), EVP_sm3(), nullptr);
        for (zip_int64_t got; f && (got = zip_fread(f, piece.data(), piece.size())) > 0;)
            EVP_DigestUpdate(ctx.get(), piece.data(), static_cast<std::size_t>(got));
        EVP_DigestFinal_ex(ctx.get(), md, nullptr);
        if (f)
            zip_fclose(f);
    }
    zip_discard(z);
    return n;
}
