// The kernel decode step, on the LZMA SDK's decoder (LzmaDec.c from lzma-dev,
// compiled with _LZMA_PROB32 so that the probability cells are 32-bit).
//
// The SDK's natural use differs from what the loader needs in a few places,
// and this file is where those are reconciled:
//  - the SDK refuses a non-zero first coded byte; the loader ignores it, so we
//    start the range decoder ourselves and hand the SDK the stream from byte 5;
//  - the SDK limits match distances by the header's dictionary size; the
//    loader's dictionary is the whole output, so the SDK is told "4 GiB";
//  - with LZMA_FINISH_END it wants an end marker at the limit; we use
//    LZMA_FINISH_ANY, which stops cleanly at `out_limit`;
//  - input that runs out comes back as SZ_OK + NEEDS_MORE_INPUT: for us that
//    is a data error, since all the input there will ever be was given;
//  - after an end marker it reports SZ_ERROR_DATA when the range decoder's
//    code is not 0 (bytes behind the marker); the marker ended the stream, so
//    that is a success.
#include "boot/decompress.h"

#include "7zVersion.h"
#include "LzmaDec.h"

// The reconciliation above depends on the internals of this exact release.
#if MY_VER_MAJOR != 9 || MY_VER_MINOR != 22
#error "the kernel decode step is written for LZMA SDK 9.22 (lzma-dev); check LzmaDec.c before building with another release"
#endif

static_assert(sizeof(CLzmaProb) == 4, "the workspace is made of 32-bit cells: build LzmaDec.c with _LZMA_PROB32");

namespace {

// Bytes that start the range decoder: one ignored byte, then the 32-bit code.
constexpr uint32_t RC_INIT_BYTES = 5;
// Half of the 11-bit probability scale: "don't know yet".
constexpr uint32_t PROB_INIT = 1024;
// The SDK's end-of-stream value of remainLen (kMatchSpecLenStart in LzmaDec.c).
constexpr unsigned END_MARKER_SEEN = 2 + 8 + 8 + 256;

}  // namespace

extern "C" decode_result decode_kernel(uint32_t lc, uint32_t lp, uint32_t pb,
                                       uint32_t* workspace, const uint8_t* in,
                                       uint32_t in_len, uint8_t* out, uint32_t out_limit) {
  // The model is set up before a single input byte is looked at.
  const uint32_t cells = decoder_workspace_cells(lc, lp);
  for (uint32_t i = 0; i < cells; i++) workspace[i] = PROB_INIT;

  if (in_len < RC_INIT_BYTES) return DECODE_DATA_ERROR;

  CLzmaDec dec;
  LzmaDec_Construct(&dec);
  dec.prop.lc = lc;
  dec.prop.lp = lp;
  dec.prop.pb = pb;
  dec.prop.dicSize = 0xFFFFFFFFu;  // every byte already written may be matched
  dec.probs = workspace;
  dec.dic = out;
  dec.dicBufSize = out_limit;
  LzmaDec_Init(&dec);

  // Start the range decoder as the SDK would, but without its test of the
  // first byte (the format writes 0 there; any value decodes the same).
  dec.code = (uint32_t(in[1]) << 24) | (uint32_t(in[2]) << 16) | (uint32_t(in[3]) << 8) | in[4];
  dec.range = 0xFFFFFFFFu;
  dec.needFlush = 0;

  SizeT consumed = in_len - RC_INIT_BYTES;
  ELzmaStatus status;
  const SRes res = LzmaDec_DecodeToDic(&dec, out_limit, in + RC_INIT_BYTES, &consumed,
                                       LZMA_FINISH_ANY, &status);

  if (dec.remainLen == END_MARKER_SEEN) return DECODE_OK;
  if (res != SZ_OK) return DECODE_DATA_ERROR;
  if (status == LZMA_STATUS_NEEDS_MORE_INPUT) return DECODE_DATA_ERROR;
  return DECODE_OK;
}
