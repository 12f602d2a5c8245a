// kCertificate::open plus its fields, beside OpenSSL d2i_X509 plus the same fields: serial as hex,
// issuer and subject as text, subject CN, validity, public key bytes.
#include <ctime>
#include <string>
#include <vector>

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <benchmark/benchmark.h>
#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "kCertificate.h"
#include "kOsslHandles.h"

namespace {

QByteArray fixture(const char* name)
{
    QFile f(QStringLiteral(KSEAL_SOURCE_DIR "/tests/fixtures/certs/") + QString::fromUtf8(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every certificate of the system trust store, as DER (empty when there is none).
const std::vector<QByteArray>& trustStore()
{
    static const std::vector<QByteArray> certs = [] {
        std::vector<QByteArray> out;
        const QDir dir(QStringLiteral("/etc/ssl/certs"));
        for (const QFileInfo& info : dir.entryInfoList({QStringLiteral("*.pem")}, QDir::Files)) {
            QFile f(info.canonicalFilePath());
            if (!f.open(QIODevice::ReadOnly))
                continue;
            const QByteArray pem = f.readAll();
            const kOssl<BIO> bio(BIO_new_mem_buf(pem.constData(), pem.size()));
            const kOssl<X509> x(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
            const std::string der = kOsslDer(x.get(), i2d_X509);
            if (!der.empty())
                out.push_back(QByteArray::fromStdString(der));
        }
        return out;
    }();
    return certs;
}

struct Fields
{
    std::string serial, issuer, subject, subjectCN, key;
    QDateTime notBefore, notAfter;
};

void readOurs(const QByteArray& der, Fields& f)
{
    kCertificate cert;
    if (!cert.open(der))
        return;
    f.serial = cert.certSerialNumber();
    f.issuer = cert.issuerDN();
    f.subject = cert.subjectDN();
    f.subjectCN = cert.subjectCN();
    f.notBefore = cert.notBefore();
    f.notAfter = cert.notAfter();
    f.key = cert.subjectPublicKey();
}

void nameText(const X509_NAME* name, std::string& out, std::string* cn)
{
    for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
        const X509_NAME_ENTRY* e = X509_NAME_get_entry(name, i);
        const int nid = OBJ_obj2nid(X509_NAME_ENTRY_get_object(e));
        const ASN1_STRING* v = X509_NAME_ENTRY_get_data(e);
        if (!out.empty())
            out += ',';
        const char* sn = OBJ_nid2sn(nid);
        out += sn ? sn : "?";
        out += '=';
        out.append(reinterpret_cast<const char*>(ASN1_STRING_get0_data(v)), size_t(ASN1_STRING_length(v)));
        if (cn && nid == NID_commonName)
            cn->assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(v)), size_t(ASN1_STRING_length(v)));
    }
}

QDateTime timeOf(const ASN1_TIME* t)
{
    std::tm tm{};
    ASN1_TIME_to_tm(t, &tm);
    return QDateTime::fromSecsSinceEpoch(qint64(timegm(&tm)), Qt::UTC);
}

void readOpenSsl(const QByteArray& der, Fields& f)
{
    const auto* p = reinterpret_cast<const unsigned char*>(der.constData());
    const kOssl<X509> owned(d2i_X509(nullptr, &p, der.size()));
    X509* x = owned.get();
    if (!x)
        return;
    const ASN1_INTEGER* serial = X509_get0_serialNumber(x);
    static const char digits[] = "0123456789abcdef";
    f.serial.clear();
    for (int i = 0; i < ASN1_STRING_length(serial); ++i) {
        const unsigned char c = ASN1_STRING_get0_data(serial)[i];
        f.serial += digits[c >> 4];
        f.serial += digits[c & 15];
    }
    f.issuer.clear();
    f.subject.clear();
    nameText(X509_get_issuer_name(x), f.issuer, nullptr);
    nameText(X509_get_subject_name(x), f.subject, &f.subjectCN);
    f.notBefore = timeOf(X509_get0_notBefore(x));
    f.notAfter = timeOf(X509_get0_notAfter(x));
    const ASN1_BIT_STRING* bits = X509_get0_pubkey_bitstr(x);
    f.key.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(bits)), size_t(ASN1_STRING_length(bits)));
}

template <void (*Read)(const QByteArray&, Fields&)>
void BM_Fixture(benchmark::State& state, const char* file)
{
    const QByteArray der = fixture(file);
    Fields f;
    for (auto _ : state) {
        Read(der, f);
        benchmark::DoNotOptimize(f);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * der.size());
}

template <void (*Read)(const QByteArray&, Fields&)>
void BM_TrustStore(benchmark::State& state)
{
    const auto& certs = trustStore();
    if (certs.empty()) {
        state.SkipWithError("no trust store");
        return;
    }
    Fields f;
    for (auto _ : state)
        for (const QByteArray& der : certs) {
            Read(der, f);
            benchmark::DoNotOptimize(f);
        }
    state.counters["certs"] = double(certs.size());
}

void BM_kCertificate(benchmark::State& state, const char* file) { BM_Fixture<readOurs>(state, file); }
void BM_OpenSSL(benchmark::State& state, const char* file) { BM_Fixture<readOpenSsl>(state, file); }
void BM_TrustStore_kCertificate(benchmark::State& state) { BM_TrustStore<readOurs>(state); }
void BM_TrustStore_OpenSSL(benchmark::State& state) { BM_TrustStore<readOpenSsl>(state); }

} // namespace

BENCHMARK_CAPTURE(BM_kCertificate, sm2_ee, "sm2_ee.der");
BENCHMARK_CAPTURE(BM_OpenSSL, sm2_ee, "sm2_ee.der");
BENCHMARK_CAPTURE(BM_kCertificate, rsa_ee_sha256, "rsa_ee_sha256.der");
BENCHMARK_CAPTURE(BM_OpenSSL, rsa_ee_sha256, "rsa_ee_sha256.der");
BENCHMARK(BM_TrustStore_kCertificate);
BENCHMARK(BM_TrustStore_OpenSSL);

BENCHMARK_MAIN();
