// Test documents: SM3 on OpenSSL, packages from files, one-call stamping.
#include "kTestOfd.h"

#include <memory>

#include <openssl/evp.h>

#include "kOfdPackage.h"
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
