// The SM4 block kernels of each instruction set, and the constants of their constant-time S-box.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kgm {

// Encrypts `blocks` 16-byte blocks of in into out with the 32 round keys rk in order of use
// (decryption is the same with the keys reversed). blocks is a multiple of the kernel's width;
// in == out is allowed. No table look-up and no branch depends on the data or the keys.
using Sm4Kernel = void (*)(const std::uint32_t* rk, const unsigned char* in, unsigned char* out,
                           std::size_t blocks);

void sm4BlocksAesNi(const std::uint32_t* rk, const unsigned char* in, unsigned char* out,
                    std::size_t blocks); // width 4: SSSE3 + AES-NI
void sm4BlocksAvx2AesNi(const std::uint32_t* rk, const unsigned char* in, unsigned char* out,
                        std::size_t blocks); // width 8: AVX2, S-box by AES-NI on each half
void sm4BlocksAvx2Gfni(const std::uint32_t* rk, const unsigned char* in, unsigned char* out,
                       std::size_t blocks); // width 8: AVX2 + GFNI
void sm4BlocksAvx512Gfni(const std::uint32_t* rk, const unsigned char* in, unsigned char* out,
                         std::size_t blocks); // width 16: AVX-512 F/BW/VL + GFNI

// tau (the S-box on each byte of a word) with AES-NI, for the key schedule.
std::uint32_t sm4SubWordAesNi(std::uint32_t x);

// The SM4 S-box is affine-equivalent to inversion in the AES field: with M1, c1 mapping SM4's
// field (x^8+x^7+x^6+x^5+x^4+x^2+1) onto AES's (x^8+x^4+x^3+x+1) after SM4's input affine map,
// S(x) = M2 * inv(M1 * x + c1) + c2. The matrices are in the row order of gf2p8affineqb
// (byte 7 - i holds the inputs of output bit i).
inline constexpr std::uint64_t kSm4GfniPre = 0x4C287DB91A22505Dull;
inline constexpr unsigned char kSm4GfniPreC = 0x3E;
inline constexpr std::uint64_t kSm4GfniPost = 0xF3AB34A974A6B589ull;
inline constexpr unsigned char kSm4GfniPostC = 0xD3;

// The same maps as nibble tables for pshufb, where AES-NI supplies the inversion: aesenclast
// applies AES's own affine map after it, which the output table undoes, and ShiftRows, which
// kSm4InvShiftRows undoes.
inline constexpr unsigned char kSm4PreLo[16] = {0x3E, 0xB2, 0x0E, 0x82, 0xBB, 0x37, 0x8B, 0x07,
                                                0xA1, 0x2D, 0x91, 0x1D, 0x24, 0xA8, 0x14, 0x98};
inline constexpr unsigned char kSm4PreHi[16] = {0x00, 0xDC, 0x2E, 0xF2, 0xC5, 0x19, 0xEB, 0x37,
                                                0x08, 0xD4, 0x26, 0xFA, 0xCD, 0x11, 0xE3, 0x3F};
inline constexpr unsigned char kSm4PostLo[16] = {0x6C, 0xD4, 0xA6, 0x1E, 0x52, 0xEA, 0x98, 0x20,
                                                 0x0B, 0xB3, 0xC1, 0x79, 0x35, 0x8D, 0xFF, 0x47};
inline constexpr unsigned char kSm4PostHi[16] = {0x00, 0xE0, 0x50, 0xB0, 0x9D, 0x7D, 0xCD, 0x2D,
                                                 0xC0, 0x20, 0x90, 0x70, 0x5D, 0xBD, 0x0D, 0xED};
inline constexpr unsigned char kSm4InvShiftRows[16] = {0, 13, 10, 7, 4, 1, 14, 11,
                                                       8, 5, 2, 15, 12, 9, 6, 3};
// pshufb patterns within each 32-bit word: byte swap (the cipher's words are big-endian) and
// left rotations by 8, 16 and 24 bits.
inline constexpr unsigned char kSm4Bswap[16] = {3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12};
inline constexpr unsigned char kSm4Rol8[16] = {3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14};
inline constexpr unsigned char kSm4Rol16[16] = {2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13};
inline constexpr unsigned char kSm4Rol24[16] = {1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12};

} // namespace kgm
