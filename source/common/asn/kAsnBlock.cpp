// Block wrapper over DER nodes (placeholder bodies until the block layer lands).
#include "kAsnBlock.h"

kAsnBlock::~kAsnBlock() { deleteChildren(); }
void kAsnBlock::deleteChildren()
{
    qDeleteAll(listChild);
    listChild.clear();
}
bool kAsnBlock::loadComponent(AsnNode*) { return false; }
uint8_t kAsnBlock::type() const { return node ? node->tag : 0; }
bool kAsnBlock::checkTag(uint8_t tag) const { return node && node->tag == tag; }
int kAsnBlock::childCount() const { return listChild.count(); }
kAsnBlock* kAsnBlock::getChild(int, uint8_t) { return nullptr; }
kAsnBlock* kAsnBlock::addSample(uint8_t) { return nullptr; }
kAsnBlock* kAsnBlock::addStruct(uint8_t) { return nullptr; }
bool kAsnBlock::addEncoded(const QByteArray&) { return false; }
bool kAsnBlock::remove(int) { return false; }
bool kAsnBlock::setData(QByteArray) { return false; }
bool kAsnBlock::setDataEx(QByteArray) { return false; }
bool kAsnBlock::setDataRef(const uint8_t*, int) { return false; }
const uint8_t* kAsnBlock::getData(int*) const { return nullptr; }
QByteArray kAsnBlock::toByteArray() const { return {}; }
std::string kAsnBlock::toString() const { return {}; }
std::string kAsnBlock::toDisplayString() const { return {}; }
int kAsnBlock::toInt() const { return 0; }
kAsnBlock::operator QDateTime() const { return {}; }
bool kAsnBlock::update() { return false; }
QByteArray kAsnBlock::build() { return {}; }
bool kAsnBlock::build(uint8_t*, int*) { return false; }
void kAsnBlock::collectLeafTexts(std::vector<std::string>&) const {}
void kAsnBlock::collectLeafTextsWithDepth(std::vector<std::pair<std::string, int>>&, int&) const {}
