// LZMA-alone streams for the loader's payload: a 13-byte header (properties
// byte, 32-bit little-endian dictionary size, 64-bit little-endian
// uncompressed size) followed by the range-coded data.
//
// The loader takes the kernel size from the header and decodes exactly that
// many bytes, so the size field always holds the real input length, never the
// all-ones "unknown" value. The end marker is left out by default: the loader
// stops after kernel-size bytes and would never read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr size_t LZMA_ALONE_HEADER_SIZE = 13;

// What the encoder accepts. lc + lp is not limited beyond these: every
// combination up to lc 8 / lp 4 is a valid stream, only the decoder's
// workspace grows with lc + lp.
constexpr unsigned LZMA_ALONE_LC_MAX = 8;
constexpr unsigned LZMA_ALONE_LP_MAX = 4;
constexpr unsigned LZMA_ALONE_PB_MAX = 4;
constexpr uint32_t LZMA_ALONE_DICT_MIN = 1u << 12;  // 4 KiB
constexpr uint32_t LZMA_ALONE_DICT_MAX = 1u << 30;  // 1 GiB

// The settings the boot image is built with.
constexpr unsigned LZMA_ALONE_DEFAULT_LC = 1;
constexpr unsigned LZMA_ALONE_DEFAULT_LP = 2;
constexpr unsigned LZMA_ALONE_DEFAULT_PB = 2;
constexpr uint32_t LZMA_ALONE_DEFAULT_DICT = 8u << 20;  // 8 MiB

// Returns an empty string when the settings are usable, otherwise a one-line
// description of the first one that is out of range, with its value and limit.
std::string lzma_alone_check_settings(uint64_t lc, uint64_t lp, uint64_t pb, uint64_t dict);

// The dictionary size the header will state for a requested `dict`: the
// encoder rounds it up to the next 2^n or 3 * 2^n.
uint32_t lzma_alone_header_dict(uint32_t dict);

// Compresses `in` into one complete LZMA-alone stream (header included).
// Throws std::invalid_argument for settings that lzma_alone_check_settings
// refuses, std::runtime_error if the encoder fails.
std::vector<uint8_t> lzma_alone_compress(const std::vector<uint8_t>& in, unsigned lc = LZMA_ALONE_DEFAULT_LC,
                                         unsigned lp = LZMA_ALONE_DEFAULT_LP,
                                         unsigned pb = LZMA_ALONE_DEFAULT_PB,
                                         uint32_t dict = LZMA_ALONE_DEFAULT_DICT, bool end_marker = false);
