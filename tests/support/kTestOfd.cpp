// Test documents: SM3 on OpenSSL, packages from files, one-call stamping.
#include "kTestOfd.h"

#include <algorithm>
#include <memory>

#include <QFile>

#include <openssl/evp.h>
#include <zip.h>

#include "kOfdPackage.h"
#include "kZipReader.h"
#include "kTestZip.h"

namespace {

class Sm3 : public kOfdHash
{
public:
    Sm3() : m_ctx(EVP_MD_CTX_new())
    {
        m_ok = m_ctx && EVP_DigestInit_ex(m_ctx.get(), EVP_sm3(), nullptr) == 1;
    }
    bool update(const char* data, std::size_t len) override
    {
        return m_ok && EVP_DigestUpdate(m_ctx.get(), data, len) == 1;
    }
    bool finish(QByteArray& digest) override
    {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        if (!m_ok || EVP_DigestFinal_ex(m_ctx.get(), md, &len) != 1)
            return false;
        digest = QByteArray(reinterpret_cast<const char*>(md), static_cast<int>(len));
        return true;
    }

private:
    struct Free
    {
        void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> m_ctx;
    bool m_ok = false;
};

constexpr std::size_t kPicture = 64 * 1024;

// A libzip read source of n bytes made on the fly: text (compressible) or noise (not).
struct Generated
{
    std::size_t size, at = 0;
    bool text;
    std::uint32_t state;

