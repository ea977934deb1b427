// The CD codecs of CHD hunks. A CD hunk holds whole frames of 2,448 bytes (2,352 sector bytes
// then 96 subcode bytes); the codecs store all sector bytes of the hunk first and all subcode
// bytes after them, each part compressed on its own.
#include <FLAC/stream_decoder.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <cstring>
#include <vector>

#include "disc/cd_ecc.h"
#include "disc/chd.h"
#include "disc/chd_internal.h"

namespace {

constexpr u32 kFrameBytes = 2448;
constexpr u32 kSectorBytes = 2352;
constexpr u32 kSubcodeBytes = 96;

}  // namespace

struct ChdCodecs {
  u32 hunk_bytes = 0;
  std::vector<u8> scratch;  // sector bytes of every frame, then subcode bytes of every frame
  z_stream inflater{};
  bool inflater_ready = false;
  lzma_stream lzma = LZMA_STREAM_INIT;
  u32 lzma_dict = 0;
  ZSTD_DCtx *zstd = nullptr;
  FLAC__StreamDecoder *flac = nullptr;
};

namespace {

bool inflate_raw(ChdCodecs *c, const u8 *src, u32 src_len, u8 *dst, u32 dst_len) {
  if (inflateReset(&c->inflater) != Z_OK) return false;
  c->inflater.next_in = const_cast<Bytef *>(src);
  c->inflater.avail_in = src_len;
  c->inflater.next_out = dst;
  c->inflater.avail_out = dst_len;
  const int status = inflate(&c->inflater, Z_FINISH);
  if (status != Z_STREAM_END && status != Z_OK && status != Z_BUF_ERROR) return false;
  return c->inflater.total_out == dst_len;
}

// Raw LZMA (lc 3, lp 0, pb 2) without an end marker: decoding stops when the output is full.
bool lzma_raw(ChdCodecs *c, const u8 *src, u32 src_len, u8 *dst, u32 dst_len) {
  lzma_options_lzma options{};
  if (lzma_lzma_preset(&options, 0)) return false;
  options.dict_size = c->lzma_dict;
  options.lc = 3;
  options.lp = 0;
  options.pb = 2;
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (lzma_raw_decoder(&c->lzma, filters) != LZMA_OK) return false;
  c->lzma.next_in = src;
  c->lzma.avail_in = src_len;
  c->lzma.next_out = dst;
  c->lzma.avail_out = dst_len;
  while (c->lzma.avail_out > 0) {
    const size_t in_before = c->lzma.avail_in;
    const size_t out_before = c->lzma.avail_out;
    const lzma_ret r = lzma_code(&c->lzma, LZMA_RUN);
    if (r == LZMA_STREAM_END) break;
    if (r != LZMA_OK) return false;
    if (c->lzma.avail_in == in_before && c->lzma.avail_out == out_before) return false;
  }
  return c->lzma.avail_out == 0;
}

bool zstd_raw(ChdCodecs *c, const u8 *src, u32 src_len, u8 *dst, u32 dst_len) {
  const size_t n = ZSTD_decompressDCtx(c->zstd, dst, dst_len, src, src_len);
  return !ZSTD_isError(n) && n == dst_len;
}

// FLAC: the hunk stores bare frames of 44.1 kHz 16-bit stereo; the stream header is made here.
struct FlacJob {
  u8 header[42];
  const u8 *data;
  u32 data_len;
  u64 pos;  // over header then data
  u8 *out;  // big-endian samples, as the CHD's sector bytes hold them
  u32 samples_total;
  u32 samples_done;
  bool failed;
};

FLAC__StreamDecoderReadStatus flac_read(const FLAC__StreamDecoder *, FLAC__byte buffer[],
                                        size_t *bytes, void *client) {
  FlacJob *job = static_cast<FlacJob *>(client);
  size_t want = *bytes;
  size_t got = 0;
  while (got < want) {
    if (job->pos < sizeof job->header) {
      size_t n = sizeof job->header - job->pos;
      if (n > want - got) n = want - got;
      std::memcpy(buffer + got, job->header + job->pos, n);
      got += n;
      job->pos += n;
      continue;
    }
    const u64 off = job->pos - sizeof job->header;
    if (off >= job->data_len) break;
    size_t n = job->data_len - off;
    if (n > want - got) n = want - got;
    std::memcpy(buffer + got, job->data + off, n);
    got += n;
    job->pos += n;
  }
  *bytes = got;
  return got ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE
             : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
}

FLAC__StreamDecoderTellStatus flac_tell(const FLAC__StreamDecoder *, FLAC__uint64 *offset,
                                        void *client) {
  *offset = static_cast<FlacJob *>(client)->pos;
  return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderWriteStatus flac_write(const FLAC__StreamDecoder *, const FLAC__Frame *frame,
                                          const FLAC__int32 *const channels[], void *client) {
  FlacJob *job = static_cast<FlacJob *>(client);
  if (frame->header.channels != 2 || frame->header.bits_per_sample != 16) {
    job->failed = true;
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  for (u32 i = 0; i < frame->header.blocksize; ++i) {
    if (job->samples_done >= job->samples_total) {
      job->failed = true;
      return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    u8 *o = job->out + static_cast<size_t>(job->samples_done) * 4;
    const u16 l = static_cast<u16>(channels[0][i]);
    const u16 r = static_cast<u16>(channels[1][i]);
    o[0] = static_cast<u8>(l >> 8);
    o[1] = static_cast<u8>(l);
    o[2] = static_cast<u8>(r >> 8);
    o[3] = static_cast<u8>(r);
    job->samples_done++;
  }
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void flac_error(const FLAC__StreamDecoder *, FLAC__StreamDecoderErrorStatus, void *client) {
  static_cast<FlacJob *>(client)->failed = true;
}

void flac_make_header(u8 *h, u32 sample_bytes) {
  // The encoder's block size: a quarter of the bytes, halved until it fits a CD sector's worth.
  u32 block = sample_bytes / 4;
  while (block > kSectorBytes) block /= 2;
  std::memset(h, 0, 42);
  std::memcpy(h, "fLaC", 4);
  h[4] = 0x80;  // last metadata block, STREAMINFO
  h[7] = 34;    // its length
  h[8] = static_cast<u8>(block >> 8);
  h[9] = static_cast<u8>(block);
  h[10] = static_cast<u8>(block >> 8);
  h[11] = static_cast<u8>(block);
  // 44,100 Hz (20 bits), 2 channels (3 bits, minus one), 16 bits (5 bits, minus one), unknown
  // total sample count.
  h[18] = 0x0A;
  h[19] = 0xC4;
  h[20] = 0x42;
  h[21] = 0xF0;
}

// Decodes sample_bytes of audio; *consumed receives the FLAC data length that was used.
bool flac_decode(ChdCodecs *c, const u8 *src, u32 src_len, u8 *dst, u32 sample_bytes,
                 u32 *consumed) {
  FlacJob job{};
  flac_make_header(job.header, sample_bytes);
  job.data = src;
  job.data_len = src_len;
  job.out = dst;
  job.samples_total = sample_bytes / 4;
  if (FLAC__stream_decoder_init_stream(c->flac, flac_read, nullptr, flac_tell, nullptr, nullptr,
                                       flac_write, nullptr, flac_error,
                                       &job) != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
    return false;
  }
  bool ok = FLAC__stream_decoder_process_until_end_of_metadata(c->flac);
  while (ok && !job.failed && job.samples_done < job.samples_total) {
    if (!FLAC__stream_decoder_process_single(c->flac)) ok = false;
    const FLAC__StreamDecoderState st = FLAC__stream_decoder_get_state(c->flac);
    if (st == FLAC__STREAM_DECODER_END_OF_STREAM || st == FLAC__STREAM_DECODER_ABORTED) break;
  }
  FLAC__uint64 position = 0;
  if (ok && !job.failed && job.samples_done == job.samples_total &&
      FLAC__stream_decoder_get_decode_position(c->flac, &position) && position >= 42 &&
      position - 42 <= src_len) {
    *consumed = static_cast<u32>(position - 42);
  } else {
    ok = false;
  }
  FLAC__stream_decoder_finish(c->flac);
  return ok && !job.failed;
}

// Reassembles frames from the split sector and subcode parts; sectors flagged in the bitmap
// were stored without their sync pattern and parity, which are rebuilt here.
void cd_reassemble(const u8 *scratch, const u8 *ecc_bitmap, u32 frames, u8 *dst, u64 *rebuilt) {
  for (u32 f = 0; f < frames; ++f) {
    u8 *frame = dst + static_cast<size_t>(f) * kFrameBytes;
    std::memcpy(frame, scratch + static_cast<size_t>(f) * kSectorBytes, kSectorBytes);
    std::memcpy(frame + kSectorBytes,
                scratch + static_cast<size_t>(frames) * kSectorBytes +
                    static_cast<size_t>(f) * kSubcodeBytes,
                kSubcodeBytes);
    if (ecc_bitmap && (ecc_bitmap[f / 8] & (1u << (f % 8)))) {
      std::memcpy(frame, cd_sync_pattern, CD_SYNC_BYTES);
      cd_ecc_generate(frame);
      ++*rebuilt;
    }
  }
}

}  // namespace

ChdCodecs *chd_codecs_create(u32 hunk_bytes) {
  ChdCodecs *c = new ChdCodecs;
  c->hunk_bytes = hunk_bytes;
  c->scratch.resize(hunk_bytes);
  if (inflateInit2(&c->inflater, -MAX_WBITS) != Z_OK) {
    delete c;
    return nullptr;
  }
  c->inflater_ready = true;
  // The encoder's dictionary: the smallest of 2 or 3 times a power of two holding the hunk.
  c->lzma_dict = 1u << 26;
  for (u32 i = 11; i <= 30; ++i) {
    if (hunk_bytes <= (2u << i)) { c->lzma_dict = 2u << i; break; }
    if (hunk_bytes <= (3u << i)) { c->lzma_dict = 3u << i; break; }
  }
  c->zstd = ZSTD_createDCtx();
  c->flac = FLAC__stream_decoder_new();
  if (!c->zstd || !c->flac) {
    chd_codecs_destroy(c);
    return nullptr;
  }
  return c;
}

void chd_codecs_destroy(ChdCodecs *c) {
  if (!c) return;
  if (c->inflater_ready) inflateEnd(&c->inflater);
  lzma_end(&c->lzma);
  if (c->zstd) ZSTD_freeDCtx(c->zstd);
  if (c->flac) FLAC__stream_decoder_delete(c->flac);
  delete c;
}

bool chd_codecs_decompress(ChdCodecs *c, u32 codec, const u8 *src, u32 src_len, u8 *dst,
                           u32 dst_len, u64 *rebuilt) {
  if (dst_len == 0 || dst_len % kFrameBytes != 0 || dst_len > c->hunk_bytes) return false;
  const u32 frames = dst_len / kFrameBytes;
  const u32 sector_part = frames * kSectorBytes;
  const u32 subcode_part = frames * kSubcodeBytes;
  u8 *scratch = c->scratch.data();

  if (codec == CHD_CODEC_CD_FLAC) {
    u32 used = 0;
    if (!flac_decode(c, src, src_len, scratch, sector_part, &used)) return false;
    if (!inflate_raw(c, src + used, src_len - used, scratch + sector_part, subcode_part)) {
      return false;
    }
    cd_reassemble(scratch, nullptr, frames, dst, rebuilt);
    return true;
  }

  if (codec != CHD_CODEC_CD_ZLIB && codec != CHD_CODEC_CD_LZMA && codec != CHD_CODEC_CD_ZSTD) {
    return false;
  }
  // Header: one bit per frame for rebuilt sectors, then the sector part's compressed length.
  const u32 bitmap_bytes = (frames + 7) / 8;
  const u32 length_bytes = dst_len < 65536 ? 2 : 3;
  const u32 header = bitmap_bytes + length_bytes;
  if (src_len < header) return false;
  u32 base_len = 0;
  for (u32 i = 0; i < length_bytes; ++i) base_len = (base_len << 8) | src[bitmap_bytes + i];
  if (base_len > src_len - header) return false;
  const u8 *base = src + header;
  const u8 *sub = base + base_len;
  const u32 sub_len = src_len - header - base_len;

  bool ok = false;
  if (codec == CHD_CODEC_CD_ZLIB) {
    ok = inflate_raw(c, base, base_len, scratch, sector_part) &&
         inflate_raw(c, sub, sub_len, scratch + sector_part, subcode_part);
  } else if (codec == CHD_CODEC_CD_LZMA) {
    ok = lzma_raw(c, base, base_len, scratch, sector_part) &&
         inflate_raw(c, sub, sub_len, scratch + sector_part, subcode_part);
  } else {
    ok = zstd_raw(c, base, base_len, scratch, sector_part) &&
         zstd_raw(c, sub, sub_len, scratch + sector_part, subcode_part);
  }
  if (!ok) return false;
  cd_reassemble(scratch, src, frames, dst, rebuilt);
  return true;
}
