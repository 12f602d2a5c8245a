// DER document (placeholder bodies until the block layer lands).
#include "kAsn.h"

kAsn::~kAsn() { clear(); }
bool kAsn::create(uint8_t) { return false; }
bool kAsn::open(const QByteArray&) { return false; }
bool kAsn::open(const std::string&) { return false; }
bool kAsn::open(const uint8_t*, int) { return false; }
void kAsn::clear() { deleteChildren(); node = nullptr; }