    static zip_int64_t callback(void* self, void* data, zip_uint64_t len, zip_source_cmd_t cmd)
    {
        auto* g = static_cast<Generated*>(self);
        switch (cmd) {
        case ZIP_SOURCE_OPEN: g->at = 0; return 0;
        case ZIP_SOURCE_READ: {
            const std::size_t n = std::min<std::size_t>(len, g->size - g->at);
            auto* out = static_cast<unsigned char*>(data);
            for (std::size_t i = 0; i < n; ++i) {
                g->state = g->state * 1664525u + 1013904223u;
                out[i] = g->text ? static_cast<unsigned char>(
                             "<ofd:TextCode X=\"1\">text</ofd:TextCode>\n"[(g->at + i) % 41])
                                 : static_cast<unsigned char>(g->state >> 24);
            }
            g->at += n;
            return static_cast<zip_int64_t>(n);
        }
        case ZIP_SOURCE_CLOSE: return 0;
        case ZIP_SOURCE_STAT: {
            auto* st = static_cast<zip_stat_t*>(data);
            zip_stat_init(st);
            st->size = g->size;
            st->valid |= ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_FREE: delete g; return 0;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                  ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default: return -1;
        }
    }
};

} // namespace

kOfdHashFactory kTestOfd::sm3()
{
    return [] { return std::unique_ptr<kOfdHash>(new Sm3); };
}

QByteArray kTestOfd::package(const kTestFiles& files)
{
    std::vector<kTestZipEntry> entries;
    for (const auto& f : files)
        entries.push_back({f.first, f.second});
    return kTestZip::make(entries);
}

kTestFiles kTestOfd::document()
{
    return {
        {"OFD.xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<ofd:OFD xmlns:ofd=\"http://www.ofdspec.org/2016\" Version=\"1.0\" DocType=\"OFD\">\n"
         "  <ofd:DocBody>\n"
         "    <ofd:DocInfo><ofd:DocID>6d0a1a5cf5e84b4c9e4f1f0f6a8d3c21</ofd:DocID></ofd:DocInfo>\n"
         "    <ofd:DocRoot>Doc_0/Document.xml</ofd:DocRoot>\n"
         "  </ofd:DocBody>\n"
         "</ofd:OFD>\n"},
        {"Doc_0/Document.xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<ofd:Document xmlns:ofd=\"http://www.ofdspec.org/2016\">\n"
         "  <ofd:CommonData><ofd:MaxUnitID>4</ofd:MaxUnitID>\n"
         "    <ofd:PageArea><ofd:PhysicalBox>0 0 210 297</ofd:PhysicalBox></ofd:PageArea>\n"
         "    <ofd:PublicRes>PublicRes.xml</ofd:PublicRes></ofd:CommonData>\n"
         "  <ofd:Pages><ofd:Page ID=\"1\" BaseLoc=\"Pages/Page_0/Content.xml\"/></ofd:Pages>\n"
         "</ofd:Document>\n"},
        {"Doc_0/PublicRes.xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<ofd:Res xmlns:ofd=\"http://www.ofdspec.org/2016\" BaseLoc=\"Res\"><ofd:Fonts>"
         "<ofd:Font ID=\"2\" FontName=\"SimSun\"/></ofd:Fonts></ofd:Res>\n"},
        {"Doc_0/Pages/Page_0/Content.xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<ofd:Page xmlns:ofd=\"http://www.ofdspec.org/2016\"><ofd:Content><ofd:Layer ID=\"3\">"
         "<ofd:TextObject ID=\"4\" Boundary=\"20 20 170 10\" Font=\"2\" Size=\"5\">"
         "<ofd:TextCode X=\"0\" Y=\"5\">Hello</ofd:TextCode></ofd:TextObject>"
         "</ofd:Layer></ofd:Content></ofd:Page>\n"},
    };
}

kTestFiles kTestOfd::read(const QString& path)
{
    kZipError error;
    std::unique_ptr<kZipReader> zip = kZipReader::open(path, error);
    kTestFiles out;
    for (int i = 0; zip && i < zip->count(); ++i) {
        QByteArray bytes;
        if (!zip->read(i, bytes, error, zip->entry(i).size))
            return {};
        out.emplace_back(zip->entry(i).name.toUtf8(), bytes);
    }
    return out;
}

QByteArray kTestOfd::content(const kTestFiles& files, const QByteArray& name)
{
    for (const auto& f : files) {
        if (f.first == name)
            return f.second;
    }
    return {};
}

QByteArray kTestOfd::replaceFirst(QByteArray bytes, const QByteArray& from, const QByteArray& to)
{
    const int at = bytes.indexOf(from);
    return at < 0 ? bytes : bytes.replace(at, from.size(), to);
}

kTestFiles kTestOfd::edited(kTestFiles files, const QByteArray& name, const QByteArray& from,
                            const QByteArray& to)
{
    const QByteArray changed = replaceFirst(content(files, name), from, to);
    return with(std::move(files), name, changed);
}

kTestFiles kTestOfd::with(kTestFiles files, const QByteArray& name, const QByteArray& content)
{
    for (auto& f : files) {
        if (f.first == name) {
            f.second = content;
            return files;
        }
    }
    files.emplace_back(name, content);
    return files;
}

kTestFiles kTestOfd::without(kTestFiles files, const QByteArray& name)
{
    kTestFiles out;
    for (auto& f : files) {
        if (f.first != name)
            out.push_back(std::move(f));
    }
    return out;
}

bool kTestOfd::grow(const QString& path, int mib)
{
    int err = 0;
    zip_t* z = zip_open(QFile::encodeName(path).constData(), 0, &err);
    if (!z)
        return false;
    const std::size_t pictures = static_cast<std::size_t>(mib) * 15;
    for (std::size_t i = 0; i < pictures + static_cast<std::size_t>(mib) * 8; ++i) {
        const bool text = i >= pictures;
        auto* g = new Generated{text ? 4 * kPicture : kPicture, 0, text, static_cast<std::uint32_t>(i)};
        zip_source_t* s = zip_source_function(z, &Generated::callback, g);
        const QByteArray name = text
            ? "Doc_0/Pages/Page_0/Res/text_" + QByteArray::number(static_cast<qulonglong>(i)) + ".xml"
            : "Doc_0/Res/image_" + QByteArray::number(static_cast<qulonglong>(i)) + ".png";
        if (!s || zip_file_add(z, name.constData(), s, 0) < 0) {
            zip_source_free(s);
            zip_discard(z);
            return false;
        }
    }
    return zip_close(z) == 0;
}

QByteArray kTestOfd::laughs(const QByteArray& element)
{
    QByteArray x = "<?xml version=\"1.0\"?>\n<!DOCTYPE l [\n<!ENTITY l0 \"lol\">\n";
    for (int i = 1; i < 10; ++i)
        x += "<!ENTITY l" + QByteArray::number(i) + " \""
            + QByteArray("&l" + QByteArray::number(i - 1) + ";").repeated(10) + "\">\n";
    return x + "]>\n<" + element + ">&l9;</" + element + ">\n";
}

kOfdStampRequest kTestOfd::request(const QByteArray& seal)
{
    kOfdStampRequest r;
    r.providerName = QStringLiteral("kseal-test");
    r.company = QStringLiteral("test");
    r.providerVersion = QStringLiteral("1.0");
    r.signatureMethod = QStringLiteral("1.2.156.10197.1.501");
    r.signatureDateTime = QStringLiteral("20240102030405");
    r.checkMethod = QStringLiteral("1.2.156.10197.1.401");
    r.hash = sm3();
    kOfdStampRequest::Stamp s;
    s.page = 0;
    s.boundary = kOfdBox{10, 10, 40, 40};
    r.stamps.push_back(s);
    r.seal = seal;
    return r;
}

bool kTestOfd::stamp(const QString& in, const QString& out, const kOfdStampRequest& request,
                     const QByteArray& value, kOfdError& error, QByteArray* signatureFile)
{
    std::unique_ptr<kOfdPackage> p = kOfdPackage::open(in, error);
    if (!p)
        return false;
    std::unique_ptr<kOfdStamper> s = kOfdStamper::prepare(*p, request, error);
    if (!s)
        return false;
    if (signatureFile)
        *signatureFile = s->signatureFile();
    return s->write(value, out, error);
}
