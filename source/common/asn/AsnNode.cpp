// DER node layer (placeholder bodies until the parser lands).
#include "AsnNode.h"

bool asn_has_children(const AsnNode*) { return false; }
AsnNode* asn_new_struct(uint8_t, AsnNode*) { return nullptr; }
AsnNode* asn_new_sample(uint8_t, AsnNode*) { return nullptr; }
void asn_free(AsnNode*) {}
int asn_set_data(AsnNode*, const uint8_t*, uint32_t) { return 0; }
int asn_set_data_ref(AsnNode*, const uint8_t*, uint32_t) { return 0; }
int asn_set_bits(AsnNode*, const uint8_t*, uint32_t, uint8_t) { return 0; }
uint32_t asn_size(const AsnNode*) { return 0; }
int asn_update(AsnNode*) { return 0; }
int asn_encode(const AsnNode*, uint8_t*, uint32_t) { return 0; }
AsnNode* asn_get_child(const AsnNode*, int) { return nullptr; }
int asn_remove_child(AsnNode*, int) { return 0; }
uint32_t asn_tlv_size(const uint8_t*, uint32_t) { return 0; }
AsnNode* asn_parse(AsnNode*, const uint8_t*, uint32_t) { return nullptr; }
AsnNode* asn_parse_ref(AsnNode*, const uint8_t*, uint32_t) { return nullptr; }
bool asn_oid_from_text(const char*, uint8_t*, int*) { return false; }
bool asn_oid_from_text(const char*, uint8_t*, unsigned int*) { return false; }
bool asn_oid_to_text(const uint8_t*, uint32_t, char*, int*) { return false; }
