// Seal bytes from outside through the factory, every reader and verification, and the SZCA
// reader; a seal whose bytes re-encode unchanged must rebuild its signed part from them.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "eSealGM.h"
#include "eSealGMv2.h"
#include "eSealGMv2_szca.h"
#include "eSealGMv4.h"
#include "kAsn.h"
#include "kTestHost.h"
#include "kUtilityPlugin.h"

namespace {

struct Peers
{
    Peers()
    {
        host.add(&utility);
        host.install();
    }
    kTestHost host;
    kUtilityPlugin utility;
};

void touch(eSeal& seal)
{
    (void)seal.getSealName();
    (void)seal.getCertList();
    (void)seal.getImageDataB64();
    (void)seal.getCreateDate();
    (void)seal.getEsID();
    (void)seal.getCreator();
    (void)seal.verify();
}

// The bytes of the first element inside the outer one, as they lie in the input.
QByteArray firstChild(const QByteArray& der)
{
    if (der.size() < 2)
        return {};
    const auto* p = reinterpret_cast<const uint8_t*>(der.constData());
    const uint32_t n = static_cast<uint32_t>(der.size());
    const uint32_t header = p[1] < 0x80 ? 2u : 2u + (p[1] & 0x7Fu);
    if (header >= n)
        return {};
    const uint32_t child = asn_tlv_size(p + header, n - header);
    return child ? der.mid(static_cast<int>(header), static_cast<int>(child)) : QByteArray();
}

bool canonical(const QByteArray& der)
{
    kAsn asn;
    return asn.open(der) && asn.update() && asn.build() == der;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Peers* peers = new Peers;
    if (size > 65536)
        return 0;
    peers->host.log.clear();
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
    std::unique_ptr<eSeal> seal(eSealGM::createSealByData(bytes));
    if (seal) {
        if (seal->getSealData() != bytes)
            std::abort();
        touch(*seal);
        if (auto* v4 = dynamic_cast<eSealGMv4*>(seal.get())) {
            const QByteArray stay = v4->buildStaySignData();
            if (canonical(bytes) && stay != firstChild(bytes))
                std::abort();
        }
        if (auto* v2 = dynamic_cast<eSealGMv2*>(seal.get()))
            (void)v2->buildStaySignData();
    }
    eSealGMv2_szca szca;
    if (szca.load(bytes))
        touch(szca);
    return 0;
}
