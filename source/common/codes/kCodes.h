/* The codes the plug-in, its peers and the software token answer (kCodes.def), as constants,
 * and their texts. Included from C by the SKF declarations, so the constants are plain C there. */
#ifndef KSEAL_KCODES_H
#define KSEAL_KCODES_H

#ifdef __cplusplus

#define K_CODE(name, value, text) constexpr int name = (value);
#define K_ALIAS(name, code) constexpr int name = (code);
#include "kCodes.def"
#undef K_CODE
#undef K_ALIAS

#include <cstddef>
#include <string>

class kCodes
{
public:
    kCodes() = delete;

    struct Entry
    {
        const char* name;
        long value;
        const char* text;
    };

    // Every K_CODE of the table, in its order (aliases are not entries of their own).
    static const Entry* begin();
    static const Entry* end();
    static std::size_t count();

    // The table's text for code; null when the table has no such code.
    static const char* find(long code);
    // Never empty: the table's text, else a text that names the code (HTTP statuses the seal
    // server's requests hand through are named as such).
    static std::string text(long code);
};

#else /* C */

enum kCodeValues {
#define K_CODE(name, value, text) name = (value),
#define K_ALIAS(name, code) name = (code),
#include "kCodes.def"
#undef K_CODE
#undef K_ALIAS
    K_CODES_END_ = 0
};

#endif

#endif
