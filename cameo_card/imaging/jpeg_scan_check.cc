#include "imaging/jpeg_scan_check.h"

#include <csetjmp>
#include <cstdio>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

namespace cameo {
namespace {

// libjpeg reports fatal errors by calling error_exit, which must not return:
// it jumps back to the check. Nothing with a destructor lives between the
// setjmp and a jump.
struct CheckErrors {
  jpeg_error_mgr manager;  // first: libjpeg hands back a pointer to it
  std::jmp_buf fatal;
  bool endedEarly = false;
};

[[noreturn]] void onFatalError(j_common_ptr info) {
  std::longjmp(reinterpret_cast<CheckErrors*>(info->err)->fatal, 1);
}

void onMessage(j_common_ptr info, int level) {
  if (level >= 0) return;  // trace messages
  // Cut short and closed with a marker, or cut short with no end at all.
  const int code = info->err->msg_code;
  if (code == JWRN_HIT_MARKER || code == JWRN_JPEG_EOF) reinterpret_cast<CheckErrors*>(info->err)->endedEarly = true;
}

void silent(j_common_ptr) {}

// Decodes the scans and keeps nothing. Returns false on a fatal error.
// The row buffer is the caller's, so that nothing here needs unwinding.
bool decodeScans(jpeg_decompress_struct& info, CheckErrors& errors, std::string_view jpeg, std::vector<JSAMPLE>& row) {
  if (setjmp(errors.fatal) != 0) return false;
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(jpeg.data()), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&info, TRUE);
  // Only the DC term is transformed: the entropy decoding, which is what
  // finds the end of the data, is the same at every scale.
  info.scale_num = 1;
  info.scale_denom = 8;
  info.dct_method = JDCT_IFAST;
  info.do_fancy_upsampling = FALSE;
  info.do_block_smoothing = FALSE;
  jpeg_start_decompress(&info);
  row.resize(size_t(info.output_width) * size_t(info.output_components));
  JSAMPROW rows[1] = {row.data()};
  while (info.output_scanline < info.output_height) jpeg_read_scanlines(&info, rows, 1);
  jpeg_finish_decompress(&info);
  return true;
}

}  // namespace

bool jpegPictureDataComplete(std::string_view jpeg) {
  CheckErrors errors;
  jpeg_decompress_struct info{};
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = onFatalError;
  errors.manager.emit_message = onMessage;
  errors.manager.output_message = silent;
  jpeg_create_decompress(&info);
  std::vector<JSAMPLE> row;
  const bool decoded = decodeScans(info, errors, jpeg, row);
  jpeg_destroy_decompress(&info);
  return decoded && !errors.endedEarly;
}

}  // namespace cameo
