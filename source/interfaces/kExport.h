// Symbol visibility: the project builds with hidden visibility; only marked names export.
#pragma once

#define K_DECL_EXPORT __attribute__((visibility("default")))
#define K_INTERFACES_EXPORT K_DECL_EXPORT
