// Writes a freshly signed sample seal, electronic signature and signer certificate (Base64)
// (and a copy of the signature with one bit flipped) into a folder, so the demo has real objects to hand to the plug-in. Keys are throw-away.
#include <cstdio>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include "kTestSignatureMaker.h"

namespace {

bool writeB64(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes.toBase64()) > 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_demo_samples DIR\n");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(dir)) {
        std::fprintf(stderr, "make_demo_samples: cannot create %s\n", argv[1]);
        return 1;
    }
    kTestSignatureMaker maker;
    kTestSignatureMaker::SignatureParts parts;
    parts.propertyInfo = "demo document 1";
    const kTestSignatureMaker::Signature signature = maker.make(parts);
    kTestSignatureMaker::SealParts sealParts;
    sealParts.name = "Demo Seal";
    sealParts.esID = "ES-DEMO-0001";
    // One bit flipped in the middle of the signed part: verification must say "0".
    QByteArray tampered = signature.der;
    const int signedAt = tampered.indexOf(signature.toSign);
    tampered[signedAt + signature.toSign.size() / 2] = char(tampered[signedAt + signature.toSign.size() / 2] ^ 0x01);
    const bool ok = writeB64(dir + QStringLiteral("/signature_v4_tampered.b64"), tampered) &&
                    writeB64(dir + QStringLiteral("/seal_v4.b64"), maker.makeSeal(sealParts)) &&
                    writeB64(dir + QStringLiteral("/signature_v4.b64"), signature.der) &&
                    writeB64(dir + QStringLiteral("/signer_cert.b64"), maker.signerCert());
    if (!ok) {
        std::fprintf(stderr, "make_demo_samples: cannot write into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
